// The dialog program's command line (paths, help, version, usage errors)
// and the fields it or the last import fills at the start.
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

// Feeds argument lists to ParseDialogCommandLine, runs the built program as a child process for
// the cases that print and end, and checks which paths InitialPaths hands to the dialog.
// DialogCommandLine links the steps: the parser fills it, InitialPaths turns its source and
// database into field texts, and SetPaths shows them. When it holds no path, the paths stored by
// SaveLastPaths are used instead, which is why the last test saves before it asks.
TEST(CommandLine, PathsHelpVersionAndUsageErrors) {
  // After "--" everything is a path, so "--help" there ends up as the database; a lone "-" is a
  // path too. Help wins over version, and both win over usage errors even when they come last: "a
  // b c -h" is help, though "a b c" alone is an error.
  const struct {
    std::vector<const char*> args;
    DialogCommandLine::Action action;
    const char* source;
    const char* database;
  } cases[] = {
      {{}, DialogCommandLine::kShowDialog, "", ""},
      {{"src"}, DialogCommandLine::kShowDialog, "src", ""},
      {{"src/", "out.sqlite3"}, DialogCommandLine::kShowDialog, "src/", "out.sqlite3"},
      {{"--", "-odd", "--help"}, DialogCommandLine::kShowDialog, "-odd", "--help"},
      {{"-"}, DialogCommandLine::kShowDialog, "-", ""},
      {{"--help"}, DialogCommandLine::kHelp, "", ""},
      {{"a", "b", "c", "-h"}, DialogCommandLine::kHelp, "", ""},
      {{"--version"}, DialogCommandLine::kVersion, "", ""},
      {{"-V", "--bogus"}, DialogCommandLine::kVersion, "", ""},
      {{"-V", "--help"}, DialogCommandLine::kHelp, "", ""},
      {{"--bogus"}, DialogCommandLine::kUsageError, "", ""},
      {{"a", "b", "c"}, DialogCommandLine::kUsageError, "", ""},
  };
  for (const auto& c : cases) {
    // The program's name takes the first place, as in main. Unlike main's argv, this array has no
    // null pointer after the last argument, so the parser must stop at the count.
    std::vector<const char*> argv{"blobloader"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const DialogCommandLine line =
        ParseDialogCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    for (const char* arg : c.args) shown += std::string(" ") + arg;
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.source, c.source) << shown;
    EXPECT_EQ(line.database, c.database) << shown;
    // An error text is present exactly when the action is kUsageError.
    EXPECT_EQ(line.error.empty(), c.action != DialogCommandLine::kUsageError) << shown;
  }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutADisplay) {
  // No display and the xcb platform: creating the application would fail,
  // so the texts must come before it.
  const struct {
    const char* option;
    const char* start;
  } cases[] = {{"--help", "Usage: blobloader [options] [SOURCE [DATABASE]]\n"},
               {"-V", "blobloader 1.0.0.1\n"}};
  for (const auto& c : cases) {
    std::string out, err;
    // env drops the display variables for the child alone; the test's own environment keeps them.
    const int status = testing::RunToEnd(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
         BLOBLOADER_DIALOG_PATH, c.option},
        &out, &err, std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << c.option << ": " << err;
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
  }
  std::string out, err;
  // Status 2 sets a usage error apart from the 0 of help and version. The offscreen platform lets
  // this run do without a display.
  EXPECT_EQ(testing::RunToEnd({"env", "QT_QPA_PLATFORM=offscreen", BLOBLOADER_DIALOG_PATH, "a",
                               "b", "c"},
                              &out, &err, std::chrono::seconds(30)),
            2);
  // (Qt may warn about the environment first.)
  EXPECT_NE(err.find("blobloader: more than two paths given\n" + DialogUsageLine()),
            std::string::npos)
      << err;
}

TEST(StartPaths, TheCommandLineOrElseTheLastImportFillsTheFields) {
  SaveLastPaths(DialogPaths{QStringLiteral("/data/in/"), QStringLiteral("/data/out.sqlite3"),
                            QStringLiteral(".git; *~")});
  // Left at its defaults, it names no path, so the saved ones are expected back, exclude patterns
  // included.
  DialogCommandLine none;
  const DialogPaths last = InitialPaths(none);
  EXPECT_EQ(last.source.toStdString(), "/data/in/");
  EXPECT_EQ(last.database.toStdString(), "/data/out.sqlite3");
  EXPECT_EQ(last.exclude.toStdString(), ".git; *~");

  // Given paths count from the working directory, as the shell sees them.
  DialogCommandLine given;
  given.source = "src/";
  given.database = "/abs/out.sqlite3";
  // The saved ".git; *~" is still stored at this point, so the empty exclude checked below shows
  // that saved values are not mixed with given paths.
  const DialogPaths fromLine = InitialPaths(given);
  const std::string cwd = QDir::currentPath().toStdString();
  // Making the path absolute must keep its trailing separator.
  EXPECT_EQ(fromLine.source.toStdString(), cwd + "/src/");
  EXPECT_EQ(fromLine.database.toStdString(), "/abs/out.sqlite3");
  // Paths from the command line: nothing is left out unless typed.
  EXPECT_EQ(fromLine.exclude.toStdString(), "");
  // "." and ".." go lexically: the import never stores a ".." component.
  DialogCommandLine climbing;
  // "." drops out and ".." cancels "home", which leaves "small/" below the working directory.
  // Neither folder has to exist, as the disk is not consulted.
  climbing.source = "home/./../small/";
  // This one climbs out of the working directory: from /work/t it becomes /work/out.sqlite3.
  climbing.database = "../out.sqlite3";
  const DialogPaths normalised = InitialPaths(climbing);
  EXPECT_EQ(normalised.source.toStdString(), cwd + "/small/");
  EXPECT_EQ(normalised.database.toStdString(),
            QDir::cleanPath(QDir::currentPath() + "/..").toStdString() + "/out.sqlite3");

  CBlobloaderDlg dialog;
  dialog.SetPaths(fromLine.source, fromLine.database);
  EXPECT_EQ(Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH")->text(), fromLine.source);
  EXPECT_EQ(Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->text(), fromLine.database);
}

}  // namespace
}  // namespace blobloader
