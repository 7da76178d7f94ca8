// The dialog without an import: start state, template places, the anchor
// layout, the minimum size and grip, Tab order, the keys, the enabled sets
// of an idle dialog, the log pane's writing rules, the browsers, path
// resolution, dropped paths, the command line, the remembered fields and the
// leave-out field's text and marks.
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

TEST(DialogStart, ShowsTheTextsWithEmptyFieldsAndStartsNoThread) {
  {
    // Showing the first window makes Qt (and a sanitizer) start helper
    // threads of their own; count only what the dialog under test adds.
    CBlobloaderDlg warmUp;
    warmUp.show();
    testing::PumpFor(50);
  }
  const int threadsBefore = testing::CountUnnamedThreads();
  CBlobloaderDlg dialog;
  dialog.show();
  testing::PumpFor(50);

  EXPECT_EQ(dialog.windowTitle().toStdString(), "Blobloader");
  EXPECT_EQ(Control<QPlainTextEdit>(&dialog, "IDC_EDIT_HELP")->toPlainText().toStdString(),
            "set the path to import, then set the path to the sqlite3 database file  \n"
            "all files in the selected directory and \n"
            "all files in all sub-directory will be imported into the SQLite database");
  EXPECT_EQ(Control<QLabel>(&dialog, "IDC_LABEL_IMPORT_PATH")->text().toStdString(),
            "Path to import.  *ex: /home/me/ProjectGutenberg/XmlRdl/");
  EXPECT_EQ(Control<QLabel>(&dialog, "IDC_LABEL_DB_PATH")->text().toStdString(),
            "Path to sqlite3 database file.  *ex: /home/me/ProjectGutenberg/ImportDb.sqlite3");
  EXPECT_TRUE(Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH")->text().isEmpty());
  EXPECT_TRUE(Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->text().isEmpty());
  EXPECT_EQ(Control<QLabel>(&dialog, "IDC_LABEL_EXCLUDE")->text().toStdString(),
            "Leave out (optional).  *ex: .git;*.o;build/");
  QLineEdit* exclude = Control<QLineEdit>(&dialog, "IDC_EDIT_EXCLUDE");
  EXPECT_TRUE(exclude->text().isEmpty());
  EXPECT_TRUE(exclude->isEnabled());
  EXPECT_EQ(exclude->placeholderText().toStdString(), "nothing: every file is imported");
  EXPECT_NE(exclude->toolTip().indexOf(QStringLiteral("separated by \";\"")), -1)
      << exclude->toolTip().toStdString();
  EXPECT_EQ(exclude->accessibleName().toStdString(), "Files and folders to leave out");
  EXPECT_EQ(LogText(&dialog), "");

  // "go" is the default button; with empty fields it waits, and "stop" has
  // nothing to stop.
  const struct {
    const char* name;
    const char* text;
    bool isDefault;
    bool enabled;
  } buttons[] = {{"IDC_BROWSE_IMPORT", "...", false, true},
                 {"IDC_BROWSE_DB", "...", false, true},
                 {"IDC_GO", "go", true, false},
                 {"IDC_STOP", "stop", false, false}};
  for (const auto& expected : buttons) {
    QPushButton* button = Control<QPushButton>(&dialog, expected.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), expected.text) << expected.name;
    EXPECT_EQ(button->isDefault(), expected.isDefault) << expected.name;
    EXPECT_EQ(button->isEnabled(), expected.enabled) << expected.name;
  }
  EXPECT_EQ(testing::StatusLine(&dialog), "");
  EXPECT_EQ(Control<QProgressBar>(&dialog, "IDC_PROGRESS")->value(), 0);

  QPlainTextEdit* log = Control<QPlainTextEdit>(&dialog, "IDC_EDIT_LOG");
  EXPECT_TRUE(log->isReadOnly());
  EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Control<QPlainTextEdit>(&dialog, "IDC_EDIT_HELP")->focusPolicy() & Qt::TabFocus, 0);

  EXPECT_FALSE(dialog.Session().IsRunning());
  EXPECT_FALSE(dialog.Session().CurrentJob());
  EXPECT_EQ(testing::CountUnnamedThreads(), threadsBefore);
}

