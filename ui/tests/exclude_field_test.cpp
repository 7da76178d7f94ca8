// The leave-out field: its text split into globs, and the marks of a wrong
// text as it is typed.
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

TEST(ExcludeField, SplitsAtSemicolonsDropsBlanksAndRefusesEmptyOrSlashOnlyPatterns) {
  const struct {
    const char* text;
    std::vector<std::string> globs;
    const char* problem;  // "" for a right text
  } cases[] = {
      {"", {}, ""},
      {" \t ", {}, ""},  // blanks only: nothing left out
      {"*.o;.git", {"*.o", ".git"}, ""},
      {"  *.o ;  .git\t", {"*.o", ".git"}, ""},
      {"My Documents/*.tmp", {"My Documents/*.tmp"}, ""},  // blanks inside stay
      // A ";" escaped or in a bracket expression is no separator; a "["
      // that is never closed is an ordinary character.
      {"a[;]b;[ ]x;c\\;d", {"a[;]b", "[ ]x", "c\\;d"}, ""},
      {"[];]x;[!;]y;[[:digit:];]z", {"[];]x", "[!;]y", "[[:digit:];]z"}, ""},
      {"a[;b", {"a[", "b"}, ""},
      {"build/;/top", {"build/", "/top"}, ""},
      {"*.o;;.git", {}, "Pattern 2 of 3 is empty: remove the extra \";\""},
      {";*.o", {}, "Pattern 1 of 2 is empty: remove the extra \";\""},
      {"*.o; ", {}, "Pattern 2 of 2 is empty: remove the extra \";\""},
      {".git;/", {}, "\"/\" names no file or folder: a pattern needs more than \"/\""},
      {"//", {}, "\"//\" names no file or folder: a pattern needs more than \"/\""},
  };
  for (const auto& c : cases) {
    const ExcludeText read = ParseExcludeText(QString::fromLatin1(c.text));
    EXPECT_EQ(read.globs, c.globs) << "'" << c.text << "'";
    EXPECT_EQ(read.problem.toStdString(), c.problem) << "'" << c.text << "'";
  }
}

TEST(ExcludeField, AWrongTextIsMarkedAsTypedAndGoStartsNothing) {
  testing::TempTree temp;
  temp.WriteFile("src/a.txt", "alpha");
  CBlobloaderDlg dialog;
  dialog.show();
  QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_EXCLUDE");
  const QString help = field->toolTip();
  const QColor plain = field->palette().color(QPalette::Base);
  dialog.SetPaths(QString::fromStdString(temp.Path("src")),
                  QString::fromStdString(temp.Path("out.sqlite3")));

  dialog.SetExcludeText(QStringLiteral("*.o;;.git"));
  EXPECT_NE(field->palette().color(QPalette::Base), plain);
  EXPECT_EQ(field->toolTip().toStdString(), "Pattern 2 of 3 is empty: remove the extra \";\"");
  EXPECT_EQ(field->accessibleDescription(), field->toolTip());
  EXPECT_TRUE(Control<QPushButton>(&dialog, "IDC_GO")->isEnabled());

  // "go" says why in the status text and starts nothing.
  Control<QPushButton>(&dialog, "IDC_GO")->click();
  EXPECT_EQ(testing::StatusLine(&dialog),
            "Not started: a pattern to leave out is wrong");
  EXPECT_EQ(LogText(&dialog), "");
  EXPECT_FALSE(dialog.Session().CurrentJob());
  testing::PumpFor(50);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(temp.Path("out.sqlite3"))));

  // Mended, the mark goes and the syntax is the tooltip again.
  field->setText(QStringLiteral("*.o;.git"));
  EXPECT_EQ(field->palette().color(QPalette::Base), plain);
  EXPECT_EQ(field->toolTip(), help);
  EXPECT_EQ(field->accessibleDescription(), QString());
}

}  // namespace
}  // namespace blobloader
