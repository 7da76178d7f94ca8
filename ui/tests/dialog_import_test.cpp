// The dialog running real imports: a small tree, the leave-out field typed
// and sent with Enter, the check box that keeps modes, times and links, and
// the caption and the way to the contents after a run. Results are checked
// in the log pane and, through SQLite, in the database file.
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "testing/many_files.h"
#include "testing/stored_entries.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"
#include "engine/import/blobload.h"
#include "engine/import/run_options.h"
#include "engine/names/resource_names.h"
#include "ui/blobloader_dlg.h"
#include "ui/contents_model.h"
#include "ui/contents_window.h"
#include "ui/last_paths.h"
#include "ui/tests/dialog_run.h"
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace {

using testing::Control;
using testing::Lines;
using testing::LogText;
using testing::EnabledSet;
using testing::ExpectRunLines;
using testing::ShowActiveWithPaths;
using testing::StartImport;
using testing::WaitForLine;
using testing::WaitForTheEnd;
using testing::kIdle;

// The three files hold 5, 4 and 0 bytes, which gives the "3 files, 9 B" of the status line and the
// 9 of TryBytes(). The empty file counts as a file and gets a row.
TEST(DialogImport, ASmallTreeGivesTheStatisticsAndTheRows) {
  testing::TempTree temp;
  temp.WriteFile("src/a.txt", "alpha");
  // The length is passed because the data begins with a zero byte; built from the bare literal,
  // the string would be empty and the total 5 instead of 9.
  temp.WriteFile("src/sub/b.bin", std::string("\0\1\2\3", 4));
  temp.WriteFile("src/sub/deeper/c", "");
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("src"), db);
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  testing::PumpFor(100);

  const std::vector<std::string> lines = Lines(LogText(&dialog));
  // Fatal on a mismatch, since the checks below index into the lines.
  ASSERT_EQ(lines.size(), 6u) << LogText(&dialog);
  EXPECT_EQ(lines[0], "Starting import.. ");
  ExpectRunLines(lines, 1, 3);
  EXPECT_FALSE(dialog.Session().IsRunning());
  EXPECT_EQ(EnabledSet(dialog), kIdle);
  // rfind with position 0 tests only the start of the text; what follows the byte count is left
  // open because it differs from run to run.
  EXPECT_EQ(testing::StatusLine(&dialog).rfind("Done: 3 files, 9 B, ", 0), 0u)
      << testing::StatusLine(&dialog);
  EXPECT_EQ(Control<QProgressBar>(&dialog, "IDC_PROGRESS")->value(),
            Control<QProgressBar>(&dialog, "IDC_PROGRESS")->maximum());
  // The next start of the program offers these paths again.
  const DialogPaths last = LoadLastPaths();
  EXPECT_EQ(last.source.toStdString(), temp.Path("src"));
  EXPECT_EQ(last.database.toStdString(), db);

  const testing::DbReader stored(db);
  EXPECT_EQ(stored.RowCount(), 3);
  EXPECT_EQ(stored.TryBytes(), 9);
  // SQLite's typeof gives 'null' for NULL but 'blob' for a zero-length blob, so a count of 3 shows
  // that the empty file is also stored as a blob.
  EXPECT_EQ(stored.Integer("SELECT count(*) FROM Resources WHERE typeof(ResourceData) = 'blob'"), 3);
  EXPECT_EQ(stored.Text("SELECT ResourceSize FROM Resources WHERE ResourceName LIKE '%a.txt'"),
            "5 bytes");
}

