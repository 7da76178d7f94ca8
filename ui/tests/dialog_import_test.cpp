// The dialog running real imports: rejected paths and their field marks, a
// small tree, Enter as "go", paths counted from the home folder, the question
// before a database with rows is replaced, the enabled sets during a run
// (no second "go"), "stop" during a run, and closing the dialog during a run
// (by the close box and Escape, after a question), and the leave-out field
// typed and sent with Enter. Results are checked in the log pane and,
// through SQLite, in the database file.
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
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace {

using testing::Control;
using testing::Lines;
using testing::LogText;

const char kCancelLine[] = "Import process cancelled by user ";

std::string StoredNameOf(const std::string& path) {
  std::string stored;
  names::StoredNameOf(path, &stored);
  return stored;
}

int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

void StartImport(CBlobloaderDlg& dialog, const std::string& source, const std::string& db) {
  dialog.SetPaths(QString::fromStdString(source), QString::fromStdString(db));
  Control<QPushButton>(&dialog, "IDC_GO")->click();
}

// Which of the fields (both paths and the leave-out field), "..." buttons,
// "go" and "stop" are enabled, as one text such as "fields browse go" (idle)
// or "stop" (running); "some fields" when only part of them are.
std::string EnabledSet(CBlobloaderDlg& dialog) {
  std::string set;
  const auto add = [&set](bool on, const char* word) {
    if (on) set += (set.empty() ? "" : " ") + std::string(word);
  };
  int fields = 0;
  for (const char* name : {"IDC_EDIT_IMPORT_PATH", "IDC_EDIT_DB_PATH", "IDC_EDIT_EXCLUDE"}) {
    if (Control<QWidget>(&dialog, name)->isEnabled()) ++fields;
  }
  add(fields == 3, "fields");
  add(fields > 0 && fields < 3, "some fields");
  add(Control<QWidget>(&dialog, "IDC_BROWSE_IMPORT")->isEnabled() &&
          Control<QWidget>(&dialog, "IDC_BROWSE_DB")->isEnabled(),
      "browse");
  add(Control<QWidget>(&dialog, "IDC_GO")->isEnabled(), "go");
  add(Control<QWidget>(&dialog, "IDC_STOP")->isEnabled(), "stop");
  return set;
}
const char kIdle[] = "fields browse go";
const char kRunning[] = "stop";

// Waits until the dialog is idle again with a completed run in its log
// (after a "go" whose start may wait for a look at the database file).
bool WaitForTheEnd(CBlobloaderDlg& dialog) {
  return testing::PumpUntil([&dialog]() {
    return EnabledSet(dialog) == kIdle && CountOf(Lines(LogText(&dialog)), " Complete ") == 1;
  });
}

// True when field shows an error mark: a tooltip and a base colour other
// than an unmarked field's.
bool IsMarked(QLineEdit* field) {
  const QLineEdit plain;
  return !field->toolTip().isEmpty() &&
         field->palette().color(QPalette::Base) != plain.palette().color(QPalette::Base);
}

bool WaitForLine(CBlobloaderDlg& dialog, const std::string& line, int times = 1,
                 int timeoutMs = 60000) {
  return testing::PumpUntil(
      [&]() { return CountOf(Lines(LogText(&dialog)), line) >= times; }, timeoutMs);
}

// The statistics lines of a completed run of n files, then its total and end.
void ExpectRunLines(const std::vector<std::string>& lines, std::size_t first, int n) {
  ASSERT_GE(lines.size(), first + 5);
  EXPECT_EQ(lines[first].rfind(std::to_string(n) + " files in ~", 0), 0u) << lines[first];
  EXPECT_EQ(lines[first + 1].front(), '~') << lines[first + 1];
  EXPECT_NE(lines[first + 1].find(" files inserted per second"), std::string::npos);
  EXPECT_NE(lines[first + 2].find(" milliseconds"), std::string::npos) << lines[first + 2];
  EXPECT_EQ(lines[first + 3], " " + std::to_string(n) + " ... ");
  EXPECT_EQ(lines[first + 4], " Complete ");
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

TEST(DialogImport, ASmallTreeGivesTheStatisticsAndTheRows) {
  testing::TempTree temp;
  temp.WriteFile("src/a.txt", "alpha");
  temp.WriteFile("src/sub/b.bin", std::string("\0\1\2\3", 4));
  temp.WriteFile("src/sub/deeper/c", "");
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("src"), db);
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  testing::PumpFor(100);

  const std::vector<std::string> lines = Lines(LogText(&dialog));
  ASSERT_EQ(lines.size(), 6u) << LogText(&dialog);
  EXPECT_EQ(lines[0], "Starting import.. ");
  ExpectRunLines(lines, 1, 3);
  EXPECT_FALSE(dialog.Session().IsRunning());
  EXPECT_EQ(EnabledSet(dialog), kIdle);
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
  EXPECT_EQ(stored.Integer("SELECT count(*) FROM Resources WHERE typeof(ResourceData) = 'blob'"), 3);
  EXPECT_EQ(stored.Text("SELECT ResourceSize FROM Resources WHERE ResourceName LIKE '%a.txt'"),
            "5 bytes");
}

// Shows the dialog as the active window, for keys, with both paths filled.
// Returns false when the window did not become active.
bool ShowActiveWithPaths(CBlobloaderDlg& dialog, const std::string& source, const std::string& db) {
  dialog.show();
  dialog.activateWindow();
  if (!QTest::qWaitForWindowActive(&dialog)) return false;
  dialog.SetPaths(QString::fromStdString(source), QString::fromStdString(db));
  return true;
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

// The names stored in db below root, with "/" again, sorted.
std::vector<std::string> StoredNamesBelow(const std::string& db, const std::string& root) {
  std::string prefix = root + "/";
  std::replace(prefix.begin(), prefix.end(), '/', '\\');
  std::vector<std::string> names;
  for (const testing::StoredRow& row : testing::DbReader(db).Rows()) {
    std::string name = row.name.rfind(prefix, 0) == 0 ? row.name.substr(prefix.size()) : row.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
    EXPECT_EQ(row.dataType, "blob") << name;
  }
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
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_EXCLUDE");
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitForTheEnd(dialog)) << LogText(&dialog);

    EXPECT_EQ(StoredNamesBelow(db, temp.Path("src")), c.stored);
    const std::vector<std::string> lines = Lines(LogText(&dialog));
    ASSERT_EQ(lines.size(), 6u) << LogText(&dialog);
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
    EXPECT_EQ(reader.Integer("SELECT count(*) FROM sqlite_master WHERE name = 'BlobloaderEntries'"),
              checked ? 1 : 0);
    if (checked) {
      EXPECT_EQ(reader.Text("SELECT group_concat(Kind, ' ') FROM (SELECT Kind FROM "
                            "BlobloaderEntries ORDER BY Kind)"),
                "directory directory file symlink");
    }
  }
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

TEST(DialogImport, ReplacingADatabaseThatHoldsRowsAsksFirst) {
  testing::TempTree temp;
  for (int i = 0; i < 7; ++i) temp.WriteFile("old/f" + std::to_string(i), "old");
  temp.WriteFile("new/only.txt", "new");
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("old"), db);
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  testing::PumpFor(50);
  const std::string logBefore = LogText(&dialog);

  // No: nothing happens, the rows stay. (The rows are counted off the GUI
  // thread, so the question comes a moment after "go".)
  QString question;
  testing::AnswerNextQuestion(QMessageBox::No, &question);
  StartImport(dialog, temp.Path("new"), db);
  EXPECT_EQ(EnabledSet(dialog), "") << "nothing can be pressed while the rows are counted";
  ASSERT_TRUE(testing::PumpUntil([&question]() { return !question.isEmpty(); }, 10000));
  testing::PumpFor(50);
  EXPECT_EQ(question.toStdString(), "Replace DB (7 rows)?");
  EXPECT_EQ(EnabledSet(dialog), kIdle);
  EXPECT_EQ(LogText(&dialog), logBefore);
  EXPECT_FALSE(dialog.Session().IsRunning());
  EXPECT_EQ(testing::DbReader(db).RowCount(), 7);

  // Yes: the import replaces them.
  question.clear();
  testing::AnswerNextQuestion(QMessageBox::Yes, &question);
  StartImport(dialog, temp.Path("new"), db);
  ASSERT_TRUE(WaitForTheEnd(dialog));
  EXPECT_EQ(question.toStdString(), "Replace DB (7 rows)?");
  EXPECT_EQ(testing::DbReader(db).RowCount(), 1);

  // No rows to lose (an empty table, an empty file, no file): no question.
  for (const char* name : {"out.sqlite3", "empty.sqlite3", "none.sqlite3"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "empty.sqlite3") temp.WriteFile(name, "");
    if (std::string(name) == "out.sqlite3") {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM Resources", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    question.clear();
    QPointer<QTimer> answer = testing::AnswerNextQuestion(QMessageBox::No, &question);
    StartImport(dialog, temp.Path("new"), temp.Path(name));
    ASSERT_TRUE(WaitForTheEnd(dialog));
    EXPECT_EQ(question.toStdString(), "");
    delete answer.data();
    EXPECT_EQ(testing::DbReader(temp.Path(name)).RowCount(), 1);
  }
}

// Paths the import would reject are not met by a question first, and only
// a run that passed the checks leaves its paths for the next start; "No" to
// the question leaves the progress area idle.
TEST(DialogImport, PathsAreCheckedBeforeTheQuestionAndOnlyAStartedRunIsRemembered) {
  testing::TempTree temp;
  for (int i = 0; i < 7; ++i) temp.WriteFile("old/f" + std::to_string(i), "old");
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("old"), db);
  ASSERT_TRUE(WaitForTheEnd(dialog));
  ASSERT_EQ(LoadLastPaths().source.toStdString(), temp.Path("old"));

  QString question;
  QPointer<QTimer> answer = testing::AnswerNextQuestion(QMessageBox::Yes, &question);
  StartImport(dialog, temp.Path("missing"), db);
  ASSERT_TRUE(WaitForTheEnd(dialog));
  testing::PumpFor(50);
  EXPECT_EQ(question.toStdString(), "");
  delete answer.data();
  EXPECT_EQ(LogText(&dialog), "Starting import.. \nInvalid Import path. Error -2 \n Complete \n");
  EXPECT_EQ(testing::DbReader(db).RowCount(), 7);
  EXPECT_EQ(LoadLastPaths().source.toStdString(), temp.Path("old"));
  EXPECT_EQ(LoadLastPaths().database.toStdString(), db);

  testing::AnswerNextQuestion(QMessageBox::No, &question);
  StartImport(dialog, temp.Path("old"), db);
  ASSERT_TRUE(testing::PumpUntil([&question]() { return !question.isEmpty(); }, 10000));
  testing::PumpFor(50);
  QProgressBar* bar = Control<QProgressBar>(&dialog, "IDC_PROGRESS");
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(testing::StatusLine(&dialog), "");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Blobloader");
}

