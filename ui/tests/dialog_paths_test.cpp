// The dialog's path fields in real imports: rejected paths and their field
// marks, Enter in a path field as "go", and relative paths and "~" counted
// from the home folder. Results are checked in the log pane and, through
// SQLite, in the database file.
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
using testing::ShowActiveWithPaths;
using testing::StartImport;
using testing::WaitForLine;
using testing::kIdle;

// True when field shows an error mark: a tooltip and a base colour other
// than an unmarked field's.
bool IsMarked(QLineEdit* field) {
  const QLineEdit plain;
  return !field->toolTip().isEmpty() &&
         field->palette().color(QPalette::Base) != plain.palette().color(QPalette::Base);
}

TEST(DialogImport, ARejectedPathMarksItsFieldAndTheLogKeepsItsTexts) {
  const struct {
    const char* name;
    const char* source;    // relative to the temporary tree
    const char* database;
    const char* log;
    const char* field;     // the field that is marked
    const char* problem;   // its tooltip
    const char* status;
  } cases[] = {
      {"missing source", "missing", "out.sqlite3",
       "Starting import.. \nInvalid Import path. Error -2 \n Complete \n", "IDC_EDIT_IMPORT_PATH",
       "This folder does not exist", "Not started: the folder to import does not exist"},
      {"missing database folder", "src", "nowhere/out.sqlite3",
       "Starting import.. \nInvalid SQLite path. Error -3 \n Complete \n", "IDC_EDIT_DB_PATH",
       "The folder of this database file does not exist",
       "Not started: the database file's folder does not exist"},
      {"database inside the source", "src", "src/sub/out.sqlite3",
       "Starting import.. \nInvalid conbination of Import & SQLite path. Error -4 \n Complete \n",
       "IDC_EDIT_DB_PATH", "The database would be inside the folder being imported",
       "Not started: the database would be inside the folder being imported"},
      // A failure of the database: the mark and the status say what the log says.
      {"database path is a folder", "src", "dir", nullptr, "IDC_EDIT_DB_PATH",
       "Database file left untouched: DIR is not an SQLite database.",
       "Failed: Database file left untouched: DIR is not an SQLite database."},
      {"database path is a text file", "src", "notes.txt", nullptr, "IDC_EDIT_DB_PATH",
       "Database file left untouched: DIR is not an SQLite database.",
       "Failed: Database file left untouched: DIR is not an SQLite database."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree temp;
    temp.WriteFile("src/sub/a.txt", "alpha");
    temp.MakeDir("dir");
    temp.WriteFile("notes.txt", "not a database");
    // The texts name the database path (DIR above).
    const auto named = [&](const char* text) {
      std::string out = text;
      const std::size_t at = out.find("DIR");
      if (at != std::string::npos) out.replace(at, 3, temp.Path(c.database));
      return out;
    };
    CBlobloaderDlg dialog;
    StartImport(dialog, temp.Path(c.source), temp.Path(c.database));
    ASSERT_TRUE(WaitForLine(dialog, " Complete "));
    testing::PumpFor(50);
    if (c.log != nullptr) {
      EXPECT_EQ(LogText(&dialog), c.log);
    } else {
      EXPECT_EQ(Lines(LogText(&dialog)).back(), " Complete ");
      EXPECT_NE(LogText(&dialog).find(" Error -6 \n"), std::string::npos) << LogText(&dialog);
    }
    QLineEdit* marked = Control<QLineEdit>(&dialog, c.field);
    QLineEdit* other = Control<QLineEdit>(
        &dialog, std::string(c.field) == "IDC_EDIT_DB_PATH" ? "IDC_EDIT_IMPORT_PATH" : "IDC_EDIT_DB_PATH");
    EXPECT_TRUE(IsMarked(marked));
    EXPECT_EQ(marked->toolTip().toStdString(), named(c.problem));
    EXPECT_FALSE(IsMarked(other));
    EXPECT_EQ(testing::StatusLine(&dialog), named(c.status));
    EXPECT_EQ(EnabledSet(dialog), kIdle);
    EXPECT_FALSE(boost::filesystem::exists(temp.Path("out.sqlite3")));
    // Editing the field takes the mark away.
    marked->setText(marked->text() + QStringLiteral("x"));
    EXPECT_FALSE(IsMarked(marked));
    EXPECT_TRUE(marked->toolTip().isEmpty());
  }
}

TEST(DialogImport, EnterInAPathFieldStartsTheImportAndTheWindowStays) {
  testing::TempTree temp;
  for (int i = 0; i < 20; ++i) temp.WriteFile("src/f" + std::to_string(i), "x");
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  ASSERT_TRUE(ShowActiveWithPaths(dialog, temp.Path("src"), db));
  QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH");
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(LogText(&dialog).rfind("Starting import.. \n", 0), 0u) << "Enter did not start it";
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(testing::DbReader(db).RowCount(), 20);
}

// Sets $HOME for the life of the object (QDir::homePath reads it).
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    const char* old = getenv("HOME");
    if (old != nullptr) m_old = old;
    m_hadOld = old != nullptr;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (m_hadOld) {
      setenv("HOME", m_old.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::string m_old;
  bool m_hadOld = false;
};

TEST(DialogImport, RelativePathsAndTildeCountFromTheHomeFolderAndShowResolved) {
  testing::TempTree temp;
  temp.WriteFile("books/a.txt", "alpha");
  temp.WriteFile("books/b.txt", "beta");
  const ScopedHome home(temp.Root());
  CBlobloaderDlg dialog;
  StartImport(dialog, "books/", "~/out.sqlite3");
  EXPECT_EQ(Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH")->text().toStdString(),
            temp.Path("books/"));
  EXPECT_EQ(Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->text().toStdString(),
            temp.Path("out.sqlite3"));
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  EXPECT_EQ(testing::DbReader(temp.Path("out.sqlite3")).RowCount(), 2);
  // A bare file name is a file in the home folder, not a rejected path.
  StartImport(dialog, "books", "bare.sqlite3");
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  EXPECT_EQ(testing::DbReader(temp.Path("bare.sqlite3")).RowCount(), 2) << LogText(&dialog);
}

}  // namespace
}  // namespace blobloader
