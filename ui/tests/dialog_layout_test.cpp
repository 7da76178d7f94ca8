// The dialog without an import: start state, template places, the anchor
// layout, the minimum size and grip, Tab order, the keys, the enabled sets
// of an idle dialog and the log pane's writing rules.
#include <chrono>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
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
#include "ui/elided_label.h"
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
  EXPECT_EQ(dialog.size(), QSize(562, 371));  // 321 x 212 dialog units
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
      {"IDC_LABEL_EXCLUDE", QRect(12, 165, 315, 14)},
      {"IDC_EDIT_EXCLUDE", QRect(12, 180, 537, 25)},
      {"IDC_GO", QRect(369, 305, 88, 25)},
      {"IDC_EDIT_LOG", QRect(12, 215, 537, 81)},
      {"IDC_STOP", QRect(462, 305, 88, 25)},
      {"IDC_PROGRESS", QRect(12, 305, 247, 25)},
      {"IDC_STATUS_TEXT", QRect(12, 334, 537, 25)},
      {"IDC_SHOW_CONTENTS", QRect(264, 305, 100, 25)},
      {"IDC_CHECK_METADATA", QRect(333, 163, 217, 16)},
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
    {"IDC_PROGRESS", true, false, false, true},
    {"IDC_STATUS_TEXT", true, false, false, true},
    {"IDC_SHOW_CONTENTS", false, true, false, true},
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
    QCheckBox* box = Control<QCheckBox>(&dialog, "IDC_CHECK_METADATA");
    EXPECT_GE(box->width(), box->sizeHint().width());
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
                                               "IDC_EDIT_LOG", "IDC_CHECK_METADATA"}));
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
    if (c.staysOpen) {
      EXPECT_EQ(testing::StatusLine(&dialog), "Not started: both paths are needed");
    }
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

// At the default size the status line shows a run's figures and its time
// left whole; only the file's path is shortened.
TEST(DialogLayout, TheStatusLineShowsTheFiguresWholeAtTheDefaultSize) {
  CBlobloaderDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  CElidedLabel* status = Control<CElidedLabel>(&dialog, "IDC_STATUS_TEXT");
  const QString figures =
      QStringLiteral("123456 files, 1023.9 MiB, 512.3 MiB/s, 1234.5 s; about 59 min left");
  const QString file = QStringLiteral(
      "; /usr/share/doc/some-package-with-a-long-name/examples/deeply/nested/folder/file.txt");
  status->SetFullText(figures, file);
  EXPECT_TRUE(status->text().startsWith(figures + QStringLiteral("; "))) << status->text().toStdString();
  EXPECT_TRUE(status->text().endsWith(QStringLiteral("file.txt"))) << status->text().toStdString();
}

// Ctrl+I says why it shows nothing when there is no database to show.
TEST(DialogKeys, CtrlIWithoutADatabaseSaysWhy) {
  CBlobloaderDlg dialog;
  dialog.show();
  dialog.findChild<QAction*>(QStringLiteral("contentsAction"))->trigger();
  EXPECT_EQ(testing::StatusLine(&dialog), "Contents: the database field is empty");
}

}  // namespace
}  // namespace blobloader