// A database that keeps the status of its files (an import with tracking)
// may be updated in place: the engine's update, with its summary in the log.
TEST(DialogImport, ADatabaseWithTrackingIsUpdatedInPlaceOrLeftAlone) {
  testing::TempTree temp;
  temp.WriteFile("src/same.txt", "same");
  temp.WriteFile("src/changed.txt", "old");
  temp.WriteFile("src/gone.txt", "gone");
  const std::string db = temp.Path("tracked.sqlite3");
  {
    CBlobload job;
    RunOptions options;
    options.track = true;
    job.SetOptions(options);
    ASSERT_EQ(job.Import(ImportPaths{temp.Path("src"), db})->m_resultCode, 3);
  }
  const std::map<std::string, testing::StoredRow> before = testing::DbReader(db).RowsByName();
  temp.WriteFile("src/changed.txt", "new!");
  temp.WriteFile("src/added.txt", "added");
  boost::filesystem::remove(temp.Path("src/gone.txt"));

  // Cancel: nothing changes.
  QString question;
  testing::AnswerNextQuestion(QMessageBox::Cancel, &question);
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("src"), db);
  ASSERT_TRUE(testing::PumpUntil([&question]() { return !question.isEmpty(); }, 10000));
  testing::PumpFor(50);
  EXPECT_EQ(question.toStdString(),
            "DB (3 rows) keeps the status of its files: update it in place, or replace it?");
  EXPECT_EQ(testing::DbReader(db).RowsByName().size(), 3u);
  EXPECT_FALSE(dialog.Session().CurrentJob());

  testing::AnswerNextQuestion(QMessageBox::Apply);
  StartImport(dialog, temp.Path("src"), db);
  ASSERT_TRUE(WaitForTheEnd(dialog));
  EXPECT_NE(LogText(&dialog).find("1 added, 1 replaced, 1 removed, 1 unchanged \n"),
            std::string::npos)
      << LogText(&dialog);
  const std::map<std::string, testing::StoredRow> after = testing::DbReader(db).RowsByName();
  const std::string same = StoredNameOf(temp.Path("src/same.txt"));
  const std::string changed = StoredNameOf(temp.Path("src/changed.txt"));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.count(StoredNameOf(temp.Path("src/gone.txt"))), 0u);
  EXPECT_EQ(after.at(StoredNameOf(temp.Path("src/added.txt"))).data, "added");
  // Rows kept in place: the same rowids, the changed one rewritten.
  EXPECT_EQ(after.at(same).rowid, before.at(same).rowid);
  EXPECT_EQ(after.at(changed).rowid, before.at(changed).rowid);
  EXPECT_EQ(after.at(changed).data, "new!");
  EXPECT_EQ(after.at(changed).sizeText, "4 bytes");
  EXPECT_EQ(after.at(changed).dataType, "blob");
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
  ASSERT_TRUE(testing::PumpUntil([&]() { return dialog.findChild<CContentsWindow*>() == nullptr; }));

  QPlainTextEdit* log = Control<QPlainTextEdit>(&dialog, "IDC_EDIT_LOG");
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

  Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->setText(QString::fromStdString(temp.Path("other.sqlite3")));
  EXPECT_EQ(testing::StatusLine(&dialog), "");
  EXPECT_EQ(Control<QProgressBar>(&dialog, "IDC_PROGRESS")->value(), 0);
  EXPECT_FALSE(show->isVisible());
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Blobloader");
}

