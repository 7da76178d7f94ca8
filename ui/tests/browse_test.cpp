// The dialog's two browsers: their filters, the trailing separator, and
// what a choice or a cancel does to the fields.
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
using testing::ChooseInFileDialog;
using testing::LogText;

// Converts pipe-separated filter strings and folder names with plain calls, then drives the real
// dialog through its browse buttons. A click runs a modal QFileDialog and returns only once that
// has closed, so each test first arms an action with OnFileDialog and then presses the button. The
// action has to accept or reject the chooser, or the click would never come back. Results are read
// from the dialog's edit fields, and paths on disk lie in a temporary tree of the test's own.
TEST(Browse, PipeFiltersBecomeQtNameFilters) {
  EXPECT_EQ(NameFiltersFromPipeList(
                "SQLite 3 Databases (*.sqlite3)|*.sqlite3|Sqlite database file (*.db)|*.db||"),
            (QStringList{QStringLiteral("SQLite 3 Databases (*.sqlite3)"),
                         QStringLiteral("Sqlite database file (*.db)")}));
  // A label that names no pattern gets one from the half after the bar, with semicolons turned
  // into spaces: "Text" and "*.txt;*.log" give "Text (*.txt *.log)". The labels above already show
  // their pattern and are kept as they are.
  EXPECT_EQ(NameFiltersFromPipeList("Text|*.txt;*.log||"),
            (QStringList{QStringLiteral("Text (*.txt *.log)")}));
  // Empty input and bare terminators give an empty list, not a list holding one empty filter.
  EXPECT_TRUE(NameFiltersFromPipeList("").isEmpty());
  EXPECT_TRUE(NameFiltersFromPipeList("||").isEmpty());
}

TEST(Browse, AChosenFolderGetsOneTrailingSeparator) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/data", "/data/"}, {"/", "/"}, {"/data/", "/data/"}, {"", ""}};
  // "/" already ends in its separator and must not become "//". The empty string stays empty,
  // since adding a separator would turn "no folder" into the root.
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSeparator(c.in), c.out) << c.in;
}

// Each click below needs its own call made beforehand. The actions may capture locals by
// reference, because the click that runs them ends while those locals still exist.
void OnFileDialog(const std::function<void(QFileDialog*)>& action) {
  testing::WhenModalShows<QFileDialog>(action);
}

TEST(Browse, DatabaseFileDialogSavesWithTheTwoTypesAndNoOverwriteQuestion) {
  testing::TempTree temp;
  CBlobloaderDlg dialog;
  dialog.show();
  QLineEdit* field = Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH");
  // A known text, so that a cancel which cleared or changed the field would show.
  field->setText(QStringLiteral("before"));

  OnFileDialog([](QFileDialog* fileDialog) { fileDialog->reject(); });
  Control<QPushButton>(&dialog, "IDC_BROWSE_DB")->click();
  EXPECT_EQ(field->text().toStdString(), "before");

  const std::string chosen = temp.Path("new.sqlite3");  // does not exist yet
  OnFileDialog([&chosen](QFileDialog* fileDialog) {
    EXPECT_EQ(fileDialog->acceptMode(), QFileDialog::AcceptSave);
    // A save dialog asks before overwriting unless this option is set, and the choice of the
    // existing old.db further down would then wait on that question.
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
  // The chooser was handed the path without a separator, so the one at the end was added on the
  // way to the field.
  EXPECT_EQ(field->text().toStdString(), temp.Path("source") + "/");
}

// Each chooser opens where its field points (the database's with the
// file's name filled in) and gives the focus back to its field, so that
// Enter is "go" after a chooser too.
TEST(Browse, EachChooserOpensAtItsFieldAndEnterAfterItIsGo) {
  testing::TempTree temp;
  temp.WriteFile("src/a.txt", "alpha");
  temp.MakeDir("out");
  CBlobloaderDlg dialog;
  dialog.show();
  dialog.activateWindow();
  // Focus and key presses count only in an active window, so the test stops here if the dialog
  // does not become one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QLineEdit* source = Control<QLineEdit>(&dialog, "IDC_EDIT_IMPORT_PATH");
  QLineEdit* db = Control<QLineEdit>(&dialog, "IDC_EDIT_DB_PATH");
  source->setText(QString::fromStdString(temp.Path("src/")));
  db->setText(QString::fromStdString(temp.Path("out/new.sqlite3")));

  const struct {
    const char* button;
    QLineEdit* field;
    std::string folder;
    std::string name;
  } cases[] = {
      {"IDC_BROWSE_IMPORT", source, temp.Path("src"), ""},
      {"IDC_BROWSE_DB", db, temp.Path("out"), "new.sqlite3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Fresh for each case, so a value left by the previous chooser cannot satisfy the checks.
    std::string folder, name;
    OnFileDialog([&](QFileDialog* fileDialog) {
      folder = fileDialog->directory().absolutePath().toStdString();
      // The name box is looked up inside Qt's own widget dialog. If it is not found, name stays
      // empty and the database case fails at its comparison instead of crashing here.
      QLineEdit* nameField = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (nameField != nullptr && fileDialog->fileMode() != QFileDialog::Directory) {
        name = nameField->text().toStdString();
      }
      fileDialog->reject();
    });
    QPushButton* button = Control<QPushButton>(&dialog, c.button);
    // Focus starts on the button, so finding it on the field afterwards shows that the chooser's
    // return moved it.
    button->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(dialog.focusWidget(), c.field);
  }
  // Both choosers were cancelled, so the fields still hold the paths set at the top, and Enter
  // imports src/ into out/new.sqlite3.
  QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(testing::PumpUntil(
      [&]() { return LogText(&dialog).find(" Complete ") != std::string::npos; }));
  EXPECT_EQ(LogText(&dialog).rfind("Starting import.. ", 0), 0u) << LogText(&dialog);
  // src holds a.txt alone, hence one row.
  EXPECT_EQ(testing::DbReader(temp.Path("out/new.sqlite3")).RowCount(), 1);
}

}  // namespace
}  // namespace blobloader