TEST(DialogUnits, ConvertWithTheFontsBaseUnitsAndRoundHalvesAway) {
  const struct {
    int a, b, c, expected;
  } cases[] = {
      {7, 6, 4, 11},     // 10.5 rounds up
      {7, 13, 8, 11},    // 11.375
      {254, 7, 4, 445},  // 444.5
      {-7, 6, 4, -11},   // halves away from zero on the negative side too
      {5, 3, 0, -1},     // division by zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
  }
  EXPECT_EQ(DialogUnitsToPixels(QRect(7, 51, 254, 14), DialogBaseUnits{6, 13}),
            QRect(11, 83, 381, 23));
}

// Sets the application font for the lifetime of the object (a dialog takes
// its base units from the font it has when it is built).
class ApplicationFont {
 public:
  explicit ApplicationFont(const QFont& font) : m_previous(QApplication::font()) {
    QApplication::setFont(font);
  }
  ~ApplicationFont() { QApplication::setFont(m_previous); }
  ApplicationFont(const ApplicationFont&) = delete;
  ApplicationFont& operator=(const ApplicationFont&) = delete;

 private:
  QFont m_previous;
};

// With DejaVu Sans at 12 pixels the dialog base units are 7 x 14 (the
// letters' average advance and the font height), so the template's dialog
// units map to these pixels: x * 7 / 4 and y * 14 / 8, halves rounded up.
TEST(DialogLayout, ControlsStartWhereTheTemplatePutsThem) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  const ApplicationFont fixed(font);
  ASSERT_EQ(QFontInfo(QApplication::font()).family().toStdString(), "DejaVu Sans")
      << "the expected pixels hold for DejaVu Sans (Debian: fonts-dejavu-core)";
  CBlobloaderDlg dialog;
  dialog.show();
  EXPECT_EQ(dialog.size(), QSize(562, 341));  // 321 x 195 dialog units
  const struct {
    const char* name;
    QRect pixels;
  } expected[] = {
      {"IDC_EDIT_HELP", QRect(12, 12, 537, 58)},
      {"IDC_EDIT_IMPORT_PATH", QRect(12, 89, 445, 25)},
      {"IDC_BROWSE_IMPORT", QRect(462, 89, 88, 25)},
      {"IDC_EDIT_DB_PATH", QRect(12, 135, 445, 25)},
      {"IDC_BROWSE_DB", QRect(462, 135, 88, 25)},
      {"IDC_LABEL_IMPORT_PATH", QRect(12, 72, 537, 14)},
      {"IDC_LABEL_DB_PATH", QRect(12, 119, 537, 14)},
      {"IDC_LABEL_EXCLUDE", QRect(12, 165, 537, 14)},
      {"IDC_EDIT_EXCLUDE", QRect(12, 180, 537, 25)},
      {"IDC_GO", QRect(369, 305, 88, 25)},
      {"IDC_EDIT_LOG", QRect(12, 215, 537, 81)},
      {"IDC_STOP", QRect(462, 305, 88, 25)},
      {"IDC_PROGRESS", QRect(12, 305, 70, 25)},
      {"IDC_STATUS_TEXT", QRect(88, 305, 277, 25)},
  };
  ASSERT_EQ(kMainDialogControlCount, sizeof expected / sizeof expected[0]);
  for (const auto& e : expected) {
    QWidget* widget = Control<QWidget>(&dialog, e.name);
    ASSERT_NE(widget, nullptr) << e.name;
    EXPECT_EQ(widget->geometry(), e.pixels) << e.name;
  }
}

// How each control follows the client area: by the anchor table.
struct FollowCase {
  const char* name;
  bool stretchesWide;  // left and right anchored
  bool movesRight;     // right anchored only
  bool stretchesTall;  // top and bottom anchored
  bool movesDown;      // bottom anchored only
};
const FollowCase kFollowCases[] = {
    {"IDC_EDIT_HELP", true, false, false, false},
    {"IDC_LABEL_IMPORT_PATH", true, false, false, false},
    {"IDC_EDIT_IMPORT_PATH", true, false, false, false},
    {"IDC_BROWSE_IMPORT", false, true, false, false},
    {"IDC_LABEL_DB_PATH", true, false, false, false},
    {"IDC_EDIT_DB_PATH", true, false, false, false},
    {"IDC_BROWSE_DB", false, true, false, false},
    {"IDC_LABEL_EXCLUDE", true, false, false, false},
    {"IDC_EDIT_EXCLUDE", true, false, false, false},
    {"IDC_EDIT_LOG", true, false, true, false},
    {"IDC_GO", false, true, false, true},
    {"IDC_STOP", false, true, false, true},
    {"IDC_PROGRESS", false, false, false, true},
    {"IDC_STATUS_TEXT", true, false, false, true},
};