// Another program's database is left as it is unless the question after the
// run (default No) is answered Yes; then the import runs again and replaces it.
TEST(DialogImport, AnotherProgramsDatabaseIsReplacedOnlyAfterAYes) {
  testing::TempTree temp;
  temp.WriteFile("src/only.txt", "new");
  const std::string db = temp.Path("notes.sqlite3");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  const std::string before = testing::ReadWholeFile(db);
  CBlobloaderDlg dialog;

  QString question;
  testing::AnswerNextQuestion(QMessageBox::No, &question);
  StartImport(dialog, temp.Path("src"), db);
  ASSERT_TRUE(testing::PumpUntil([&question]() { return !question.isEmpty(); }, 10000));
  testing::PumpFor(50);
  EXPECT_EQ(question.toStdString(),
            "The database holds tables that Blobloader did not make. Replace it?");
  EXPECT_NE(LogText(&dialog).find("holds tables that Blobloader did not make: notes. Error -8 \n"),
            std::string::npos)
      << LogText(&dialog);
  EXPECT_FALSE(dialog.Session().IsRunning());
  EXPECT_TRUE(before == testing::ReadWholeFile(db)) << "the database was changed";

  question.clear();
  testing::AnswerNextQuestion(QMessageBox::Yes, &question);
  StartImport(dialog, temp.Path("src"), db);
  ASSERT_TRUE(testing::PumpUntil([&question]() { return !question.isEmpty(); }, 10000));
  ASSERT_TRUE(WaitForTheEnd(dialog));
  testing::PumpFor(200);
  ASSERT_TRUE(WaitForTheEnd(dialog));
  EXPECT_EQ(testing::DbReader(db).RowCount(), 1) << LogText(&dialog);
  EXPECT_EQ(testing::DbReader(db).TryInteger(
                "SELECT count(*) FROM sqlite_master WHERE name = 'notes'"),
            0);
}

