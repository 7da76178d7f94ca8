// The dialog's progress area during a run: the bar and the status text move
// while a large file is streamed.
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
using testing::StartImport;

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

}  // namespace
}  // namespace blobloader