TEST(DialogLayout, WideningAndHeighteningMoveAndStretchByTheAnchors) {
  CBlobloaderDlg dialog;
  dialog.show();
  const QSize start = dialog.size();
  std::vector<QRect> before;
  for (const FollowCase& c : kFollowCases) before.push_back(Control<QWidget>(&dialog, c.name)->geometry());

  const struct {
    int dw, dh;
  } steps[] = {{100, 0}, {100, 80}, {37, 251}};
  for (const auto& step : steps) {
    dialog.resize(start.width() + step.dw, start.height() + step.dh);
    testing::PumpFor(20);
    ASSERT_EQ(dialog.size(), QSize(start.width() + step.dw, start.height() + step.dh));
    for (std::size_t i = 0; i < before.size(); ++i) {
      const FollowCase& c = kFollowCases[i];
      const QRect& b = before[i];
      const QRect expected(b.x() + (c.movesRight ? step.dw : 0), b.y() + (c.movesDown ? step.dh : 0),
                           b.width() + (c.stretchesWide ? step.dw : 0),
                           b.height() + (c.stretchesTall ? step.dh : 0));
      EXPECT_EQ(Control<QWidget>(&dialog, c.name)->geometry(), expected)
          << c.name << " after +" << step.dw << " x +" << step.dh;
    }
  }
  // Back to the start size: every control back at its template place.
  dialog.resize(start);
  testing::PumpFor(20);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(Control<QWidget>(&dialog, kFollowCases[i].name)->geometry(), before[i]);
  }
}

// True when the two widgets' rectangles have a pixel in common.
bool Overlaps(const QWidget* a, const QWidget* b) { return a->geometry().intersects(b->geometry()); }

TEST(DialogLayout, AtTheMinimumTheLogShowsThreeLinesAndNothingIsCutOrOverlaps) {
  CBlobloaderDlg dialog;
  dialog.show();
  // Asked for less than the minimum (400 x 210 is far too small for the
  // controls), the dialog stays at the minimum the controls need.
  dialog.resize(400, 210);
  testing::PumpFor(20);
  const QSize least = dialog.minimumSize();
  EXPECT_EQ(dialog.size(), least);
  EXPECT_GT(least.width(), 400);
  EXPECT_GT(least.height(), 210);
  for (const QSize size : {least, QSize(least.width(), least.height() + 200),
                           QSize(least.width() + 300, least.height())}) {
    SCOPED_TRACE(size.width());
    dialog.resize(size);
    testing::PumpFor(20);
    ASSERT_EQ(dialog.size(), size);

    QPlainTextEdit* log = Control<QPlainTextEdit>(&dialog, "IDC_EDIT_LOG");
    const int margin = static_cast<int>(log->document()->documentMargin());
    EXPECT_GE(log->viewport()->height(), margin + 3 * log->fontMetrics().lineSpacing());
    for (const char* name : {"IDC_LABEL_IMPORT_PATH", "IDC_LABEL_DB_PATH", "IDC_LABEL_EXCLUDE"}) {
      QLabel* label = Control<QLabel>(&dialog, name);
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
    }
    QPlainTextEdit* help = Control<QPlainTextEdit>(&dialog, "IDC_EDIT_HELP");
    for (const QString& line : help->toPlainText().split(QLatin1Char('\n'))) {
      EXPECT_GE(help->viewport()->width(), help->fontMetrics().horizontalAdvance(line) + 2 * margin)
          << line.toStdString();
    }
    for (std::size_t i = 0; i < kMainDialogControlCount; ++i) {
      QWidget* a = Control<QWidget>(&dialog, kMainDialogControls[i].name);
      EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(a->geometry())) << kMainDialogControls[i].name;
      for (std::size_t j = i + 1; j < kMainDialogControlCount; ++j) {
        QWidget* b = Control<QWidget>(&dialog, kMainDialogControls[j].name);
        EXPECT_FALSE(Overlaps(a, b)) << a->objectName().toStdString() << " and "
                                     << b->objectName().toStdString();
      }
    }
  }
}