// A tree large enough that a run is still going when its first progress
// line shows; built once for the suite.
class DialogLongImport : public ::testing::Test {
 protected:
  static constexpr int kFiles = 30000;

  static void SetUpTestSuite() {
    s_temp.reset(new testing::TempTree());
    testing::WriteManyFiles(s_temp->Path("big"), kFiles, 6, 10);
  }
  static void TearDownTestSuite() { s_temp.reset(); }

  static std::string Source() { return s_temp->Path("big"); }
  // A fresh database path per use.
  static std::string NewDb() {
    static int n = 0;
    return s_temp->Path("run" + std::to_string(++n) + ".sqlite3");
  }

  // The committed state of a run that was cut short: a sound file holding
  // whole batches of 5000 rows only.
  static void ExpectWholeBatches(const std::string& db) {
    long long rows = -1;
    EXPECT_TRUE(testing::HoldsWholeBatches(db, &rows));
    EXPECT_GE(rows, testing::kRowsPerBatch);
    EXPECT_LT(rows, kFiles);
  }

  // True when the run had stored every file before "stop" or the close
  // reached it. Such an attempt (a machine too quick for the tree, or a GUI
  // thread held up) proves nothing either way and is made again.
  static bool RanToTheEnd(const std::string& db) {
    return testing::DbReader(db).TryRowCount() == kFiles;
  }
  static constexpr int kAttempts = 5;

