// The anchor layout kit on a plain window: least sizes, panels by id and
// name, and the minimum that keeps every control inside and apart.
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

TEST(AnchorResizer, KeepsControlsAtLeastTenByTenAndFindsPanelsByIdAndName) {
  QWidget window;
  window.resize(200, 100);
  window.show();
  QWidget* child = new QWidget(&window);
  child->setProperty(kControlIdProperty, 42);
  child->setGeometry(20, 10, 160, 80);
  CAnchorResizer resizer;
  ASSERT_TRUE(resizer.HookWindow(&window));
  EXPECT_FALSE(resizer.HookWindow(&window));
  EXPECT_FALSE(resizer.SetControlAnchor(43, kAnchorLeft | kAnchorTop));
  ASSERT_TRUE(resizer.SetControlAnchor(42, kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom));
  EXPECT_TRUE(resizer.SetPanelMinimumSize("_ROOT", QSize(30, 25)));
  EXPECT_FALSE(resizer.SetPanelMinimumSize("_grip", QSize(1, 1)));
  EXPECT_EQ(window.minimumSize(), QSize(30, 25));

  window.resize(30, 25);  // would leave the child -10 x -55
  EXPECT_EQ(child->geometry(), QRect(20, 10, 10, 10));
  ASSERT_TRUE(resizer.SetPanelMinimumSize("42", QSize(15, 12)));
  resizer.LayoutNow();
  EXPECT_EQ(child->geometry(), QRect(20, 10, 15, 12));
  window.resize(300, 150);
  EXPECT_EQ(child->geometry(), QRect(20, 10, 260, 130));
}

TEST(AnchorResizer, TheMinimumKeepsEveryControlsLeastSizeInsideAndApart) {
  QWidget window;
  window.resize(300, 200);
  const struct {
    int id;
    QRect at;
    unsigned anchor;
    QSize least;
  } controls[] = {
      // Stretches both ways; needs 100 x 60 of its 260 x 120.
      {1, QRect(20, 10, 260, 120), kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom,
       QSize(100, 60)},
      // Fixed at the bottom left, 90 wide; a button follows the bottom right
      // corner 10 px to its right: the button may not run into it.
      {2, QRect(20, 150, 90, 30), kAnchorLeft | kAnchorBottom, QSize(10, 10)},
      {3, QRect(120, 150, 60, 30), kAnchorRight | kAnchorBottom, QSize(10, 10)},
  };
  for (const auto& c : controls) {
    QWidget* child = new QWidget(&window);
    child->setProperty(kControlIdProperty, c.id);
    child->setGeometry(c.at);
  }
  CAnchorResizer resizer;
  ASSERT_TRUE(resizer.HookWindow(&window));
  for (const auto& c : controls) {
    ASSERT_TRUE(resizer.SetControlAnchor(c.id, c.anchor));
    ASSERT_TRUE(resizer.SetPanelMinimumSize(std::to_string(c.id), c.least));
  }
  // Width: the button's left edge must stay right of 110 (20 + 90): it is
  // at 120 with a client of 300, so the client needs 290. The stretching
  // control alone would need 300 - 260 + 100 = 140. Height: 200 - 120 + 60.
  EXPECT_EQ(resizer.MinimumClientSize(), QSize(290, 140));
}

}  // namespace
}  // namespace blobloader