TEST(DialogLayout, TheGripFollowsTheCornerAndMaximisingLaysOut) {
  CBlobloaderDlg dialog;
  dialog.show();
  const QSize least = dialog.minimumSize();
  QSizeGrip* grip = dialog.findChild<QSizeGrip*>();
  ASSERT_NE(grip, nullptr);
  EXPECT_TRUE(grip->isVisible());
  const int square = dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &dialog);
  for (const QSize size : {least, QSize(900, 700), least + QSize(43, 52)}) {
    dialog.resize(size);
    testing::PumpFor(20);
    EXPECT_EQ(grip->geometry(), QRect(size.width() - square, size.height() - square, square, square));
  }
  // Maximising lays the controls out for the larger size as well.
  dialog.resize(least + QSize(43, 52));
  testing::PumpFor(20);
  QWidget* stop = Control<QWidget>(&dialog, "IDC_STOP");
  QWidget* log = Control<QWidget>(&dialog, "IDC_EDIT_LOG");
  const int rightGap = dialog.width() - (stop->x() + stop->width());
  const int bottomGap = dialog.height() - (log->y() + log->height());
  const int before = dialog.width();
  dialog.showMaximized();
  ASSERT_TRUE(testing::PumpUntil([&dialog, before]() { return dialog.width() > before; }, 5000));
  EXPECT_EQ(dialog.width() - (stop->x() + stop->width()), rightGap);
  EXPECT_EQ(dialog.height() - (log->y() + log->height()), bottomGap);
}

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

TEST(DialogKeys, TabVisitsTheTabStopsInTemplateOrder) {
  CBlobloaderDlg dialog;
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // With both paths typed "go" takes part; "stop" is disabled while idle
  // and is passed over.
  dialog.SetPaths(QStringLiteral("/in"), QStringLiteral("/out.sqlite3"));
  Control<QWidget>(&dialog, "IDC_EDIT_IMPORT_PATH")->setFocus(Qt::OtherFocusReason);
  std::vector<std::string> visited;
  for (int i = 0; i < 7; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"IDC_BROWSE_IMPORT", "IDC_EDIT_DB_PATH",
                                               "IDC_BROWSE_DB", "IDC_EDIT_EXCLUDE", "IDC_GO",
                                               "IDC_EDIT_LOG", "IDC_EDIT_IMPORT_PATH"}));
}