  static std::unique_ptr<testing::TempTree> s_temp;
};
std::unique_ptr<testing::TempTree> DialogLongImport::s_temp;

TEST_F(DialogLongImport, StopLeavesTheCancelTextLastWithNothingAfterIt) {
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string db = NewDb();
    bool runningAfterStop = true, cursorRestored = false;
    std::string atStop, later, enabledAfterStop;
    {
      CBlobloaderDlg dialog;
      StartImport(dialog, Source(), db);
      ASSERT_TRUE(WaitForLine(dialog, " 5000 ... "));
      Control<QPushButton>(&dialog, "IDC_STOP")->click();
      runningAfterStop = dialog.Session().IsRunning();
      atStop = LogText(&dialog);
      testing::PumpUntil([&dialog]() { return !dialog.IsStopping(); }, 10000);
      enabledAfterStop = EnabledSet(dialog);
      testing::PumpFor(1500);  // the interrupted run's late events must not show
      later = LogText(&dialog);
      cursorRestored = QApplication::overrideCursor() == nullptr;
    }
    if (attempt < kAttempts && RanToTheEnd(db)) continue;
    EXPECT_FALSE(runningAfterStop);
    EXPECT_EQ(enabledAfterStop, kIdle);
    EXPECT_EQ(Lines(atStop).back(), kCancelLine);
    EXPECT_EQ(later, atStop);
    EXPECT_EQ(CountOf(Lines(atStop), " Complete "), 0) << atStop;
    EXPECT_TRUE(cursorRestored);
    ExpectWholeBatches(db);
    break;
  }
}

TEST_F(DialogLongImport, AfterStopTheDatabaseIsFreeWhileTheDialogStaysOpen) {
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string db = NewDb();
    CBlobloaderDlg dialog;
    dialog.show();
    StartImport(dialog, Source(), db);
    ASSERT_TRUE(WaitForLine(dialog, " 5000 ... "));
    Control<QPushButton>(&dialog, "IDC_STOP")->click();
    // Until the worker has left the job, nothing can start.
    if (dialog.IsStopping()) {
      EXPECT_EQ(EnabledSet(dialog), "");
    }
    // Once the dialog has done stopping, another program (here: SQLite's C
    // API) can write the file, while the dialog is still open.
    EXPECT_TRUE(testing::PumpUntil([&dialog]() { return !dialog.IsStopping(); }, 10000));
    EXPECT_TRUE(testing::CanStartWriting(db));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.Session().CurrentJob());
    EXPECT_EQ(EnabledSet(dialog), kIdle);
    if (attempt < kAttempts && RanToTheEnd(db)) continue;
    ExpectWholeBatches(db);
    const std::int64_t rows = testing::DbReader(db).TryRowCount();
    EXPECT_EQ(testing::StatusLine(&dialog),
              "Stopped: the " + std::to_string(rows) + " rows committed stay in the database");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Stopped - Blobloader");
    // Clearing a field leaves nothing of the stopped run in the progress area.
    Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->clear();
    EXPECT_EQ(testing::StatusLine(&dialog), "");
    EXPECT_EQ(Control<QProgressBar>(&dialog, "IDC_PROGRESS")->value(), 0);
    break;
  }
}

