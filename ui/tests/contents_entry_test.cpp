// The way from the dialog to the Contents window: after a run, the dialog
// opens the contents of its database.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QBuffer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QListWidget>
#include <QTableView>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "testing/db_writer.h"
#include "ui/blobloader_dlg.h"
#include "ui/contents_model.h"
#include "ui/contents_preview.h"
#include "ui/contents_window.h"
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace {

using testing::PumpUntil;
using testing::TempTree;

TEST(ContentsEntryTest, AfterARunTheDialogOpensTheContentsOfItsDatabase) {
  TempTree temp;
  temp.WriteFile("src/a.txt", "alpha");
  temp.WriteFile("src/sub/b.bin", "bb");
  const std::string db = temp.Path("out.sqlite3");
  CBlobloaderDlg dialog;
  dialog.SetPaths(QString::fromStdString(temp.Path("src")), QString::fromStdString(db));
  testing::Control<QPushButton>(&dialog, "IDC_GO")->click();
  ASSERT_TRUE(PumpUntil([&]() {
    return testing::StatusLine(&dialog).find("Ctrl+I") != std::string::npos;
  }));
  QAction* contents = dialog.findChild<QAction*>(QStringLiteral("contentsAction"));
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(contents->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
  EXPECT_TRUE(dialog.actions().contains(contents));  // also the context menu
  contents->trigger();
  // The window is found as a child of the dialog, which is also how its end is noticed below.
  CContentsWindow* window = dialog.findChild<CContentsWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  std::set<std::string> names;
  for (int row = 0; row < window->model()->rowCount(); ++row) {
    names.insert(window->model()->NameAt(row));
  }
  // Rows carry the full path of each file, not the path relative to src. A set is compared, so the
  // order of the import does not matter.
  EXPECT_EQ(names, (std::set<std::string>{temp.Path("src/a.txt"), temp.Path("src/sub/b.bin")}));
  window->close();
  // Closing must destroy the window, not merely hide it. The deletion may wait for the event loop,
  // so events are pumped until the child is gone.
  ASSERT_TRUE(PumpUntil([&]() { return dialog.findChild<CContentsWindow*>() == nullptr; }));
}

}  // namespace
}  // namespace blobloader