// The names stored in db below root, with "/" again, sorted.
std::vector<std::string> StoredNamesBelow(const std::string& db, const std::string& root) {
  // The closing separator keeps a sibling such as "src2" from matching root "src". Names are
  // stored with backslashes, so the prefix is converted first: with root "/t/src", the row
  // "\t\src\sub\b.o" comes back as "sub/b.o".
  std::string prefix = root + "/";
  std::replace(prefix.begin(), prefix.end(), '/', '\\');
  std::vector<std::string> names;
  for (const testing::StoredRow& row : testing::DbReader(db).Rows()) {
    // A name outside root is kept whole, so a stray row shows up in the caller's comparison
    // instead of vanishing.
    std::string name = row.name.rfind(prefix, 0) == 0 ? row.name.substr(prefix.size()) : row.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
    EXPECT_EQ(row.dataType, "blob") << name;
  }
  // Sorting is by byte value, so "." comes before letters and "H" before "o"; expected lists must
  // be written in that order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DialogImport, TheLeaveOutFieldTypedAndSentWithEnterReachesTheImport) {
  const struct {
    const char* typed;
    std::vector<std::string> stored;
  } cases[] = {
      {"", {".git/HEAD", ".git/objects/ab", "a.o", "keep.c", "sub/.git", "sub/b.o", "sub/keep.h"}},
      {"*.o;.git", {"keep.c", "sub/keep.h"}},
      {" sub/*.o ; /.git/ ", {"a.o", "keep.c", "sub/.git", "sub/keep.h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.typed + "'");
    testing::TempTree temp;
    temp.WriteFile("src/keep.c", "int main;");
    temp.WriteFile("src/sub/keep.h", "h");
    temp.WriteFile("src/a.o", "object a");
    temp.WriteFile("src/sub/b.o", "object b");
    temp.WriteFile("src/.git/HEAD", "ref: main");
    temp.WriteFile("src/.git/objects/ab", "blob");
    temp.WriteFile("src/sub/.git", "gitdir: ..");  // a file, as a work tree's
    const std::string db = temp.Path("out.sqlite3");
    CBlobloaderDlg dialog;
    ASSERT_TRUE(ShowActiveWithPaths(dialog, temp.Path("src"), db));
    // As a user does it: from the database row's "..." Tab to the field,
    // type, Enter.
    Control<QWidget>(&dialog, "IDC_BROWSE_DB")->setFocus(Qt::OtherFocusReason);
    // The key goes to whichever widget has the focus, so the dialog must be active and the focus
    // set beforehand. The check below proves the Tab order before anything is typed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_EXCLUDE");
    ASSERT_EQ(QApplication::focusWidget(), field);
    // keyClicks adds to the text already there. The expected lists rely on a new dialog starting
    // with this field empty, even though the case before has left its own text remembered.
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitForTheEnd(dialog)) << LogText(&dialog);

    EXPECT_EQ(StoredNamesBelow(db, temp.Path("src")), c.stored);
    const std::vector<std::string> lines = Lines(LogText(&dialog));
    ASSERT_EQ(lines.size(), 6u) << LogText(&dialog);
    // The file count in the log must agree with the rows stored: 8, 2 and 4 for the three cases.
    ExpectRunLines(lines, 1, static_cast<int>(c.stored.size()));
    // Remembered as typed for the next start of the program.
    EXPECT_EQ(LoadLastPaths().exclude.toStdString(), c.typed);
  }
}

TEST(DialogImport, KeepModesTimesAndLinksAddsTheMetadataTable) {
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    testing::TempTree temp;
    temp.WriteFile("src/f", "file");
    temp.MakeDir("src/empty");
    temp.Symlink("f", "src/link");
    const std::string db = temp.Path("out.sqlite3");
    CBlobloaderDlg dialog;
    ASSERT_TRUE(ShowActiveWithPaths(dialog, temp.Path("src"), db));
    QCheckBox* box = Control<QCheckBox>(&dialog, "IDC_CHECK_METADATA");
    EXPECT_EQ(box->text().toStdString(), "Keep modes, times and links");
    EXPECT_FALSE(box->isChecked());  // the plain import unless asked
    box->setChecked(checked);
    QTest::keyClick(Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH"), Qt::Key_Return);
    ASSERT_TRUE(WaitForTheEnd(dialog)) << LogText(&dialog);
    testing::DbReader reader(db);
    // Asking sqlite_master yields 0 when the table is absent, where a query on the table itself
    // would fail.
    EXPECT_EQ(reader.Integer("SELECT count(*) FROM sqlite_master WHERE name = 'BlobloaderEntries'"),
              checked ? 1 : 0);
    if (checked) {
      std::vector<std::string> kinds;
      for (const testing::StoredEntry& entry : testing::ReadStoredEntries(db)) {
        kinds.push_back(entry.KindWord());
      }
      std::sort(kinds.begin(), kinds.end());
      // The second directory is the import root src itself, beside src/empty. The link is recorded
      // as a link, not as a second file.
      EXPECT_EQ(kinds, (std::vector<std::string>{"directory", "directory", "file", "symlink"}));
    }
  }
}

// After a run: the caption says how it ended, "Show contents" and the log's
// context menu lead to the Contents window; editing a field makes the
// progress area idle again.
TEST(DialogImport, AfterARunTheCaptionSaysDoneAndTheContentsAreOneClickAway) {
  testing::TempTree temp;
  temp.WriteFile("src/a.txt", "alpha");
  CBlobloaderDlg dialog;
  dialog.show();
  QPushButton* show = Control<QPushButton>(&dialog, "IDC_SHOW_CONTENTS");
  // A child of a hidden dialog is never visible, so this check means something only because the
  // dialog is shown first.
  EXPECT_FALSE(show->isVisible());
  StartImport(dialog, temp.Path("src"), temp.Path("out.sqlite3"));
  ASSERT_TRUE(WaitForTheEnd(dialog));
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Done - Blobloader");
  ASSERT_TRUE(show->isVisible());
  show->click();
  CContentsWindow* window = dialog.findChild<CContentsWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->model()->path(), temp.Path("out.sqlite3"));
  window->close();
  // The window goes away only once events are processed, so the test waits for it; the window
  // pointer must not be used after this.
  ASSERT_TRUE(testing::PumpUntil([&]() { return dialog.findChild<CContentsWindow*>() == nullptr; }));

  QPlainTextEdit* log = Control<QPlainTextEdit>(&dialog, "IDC_EDIT_LOG");
  // Emitting the signal stands in for a right click. The handler has to return with the menu still
  // open, or the wait below would find no popup.
  Q_EMIT log->customContextMenuRequested(QPoint(5, 5));
  QMenu* menu = nullptr;
  ASSERT_TRUE(testing::PumpUntil([&]() {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr;
  }, 5000));
  QStringList texts;
  for (QAction* action : menu->actions()) texts << action->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Contents of the database"))) << texts.join(QStringLiteral("|")).toStdString();
  menu->close();

  // setText emits textChanged but not textEdited, so the reset checked below must also follow a
  // change made by code.
  Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->setText(QString::fromStdString(temp.Path("other.sqlite3")));
  EXPECT_EQ(testing::StatusLine(&dialog), "");
  EXPECT_EQ(Control<QProgressBar>(&dialog, "IDC_PROGRESS")->value(), 0);
  EXPECT_FALSE(show->isVisible());
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Blobloader");
}

}  // namespace
}  // namespace blobloader