TEST_F(DialogLongImport, DuringARunOnlyStopIsEnabledAndASecondGoDoesNothing) {
  const std::string db = NewDb();
  CBlobloaderDlg dialog;
  dialog.show();
  StartImport(dialog, Source(), db);
  EXPECT_EQ(EnabledSet(dialog), kRunning);
  // Ctrl+I cannot show a database being written, and says so.
  dialog.findChild<QAction*>(QStringLiteral("contentsAction"))->trigger();
  EXPECT_EQ(testing::StatusLine(&dialog), "Contents: not while the database is being written");
  EXPECT_EQ(dialog.findChild<CContentsWindow*>(), nullptr);
  // Neither the disabled button nor a direct call queues a second run.
  Control<QPushButton>(&dialog, "IDC_GO")->click();
  dialog.OnBnClickedGo();
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  testing::PumpFor(300);
  const std::vector<std::string> lines = Lines(LogText(&dialog));
  EXPECT_EQ(CountOf(lines, "Starting import.. "), 1);
  EXPECT_EQ(CountOf(lines, " Complete "), 1) << LogText(&dialog);
  EXPECT_EQ(EnabledSet(dialog), kIdle);
  EXPECT_EQ(testing::DbReader(db).RowCount(), kFiles);
}

// The figures in a status text "N files, B, R/s, T s; ...": N and B.
std::string FilesAndBytes(const std::string& status) {
  const std::size_t first = status.find(", ");
  const std::size_t second = first == std::string::npos ? first : status.find(", ", first + 2);
  return second == std::string::npos ? std::string() : status.substr(0, second);
}

TEST(DialogProgress, BarAndStatusMoveWhileALargeFileIsStreamed) {
  testing::TempTree temp;
  // Four files just below the largest value SQLite stores: long enough a run
  // that the time left shows (after a second) also on a fast machine, where
  // one such file takes less than half a second (two ticks of the status).
  const off_t size = 900 << 20;
  constexpr int kFiles = 4;
  for (int i = 1; i <= kFiles; ++i) {
    temp.WriteSparse("src/huge-" + std::to_string(i) + ".bin", size);
  }
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  dialog.show();
  StartImport(dialog, temp.Path("src"), db);
  QProgressBar* bar = Control<QProgressBar>(&dialog, "IDC_PROGRESS");
  EXPECT_EQ(bar->maximum(), 0) << "the bar is indeterminate until the tree is counted";

  // Samples of the progress area while the files are streamed, once the
  // tree is counted; and how many of them fell within one file (the status
  // counts the file being streamed: "N files, B").
  std::vector<std::string> figures;
  std::vector<int> values;
  std::map<std::string, int> samplesPerFile;
  std::string withFile, withTimeLeft;
  auto movedWithinAFile = [&]() {
    for (const auto& file : samplesPerFile) {
      if (file.second >= 2) return true;
    }
    return false;
  };
  testing::PumpUntil(
      [&]() {
        const std::string status = testing::StatusLine(&dialog);
        const std::string now = FilesAndBytes(status);
        const std::size_t comma = now.find(", ");
        if (comma != std::string::npos && now.rfind("Done", 0) != 0 && bar->maximum() > 0 &&
            now.compare(comma, std::string::npos, ", 0 B") != 0 &&
            (figures.empty() || figures.back() != now)) {
          figures.push_back(now);
          values.push_back(bar->value());
          ++samplesPerFile[now.substr(0, comma)];
          if (status.find(temp.Path("src/huge-")) != std::string::npos) withFile = status;
        }
        if (status.find(" s left; ") != std::string::npos) withTimeLeft = status;
        return (figures.size() >= 3 && movedWithinAFile() && !withTimeLeft.empty()) ||
               !dialog.Session().IsRunning();
      },
      60000);
  if (dialog.Session().IsRunning()) Control<QPushButton>(&dialog, "IDC_STOP")->click();
  ASSERT_GE(figures.size(), 3u) << "the bytes did not move during the files";
  EXPECT_TRUE(movedWithinAFile()) << "the bytes did not move within one file";
  EXPECT_FALSE(withFile.empty()) << "the status did not name the file";
  EXPECT_FALSE(withTimeLeft.empty()) << "no time left once the tree was counted";
  for (std::size_t i = 1; i < values.size(); ++i) {
    EXPECT_GT(values[i], values[i - 1]) << figures[i];
    EXPECT_LT(values[i], 1000);
  }
  ASSERT_TRUE(testing::PumpUntil([&]() { return !dialog.IsStopping(); }, 10000));
}

