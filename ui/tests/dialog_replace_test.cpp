// The dialog before an existing database: the question before one with rows
// is replaced, the path checks before that question, a database with
// tracking updated in place, and another program's database replaced only
// after a Yes. Results are checked through SQLite in the database file.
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
using testing::StartImport;
using testing::WaitForLine;
using testing::WaitForTheEnd;
using testing::kIdle;

std::string StoredNameOf(const std::string& path) {
  std::string stored;
  names::StoredNameOf(path, &stored);
  return stored;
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

}  // namespace
}  // namespace blobloader
