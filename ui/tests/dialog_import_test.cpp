// The dialog running real imports: a rejected source, a small tree, two quick
// "go" presses, "stop" during a run, and closing the dialog during a run (by
// the close box, Escape and Enter in a path field). Results are checked in
// the log pane and, through SQLite, in the database file.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "engine/tests/support/many_files.h"
#include "engine/tests/support/test_text.h"
#include "ui/blobloader_dlg.h"
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace {

using testing::Control;
using testing::Lines;
using testing::LogText;

const char kCancelLine[] = "Import process cancelled by user ";

int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

void StartImport(CBlobloaderDlg& dialog, const std::string& source, const std::string& db) {
  Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH")->setText(QString::fromStdString(source));
  Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->setText(QString::fromStdString(db));
  Control<QPushButton>(&dialog, "IDC_GO")->click();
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

TEST(DialogImport, ARejectedSourceGivesItsMessageAndCodeOnOneLine) {
  testing::TempTree temp;
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("missing"), temp.Path("out.sqlite3"));
  ASSERT_TRUE(WaitForLine(dialog, " Complete "));
  testing::PumpFor(100);
  EXPECT_EQ(LogText(&dialog),
            "Starting import.. \nInvalid Import path. Error -2 \n Complete \n");
  EXPECT_FALSE(dialog.Session().IsRunning());
  EXPECT_FALSE(boost::filesystem::exists(temp.Path("out.sqlite3")));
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

  const testing::DbReader stored(db);
  EXPECT_EQ(stored.RowCount(), 3);
  EXPECT_EQ(stored.TryBytes(), 9);
  EXPECT_EQ(stored.Integer("SELECT count(*) FROM Resources WHERE typeof(ResourceData) = 'blob'"), 3);
  EXPECT_EQ(stored.Text("SELECT ResourceSize FROM Resources WHERE ResourceName LIKE '%a.txt'"),
            "5 bytes");
}

TEST(DialogImport, TwoQuickGoPressesKeepTheRunsApart) {
  testing::TempTree temp;
  for (int i = 0; i < 20; ++i) temp.WriteFile("src/f" + std::to_string(i), "x");
  CBlobloaderDlg dialog;
  StartImport(dialog, temp.Path("src"), temp.Path("one.sqlite3"));
  StartImport(dialog, temp.Path("src"), temp.Path("two.sqlite3"));
  ASSERT_TRUE(WaitForLine(dialog, " Complete ", 2));
  testing::PumpFor(100);

  const std::vector<std::string> lines = Lines(LogText(&dialog));
  ASSERT_EQ(lines.size(), 11u) << LogText(&dialog);
  EXPECT_EQ(lines[0], "Starting import.. ");
  EXPECT_EQ(CountOf(lines, "Starting import.. "), 1);
  ExpectRunLines(lines, 1, 20);
  ExpectRunLines(lines, 6, 20);
  EXPECT_EQ(testing::DbReader(temp.Path("one.sqlite3")).RowCount(), 20);
  EXPECT_EQ(testing::DbReader(temp.Path("two.sqlite3")).RowCount(), 20);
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
    std::string atStop, later;
    {
      CBlobloaderDlg dialog;
      StartImport(dialog, Source(), db);
      ASSERT_TRUE(WaitForLine(dialog, " 5000 ... "));
      Control<QPushButton>(&dialog, "IDC_STOP")->click();
      runningAfterStop = dialog.Session().IsRunning();
      atStop = LogText(&dialog);
      testing::PumpFor(1500);  // the interrupted run's late events must not show
      later = LogText(&dialog);
      cursorRestored = QApplication::overrideCursor() == nullptr;
    }
    if (attempt < kAttempts && RanToTheEnd(db)) continue;
    EXPECT_FALSE(runningAfterStop);
    EXPECT_EQ(Lines(atStop).back(), kCancelLine);
    EXPECT_EQ(later, atStop);
    EXPECT_EQ(CountOf(Lines(atStop), " Complete "), 0) << atStop;
    EXPECT_TRUE(cursorRestored);
    ExpectWholeBatches(db);
    break;
  }
}

TEST_F(DialogLongImport, ClosingDuringARunStopsItAndLeavesWholeBatches) {
  const struct {
    const char* how;
    std::function<void(CBlobloaderDlg&)> close;
  } cases[] = {
      {"close box", [](CBlobloaderDlg& dialog) { dialog.close(); }},
      {"Escape",
       [](CBlobloaderDlg& dialog) {
         QTest::keyClick(Control<QWidget>(&dialog, "IDC_EDIT_LOG"), Qt::Key_Escape);
       }},
      {"Enter in the database field",
       [](CBlobloaderDlg& dialog) {
         QTest::keyClick(Control<QWidget>(&dialog, "IDC_EDIT_DB_PATH"), Qt::Key_Return);
       }},
  };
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
      c.close(dialog);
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
      break;
    }
  }
}

}  // namespace
}  // namespace blobloader