TEST(DialogKeys, EnterInAPathFieldKeepsTheDialogAndEscapeClosesIt) {
  // Enter with a field still empty: "go" is disabled, nothing happens and
  // the typed path stays. (Enter with both paths starts the import: see the
  // import tests.) Escape closes an idle dialog without a question.
  const struct {
    const char* field;
    Qt::Key key;
    bool staysOpen;
  } cases[] = {
      {"IDC_EDIT_IMPORT_PATH", Qt::Key_Return, true},
      {"IDC_EDIT_IMPORT_PATH", Qt::Key_Enter, true},
      {"IDC_EDIT_IMPORT_PATH", Qt::Key_Escape, false},
  };
  for (const auto& c : cases) {
    CBlobloaderDlg dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* field = Control<QLineEdit>(&dialog, c.field);
    field->setText(QStringLiteral("/typed/path"));
    field->setFocus(Qt::OtherFocusReason);
    dialog.setResult(-1);
    QTest::keyClick(field, c.key);
    EXPECT_EQ(dialog.isVisible(), c.staysOpen) << c.field << " key " << c.key;
    if (!c.staysOpen) {
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(field->text().toStdString(), "/typed/path");
    EXPECT_EQ(LogText(&dialog), "") << "a button was clicked";
    EXPECT_FALSE(dialog.Session().CurrentJob());
  }
}

TEST(DialogCommands, GoWaitsForBothPaths) {
  const struct {
    const char* source;
    const char* database;
    bool goEnabled;
  } cases[] = {
      {"", "", false}, {"/in", "", false}, {"", "/out.sqlite3", false}, {"/in", "/out.sqlite3", true},
      {" ", "out.sqlite3", true},  // not empty: the import judges it
  };
  CBlobloaderDlg dialog;
  for (const auto& c : cases) {
    dialog.SetPaths(QString::fromLatin1(c.source), QString::fromLatin1(c.database));
    EXPECT_EQ(Control<QPushButton>(&dialog, "IDC_GO")->isEnabled(), c.goEnabled)
        << "'" << c.source << "' '" << c.database << "'";
  }
  // Pressed anyway with an empty field (as a shortcut could), "go" does nothing.
  dialog.SetPaths(QStringLiteral("/in"), QString());
  dialog.OnBnClickedGo();
  EXPECT_EQ(LogText(&dialog), "");
  EXPECT_FALSE(dialog.Session().CurrentJob());
}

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

TEST(DialogLog, TextsContinueTheLineUntilALineBreak) {
  CBlobloaderDlg dialog;
  dialog.AppendLog("Invalid Import path.");
  dialog.OnStatus(-2);
  dialog.AppendLog("");
  dialog.AppendLog("a");
  dialog.AppendLog("b\r\nc");
  dialog.AppendLog(" \r\n\r\n");
  EXPECT_EQ(LogText(&dialog), "Invalid Import path. Error -2 \nab\nc \n\n");
}

TEST(DialogLog, StatusValuesGiveTheirLines) {
  const struct {
    int status;
    const char* line;
  } cases[] = {{0, ""}, {-1, " Complete \n"}, {7, " 7 ... \n"}, {5000, " 5000 ... \n"},
               {-3, " Error -3 \n"}, {-5, " Error -5 \n"}};
  for (const auto& c : cases) {
    CBlobloaderDlg dialog;
    dialog.OnStatus(c.status);
    EXPECT_EQ(LogText(&dialog), c.line) << c.status;
  }
}

TEST(DialogLog, TheLastLineStaysInViewAfterEveryAppend) {
  CBlobloaderDlg dialog;
  dialog.show();
  testing::PumpFor(20);
  QScrollBar* bar = Control<QPlainTextEdit>(&dialog, "IDC_EDIT_LOG")->verticalScrollBar();
  for (int i = 0; i < 300; ++i) {
    if (i == 150) bar->setValue(0);  // the user scrolled to the top
    dialog.AppendLog("line " + std::to_string(i) + " \r\n");
    ASSERT_EQ(bar->value(), bar->maximum()) << "after line " << i;
  }
  EXPECT_GT(bar->maximum(), 100);
}

TEST(DialogCommands, StopWithoutARunIsDisabledAndDoesNothing) {
  CBlobloaderDlg dialog;
  QPushButton* stop = Control<QPushButton>(&dialog, "IDC_STOP");
  EXPECT_FALSE(stop->isEnabled());
  stop->click();
  dialog.OnBnClickedStop();  // called directly, past the disabled button
  EXPECT_EQ(LogText(&dialog), "");
  EXPECT_EQ(testing::StatusLine(&dialog), "");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor was not taken away";
  EXPECT_FALSE(dialog.Session().CurrentJob());
}

TEST(Browse, PipeFiltersBecomeQtNameFilters) {
  EXPECT_EQ(NameFiltersFromPipeList(
                "SQLite 3 Databases (*.sqlite3)|*.sqlite3|Sqlite database file (*.db)|*.db||"),
            (QStringList{QStringLiteral("SQLite 3 Databases (*.sqlite3)"),
                         QStringLiteral("Sqlite database file (*.db)")}));
  EXPECT_EQ(NameFiltersFromPipeList("Text|*.txt;*.log||"),
            (QStringList{QStringLiteral("Text (*.txt *.log)")}));
  EXPECT_TRUE(NameFiltersFromPipeList("").isEmpty());
  EXPECT_TRUE(NameFiltersFromPipeList("||").isEmpty());
}

TEST(Browse, AChosenFolderGetsOneTrailingSeparator) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/data", "/data/"}, {"/", "/"}, {"/data/", "/data/"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSeparator(c.in), c.out) << c.in;
}

