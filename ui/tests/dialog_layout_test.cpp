// The dialog without an import: start state, template places, the anchor
// layout, the minimum size and grip, Tab order, the closing keys, the log
// pane's writing rules and the browsers.
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/anchor_resizer.h"
#include "ui/blobloader_dlg.h"
#include "ui/browse.h"
#include "ui/dialog_template.h"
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
            "Path to import.  *ex: C:\\ProjectGutenberg\\XmlRdl\\");
  EXPECT_EQ(Control<QLabel>(&dialog, "IDC_LABEL_DB_PATH")->text().toStdString(),
            "Path to sqlite3 database file.  *ex: C:\\ProjectGutenberg\\ImportDb.sqlite3");
  EXPECT_TRUE(Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH")->text().isEmpty());
  EXPECT_TRUE(Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH")->text().isEmpty());
  EXPECT_EQ(LogText(&dialog), "");

  const struct {
    const char* name;
    const char* text;
  } buttons[] = {{"IDC_BROWSE_IMPORT", "..."}, {"IDC_BROWSE_DB", "..."}, {"IDC_GO", "go"},
                 {"IDC_STOP", "stop"}};
  for (const auto& expected : buttons) {
    QPushButton* button = Control<QPushButton>(&dialog, expected.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), expected.text) << expected.name;
    EXPECT_FALSE(button->isDefault()) << expected.name;
    EXPECT_FALSE(button->autoDefault()) << expected.name;
    EXPECT_TRUE(button->isEnabled()) << expected.name;
  }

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
  EXPECT_EQ(dialog.size(), QSize(562, 296));  // 321 x 169 dialog units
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
      {"IDC_GO", QRect(369, 259, 88, 25)},
      {"IDC_EDIT_LOG", QRect(12, 170, 537, 81)},
      {"IDC_STOP", QRect(462, 259, 88, 25)},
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
    {"IDC_EDIT_LOG", true, false, true, false},
    {"IDC_GO", false, true, false, true},
    {"IDC_STOP", false, true, false, true},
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

TEST(DialogLayout, ClientAreaNeverBelowTheMinimumAndTheGripFollowsTheCorner) {
  CBlobloaderDlg dialog;
  dialog.show();
  EXPECT_EQ(dialog.minimumSize(), QSize(400, 210));
  dialog.resize(120, 90);
  testing::PumpFor(20);
  EXPECT_EQ(dialog.size(), QSize(400, 210));

  QSizeGrip* grip = dialog.findChild<QSizeGrip*>();
  ASSERT_NE(grip, nullptr);
  EXPECT_TRUE(grip->isVisible());
  const int square = dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &dialog);
  for (const QSize size : {QSize(400, 210), QSize(900, 700), QSize(650, 333)}) {
    dialog.resize(size);
    testing::PumpFor(20);
    EXPECT_EQ(grip->geometry(), QRect(size.width() - square, size.height() - square, square, square));
  }
  // Maximising lays the controls out for the larger size as well.
  dialog.resize(650, 333);
  testing::PumpFor(20);
  QWidget* stop = Control<QWidget>(&dialog, "IDC_STOP");
  QWidget* log = Control<QWidget>(&dialog, "IDC_EDIT_LOG");
  const int rightGap = dialog.width() - (stop->x() + stop->width());
  const int bottomGap = dialog.height() - (log->y() + log->height());
  dialog.showMaximized();
  ASSERT_TRUE(testing::PumpUntil([&dialog]() { return dialog.width() > 650; }, 5000));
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

TEST(DialogKeys, TabVisitsTheTabStopsInTemplateOrder) {
  CBlobloaderDlg dialog;
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  Control<QWidget>(&dialog, "IDC_EDIT_IMPORT_PATH")->setFocus(Qt::OtherFocusReason);
  std::vector<std::string> visited;
  for (int i = 0; i < 7; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"IDC_BROWSE_IMPORT", "IDC_EDIT_DB_PATH",
                                               "IDC_BROWSE_DB", "IDC_GO", "IDC_EDIT_LOG",
                                               "IDC_STOP", "IDC_EDIT_IMPORT_PATH"}));
}

TEST(DialogKeys, EscapeAndEnterInAPathFieldCloseTheDialogWithoutClickingGo) {
  const struct {
    const char* field;
    Qt::Key key;
    int result;
  } cases[] = {
      {"IDC_EDIT_IMPORT_PATH", Qt::Key_Return, QDialog::Accepted},
      {"IDC_EDIT_DB_PATH", Qt::Key_Enter, QDialog::Accepted},
      {"IDC_EDIT_IMPORT_PATH", Qt::Key_Escape, QDialog::Rejected},
  };
  for (const auto& c : cases) {
    CBlobloaderDlg dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* field = Control<QWidget>(&dialog, c.field);
    field->setFocus(Qt::OtherFocusReason);
    dialog.setResult(-1);
    QTest::keyClick(field, c.key);
    EXPECT_FALSE(dialog.isVisible()) << c.field << " key " << c.key;
    EXPECT_EQ(dialog.result(), c.result) << c.field << " key " << c.key;
    EXPECT_EQ(LogText(&dialog), "") << "a button was clicked";
    EXPECT_FALSE(dialog.Session().CurrentJob());
  }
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

TEST(DialogCommands, StopWithoutARunOnlyAppendsTheCancelText) {
  CBlobloaderDlg dialog;
  Control<QPushButton>(&dialog, "IDC_STOP")->click();
  EXPECT_EQ(LogText(&dialog), "Import process cancelled by user \n");
  Control<QPushButton>(&dialog, "IDC_STOP")->click();
  EXPECT_EQ(LogText(&dialog),
            "Import process cancelled by user \nImport process cancelled by user \n");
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

// Runs action on the file dialog as soon as it is the modal widget.
void OnFileDialog(const std::function<void(QFileDialog*)>& action) {
  QTimer* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action]() {
    QFileDialog* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (fileDialog == nullptr || !fileDialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    action(fileDialog);
  });
  timer->start();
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

}  // namespace
}  // namespace blobloader
