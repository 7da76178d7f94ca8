// The progress area's figures: the percentage by bytes and the time left.
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "ui/anchor_resizer.h"
#include "ui/blobloader_app.h"
#include "ui/blobloader_dlg.h"
#include "ui/browse.h"
#include "ui/command_line.h"
#include "ui/dialog_template.h"
#include "ui/exclude_field.h"
#include "ui/last_paths.h"
#include "ui/path_field.h"
#include "ui/progress_status.h"
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace {

using testing::Control;
using testing::LogText;

TEST(ProgressStatus, PercentByBytesAndTheTimeLeftOnceTheTreeIsCounted) {
  ProgressSnapshot progress;
  progress.files = 40;
  progress.bytes = 25u << 20;
  TreeTotals totals;
  totals.files = 100;
  totals.bytes = 100u << 20;

  ProgressView view = RunningProgress(progress, 2.0, nullptr, "/src/a.bin");
  EXPECT_EQ(view.permille, -1);
  EXPECT_EQ(view.text.toStdString(), "40 files, 25.0 MiB, 12.5 MiB/s, 2.0 s");
  EXPECT_EQ(view.file.toStdString(), "; /src/a.bin");

  view = RunningProgress(progress, 2.0, &totals, "/src/a.bin");
  EXPECT_EQ(view.permille, 250);  // by bytes, not by files
  EXPECT_EQ(view.text.toStdString(), "40 files, 25.0 MiB, 12.5 MiB/s, 2.0 s; about 6 s left");

  // Under a second, or under 1% done: no time left yet. A tree that grew
  // while it was imported stays below 100% until the run ends.
  EXPECT_EQ(RunningProgress(progress, 0.5, &totals, "").text.toStdString(),
            "40 files, 25.0 MiB, 50.0 MiB/s, 0.5 s");
  EXPECT_EQ(RunningProgress(progress, 0.5, &totals, "").file.toStdString(), "");
  progress.bytes = 200u << 20;
  EXPECT_EQ(RunningProgress(progress, 3.0, &totals, "").permille, 999);
  // A tree of empty files counts by files.
  totals.bytes = 0;
  progress.bytes = 0;
  EXPECT_EQ(RunningProgress(progress, 3.0, &totals, "").permille, 400);

  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0.2, "about 0 s left"}, {59.4, "about 59 s left"}, {61, "about 1 min left"},
               {3599, "about 1 h 0 min left"}, {7500, "about 2 h 5 min left"}};
  for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.seconds).toStdString(), c.text) << c.seconds;
}

}  // namespace
}  // namespace blobloader