void OnFileDialog(const std::function<void(QFileDialog*)>& action) {
  testing::WhenModalShows<QFileDialog>(action);
}

// Types path into the file dialog's name field and presses its accept button,
// as a user would. (QFileDialog::selectFile leaves the field alone once it has
// the keyboard focus, which it gets at some moment after the dialog shows, so
// a choice made that way is lost now and then.)
void ChooseInFileDialog(QFileDialog* fileDialog, const std::string& path) {
  QLineEdit* nameField = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (nameField != nullptr) {
    nameField->setText(QString::fromStdString(path));
    static_cast<QDialog*>(fileDialog)->accept();  // QFileDialog::accept, by its public base
  }
  // A dialog that did not take the choice would wait for a user for ever.
  if (fileDialog->isVisible()) {
    ADD_FAILURE() << "the file dialog did not accept " << path;
    fileDialog->reject();
  }
}

TEST(Browse, DatabaseFileDialogSavesWithTheTwoTypesAndNoOverwriteQuestion) {
  testing::TempTree temp;
  CBlobloaderDlg dialog;
  dialog.show();
  QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH");
  field->setText(QStringLiteral("before"));

  OnFileDialog([](QFileDialog* fileDialog) { fileDialog->reject(); });
  Control<QPushButton>(&dialog, "IDC_BROWSE_DB")->click();
  EXPECT_EQ(field->text().toStdString(), "before");

  const std::string chosen = temp.Path("new.sqlite3");  // does not exist yet
  OnFileDialog([&chosen](QFileDialog* fileDialog) {
    EXPECT_EQ(fileDialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(fileDialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(fileDialog->nameFilters(),
              (QStringList{QStringLiteral("SQLite 3 Databases (*.sqlite3)"),
                           QStringLiteral("Sqlite database file (*.db)")}));
    EXPECT_EQ(fileDialog->selectedNameFilter(), QStringLiteral("SQLite 3 Databases (*.sqlite3)"));
    ChooseInFileDialog(fileDialog, chosen);
  });
  Control<QPushButton>(&dialog, "IDC_BROWSE_DB")->click();
  EXPECT_EQ(field->text().toStdString(), chosen);

  // An existing file is accepted as well, without a question.
  temp.WriteFile("old.db", "x");
  OnFileDialog([&temp](QFileDialog* fileDialog) {
    fileDialog->selectNameFilter(QStringLiteral("Sqlite database file (*.db)"));
    ChooseInFileDialog(fileDialog, temp.Path("old.db"));
  });
  Control<QPushButton>(&dialog, "IDC_BROWSE_DB")->click();
  EXPECT_EQ(field->text().toStdString(), temp.Path("old.db"));
}

TEST(Browse, FolderChooserPutsTheFolderWithASeparatorOrLeavesTheField) {
  testing::TempTree temp;
  temp.MakeDir("source");
  CBlobloaderDlg dialog;
  dialog.show();
  QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH");
  field->setText(QStringLiteral("before"));

  OnFileDialog([](QFileDialog* fileDialog) {
    EXPECT_EQ(fileDialog->windowTitle().toStdString(), "Browse...");
    EXPECT_EQ(fileDialog->parentWidget(), nullptr);
    fileDialog->reject();
  });
  Control<QPushButton>(&dialog, "IDC_BROWSE_IMPORT")->click();
  EXPECT_EQ(field->text().toStdString(), "before");

  OnFileDialog([&temp](QFileDialog* fileDialog) {
    ChooseInFileDialog(fileDialog, temp.Path("source"));
  });
  Control<QPushButton>(&dialog, "IDC_BROWSE_IMPORT")->click();
  EXPECT_EQ(field->text().toStdString(), temp.Path("source") + "/");
}

TEST(PathField, TypedPathsCountFromTheHomeFolder) {
  const struct {
    const char* typed;
    const char* resolved;
  } cases[] = {
      {"", ""},
      {"~", "/home/me"},
      {"~/", "/home/me/"},
      {"~/books/", "/home/me/books/"},
      {"out.sqlite3", "/home/me/out.sqlite3"},
      {"data/in", "/home/me/data/in"},
      {"./in/../x", "/home/me/./in/../x"},  // no resolving of "." and ".."
      {" lead", "/home/me/ lead"},           // no trimming
      {"/abs/path/", "/abs/path/"},
      {"~other/x", "/home/me/~other/x"},     // only the user's own "~"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveTypedPath(QString::fromLatin1(c.typed), QStringLiteral("/home/me")).toStdString(),
              c.resolved)
        << "'" << c.typed << "'";
  }
  EXPECT_EQ(ResolveTypedPath(QStringLiteral("x"), QStringLiteral("/")).toStdString(), "/x");
}

// Drops data on widget as a file manager's drag would end.
bool DropOn(QWidget* widget, QMimeData* data) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);
  return drop.isAccepted();
}