// The close box and Escape, as a user closes the dialog.
const struct {
  const char* how;
  std::function<void(CBlobloaderDlg&)> close;
} kCloseWays[] = {
    {"close box", [](CBlobloaderDlg& dialog) { dialog.close(); }},
    {"Escape",
     [](CBlobloaderDlg& dialog) {
       QTest::keyClick(Control<QWidget>(&dialog, "IDC_EDIT_LOG"), Qt::Key_Escape);
     }},
};

// The rows that the close question says stay, or -1 when it reads otherwise.
std::int64_t RowsInCloseQuestion(const QString& question) {
  static const QRegularExpression pattern(QStringLiteral(
      "^An import is running\\. Stop it and close\\? The (\\d+) rows committed so far stay\\.$"));
  const QRegularExpressionMatch match = pattern.match(question);
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

TEST_F(DialogLongImport, ClosingDuringARunAsksAndNoKeepsTheRunGoing) {
  for (const auto& c : kCloseWays) {
    SCOPED_TRACE(c.how);
    const std::string db = NewDb();
    CBlobloaderDlg dialog;
    dialog.show();
    StartImport(dialog, Source(), db);
    ASSERT_TRUE(WaitForLine(dialog, " 5000 ... "));
    QString question;
    testing::AnswerNextQuestion(QMessageBox::No, &question);
    c.close(dialog);
    const std::int64_t rows = RowsInCloseQuestion(question);
    EXPECT_GE(rows, 5000) << question.toStdString();
    EXPECT_EQ(rows % 5000, 0);
    EXPECT_TRUE(dialog.isVisible());
    // The run goes on to its end.
    ASSERT_TRUE(WaitForLine(dialog, " Complete "));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(testing::DbReader(db).RowCount(), kFiles);
  }
}

TEST_F(DialogLongImport, ClosingDuringARunStopsItAndLeavesWholeBatches) {
  const auto& cases = kCloseWays;
  for (const auto& c : cases) {
    for (int attempt = 1;; ++attempt) {
      SCOPED_TRACE(std::string(c.how) + ", attempt " + std::to_string(attempt));
      const std::string db = NewDb();
      CBlobloaderDlg dialog;
      dialog.show();
      testing::PumpFor(20);
      const int threadsBefore = testing::CountUnnamedThreads();
      StartImport(dialog, Source(), db);
      ASSERT_TRUE(WaitForLine(dialog, " 5000 ... "));
      EXPECT_GT(testing::CountUnnamedThreads(), threadsBefore);
      QString question;
      QPointer<QTimer> answer = testing::AnswerNextQuestion(QMessageBox::Yes, &question);
      c.close(dialog);
      // A run that ended before the close asks nothing.
      delete answer.data();
      if (attempt < kAttempts && question.isEmpty()) continue;
      EXPECT_GE(RowsInCloseQuestion(question), 5000) << question.toStdString();
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_FALSE(dialog.Session().IsRunning());
      EXPECT_FALSE(dialog.Session().CurrentJob());
      // The worker has ended and the job has closed the database already,
      // while the dialog object still exists.
      EXPECT_EQ(testing::CountUnnamedThreads(), threadsBefore);
      EXPECT_TRUE(testing::CanStartWriting(db));
      const std::string atClose = LogText(&dialog);
      testing::PumpFor(300);
      EXPECT_EQ(LogText(&dialog), atClose);
      if (attempt < kAttempts && RanToTheEnd(db)) continue;
      ExpectWholeBatches(db);
      EXPECT_GE(testing::DbReader(db).TryRowCount(), RowsInCloseQuestion(question));
      break;
    }
  }
}

}  // namespace
}  // namespace blobloader
