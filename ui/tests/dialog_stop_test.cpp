// The dialog during a long run: the enabled sets (no second "go"), "stop",
// and closing the dialog (by the close box and Escape, after a question).
// Results are checked in the log pane and, through SQLite, in the database
// file.
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QLineEdit>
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
using testing::CountOf;
using testing::EnabledSet;
using testing::StartImport;
using testing::WaitForLine;
using testing::kIdle;
using testing::kRunning;

const char kCancelLine[] = "Import process cancelled by user ";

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

// Keyboard only: Enter in a field starts the run, the keyboard is then on
// "stop", where a repeated Enter does nothing and Space stops the run; then
// the keyboard is back in the first field, where Enter is "go" again.
TEST_F(DialogLongImport, TheKeyboardStopsARunAndComesBackToTheFields) {
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string db = NewDb();
    CBlobloaderDlg dialog;
    ASSERT_TRUE(testing::ShowActiveWithPaths(dialog, Source(), db));
    QLineEdit* source = Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH");
    source->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(source, Qt::Key_Return);
    ASSERT_TRUE(dialog.Session().IsRunning());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName().toStdString(), "IDC_STOP");
    QTest::keyClick(focus, Qt::Key_Return);
    const bool runningAfterEnter = dialog.Session().IsRunning();
    ASSERT_TRUE(WaitForLine(dialog, " 5000 ... "));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    testing::PumpUntil([&dialog]() { return !dialog.IsStopping(); }, 10000);
    if (attempt < kAttempts && RanToTheEnd(db)) continue;
    EXPECT_TRUE(runningAfterEnter) << "Enter on the focused stop stopped the run";
    EXPECT_EQ(Lines(LogText(&dialog)).back(), kCancelLine);
    EXPECT_EQ(EnabledSet(dialog), kIdle);
    EXPECT_EQ(QApplication::focusWidget(), source);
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