TEST(PathField, ADroppedFolderOrFileFillsTheField) {
  testing::TempTree temp;
  temp.MakeDir("books");
  temp.WriteFile("old.sqlite3", "");
  CBlobloaderDlg dialog;
  dialog.show();
  QLineEdit* source = Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH");
  QLineEdit* db = Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH");
  source->setText(QStringLiteral("typed before"));

  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(temp.Path("books")))});
  EXPECT_TRUE(DropOn(source, &folder));
  EXPECT_EQ(source->text().toStdString(), temp.Path("books") + "/");

  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QString::fromStdString(temp.Path("old.sqlite3"))),
                QUrl::fromLocalFile(QStringLiteral("/second/is/ignored"))});
  EXPECT_TRUE(DropOn(db, &file));
  EXPECT_EQ(db->text().toStdString(), temp.Path("old.sqlite3"));

  // Something that is no local file is not taken as a path.
  QMimeData remote;
  remote.setUrls({QUrl(QStringLiteral("https://example.org/x"))});
  EXPECT_EQ(DroppedPath(&remote), QString());
  EXPECT_EQ(DroppedPath(nullptr), QString());
}

TEST(CommandLine, PathsHelpVersionAndUsageErrors) {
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
    std::vector<const char*> argv{"blobloader"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const DialogCommandLine line =
        ParseDialogCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    for (const char* arg : c.args) shown += std::string(" ") + arg;
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.source, c.source) << shown;
    EXPECT_EQ(line.database, c.database) << shown;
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
    const int status = testing::RunToEnd(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
         BLOBLOADER_DIALOG_PATH, c.option},
        &out, &err, std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << c.option << ": " << err;
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
  }
  std::string out, err;
  EXPECT_EQ(testing::RunToEnd({"env", "QT_QPA_PLATFORM=offscreen", BLOBLOADER_DIALOG_PATH, "a",
                               "b", "c"},
                              &out, &err, std::chrono::seconds(30)),
            2);
  // (Qt may warn about the environment first.)
  EXPECT_NE(err.find("blobloader: more than two paths given\n" + DialogUsageLine()),
            std::string::npos)
      << err;
}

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

TEST(StartPaths, TheCommandLineOrElseTheLastImportFillsTheFields) {
  SaveLastPaths(DialogPaths{QStringLiteral("/data/in/"), QStringLiteral("/data/out.sqlite3"),
                            QStringLiteral(".git; *~")});
  DialogCommandLine none;
  const DialogPaths last = InitialPaths(none);
  EXPECT_EQ(last.source.toStdString(), "/data/in/");
  EXPECT_EQ(last.database.toStdString(), "/data/out.sqlite3");
  EXPECT_EQ(last.exclude.toStdString(), ".git; *~");

  // Given paths count from the working directory, as the shell sees them.
  DialogCommandLine given;
  given.source = "src/";
  given.database = "/abs/out.sqlite3";
  const DialogPaths fromLine = InitialPaths(given);
  const std::string cwd = QDir::currentPath().toStdString();
  EXPECT_EQ(fromLine.source.toStdString(), cwd + "/src/");
  EXPECT_EQ(fromLine.database.toStdString(), "/abs/out.sqlite3");
  // Paths from the command line: nothing is left out unless typed.
  EXPECT_EQ(fromLine.exclude.toStdString(), "");
  // "." and ".." go lexically: the import never stores a ".." component.
  DialogCommandLine climbing;
  climbing.source = "home/./../small/";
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
