// Helpers shared by the dialog tests that run real imports: starting one
// with both paths, the set of enabled controls (idle or running), waiting
// for a log line or the end of a run, and the statistics lines of a
// completed run.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_TESTS_DIALOG_RUN_H_
#define BLOBLOADER_UI_TESTS_DIALOG_RUN_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "ui/blobloader_dlg.h"
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace testing {

// How many of lines are exactly line.
inline int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Fills both paths and clicks "go"; the run starts (or is refused) as a
// user's click would have it.
inline void StartImport(CBlobloaderDlg& dialog, const std::string& source, const std::string& db) {
  dialog.SetPaths(QString::fromStdString(source), QString::fromStdString(db));
  Control<QPushButton>(&dialog, "IDC_GO")->click();
}

// Which of the fields (both paths and the leave-out field), "..." buttons,
// "go" and "stop" are enabled, as one text such as "fields browse go" (idle)
// or "stop" (running); "some fields" when only part of them are.
inline std::string EnabledSet(CBlobloaderDlg& dialog) {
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
inline constexpr char kIdle[] = "fields browse go";
inline constexpr char kRunning[] = "stop";

// Waits until the dialog is idle again with a completed run in its log
// (after a "go" whose start may wait for a look at the database file).
inline bool WaitForTheEnd(CBlobloaderDlg& dialog) {
  return testing::PumpUntil([&dialog]() {
    return EnabledSet(dialog) == kIdle && CountOf(Lines(LogText(&dialog)), " Complete ") == 1;
  });
}

// Pumps events until the log holds line at least times times; false when
// timeoutMs passed first.
inline bool WaitForLine(CBlobloaderDlg& dialog, const std::string& line, int times = 1,
                        int timeoutMs = 60000) {
  return testing::PumpUntil(
      [&]() { return CountOf(Lines(LogText(&dialog)), line) >= times; }, timeoutMs);
}

// The statistics lines of a completed run of n files, then its total and end.
inline void ExpectRunLines(const std::vector<std::string>& lines, std::size_t first, int n) {
  ASSERT_GE(lines.size(), first + 5);
  EXPECT_EQ(lines[first].rfind(std::to_string(n) + " files in ~", 0), 0u) << lines[first];
  EXPECT_EQ(lines[first + 1].front(), '~') << lines[first + 1];
  EXPECT_NE(lines[first + 1].find(" files inserted per second"), std::string::npos);
  EXPECT_NE(lines[first + 2].find(" milliseconds"), std::string::npos) << lines[first + 2];
  EXPECT_EQ(lines[first + 3], " " + std::to_string(n) + " ... ");
  EXPECT_EQ(lines[first + 4], " Complete ");
}

// Shows the dialog as the active window, for keys, with both paths filled.
// Returns false when the window did not become active.
inline bool ShowActiveWithPaths(CBlobloaderDlg& dialog, const std::string& source,
                                const std::string& db) {
  dialog.show();
  dialog.activateWindow();
  if (!QTest::qWaitForWindowActive(&dialog)) return false;
  dialog.SetPaths(QString::fromStdString(source), QString::fromStdString(db));
  return true;
}

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_UI_TESTS_DIALOG_RUN_H_
