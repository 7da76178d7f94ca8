// The path fields: typed paths made absolute from the home folder, and
// dropped folders and files.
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

// The home folder is passed in as an argument, so the expected values are the same for whichever
// user runs the test. Each row is pure text work: "data/in" is joined to "/home/me" with one "/",
// while a path that already starts with "/" comes back unchanged.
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
  // A home folder that itself ends in "/" must not give "//x".
  EXPECT_EQ(ResolveTypedPath(QStringLiteral("x"), QStringLiteral("/")).toStdString(), "/x");
}

// Drops data on widget as a file manager's drag would end.
bool DropOn(QWidget* widget, QMimeData* data) {
  // The middle of the widget, in its own coordinates: a field of 200 x 30 gives (100, 15).
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  // In a real drag Qt sends a drop only to a widget that accepted the enter event. sendEvent
  // bypasses that rule, so it is kept here by hand.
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
  // Text is already there, so the equality below holds only if the drop replaces it instead of
  // inserting into it.
  source->setText(QStringLiteral("typed before"));

  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(temp.Path("books")))});
  EXPECT_TRUE(DropOn(source, &folder));
  // A dropped folder gets a "/" at its end; the dropped file further down does not.
  EXPECT_EQ(source->text().toStdString(), temp.Path("books") + "/");

  QMimeData file;
  // Two URLs in one drop: the first one fills the field.
  file.setUrls({QUrl::fromLocalFile(QString::fromStdString(temp.Path("old.sqlite3"))),
                QUrl::fromLocalFile(QStringLiteral("/second/is/ignored"))});
  EXPECT_TRUE(DropOn(db, &file));
  EXPECT_EQ(db->text().toStdString(), temp.Path("old.sqlite3"));

  // What cannot be a database is marked as soon as it is dropped there.
  temp.WriteFile("notes.txt", "words");
  const struct {
    const char* dropped;
    const char* mark;  // the tooltip; "" for no mark
  } cases[] = {
      {"books", "This is a folder: the database is a file"},
      {"notes.txt", "This file is not an SQLite database: the import would leave it untouched"},
      {"old.sqlite3", ""},
  };
  // The order of the rows matters: the empty "old.sqlite3" comes after two marked drops, so it
  // also shows that an earlier mark is taken away again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropped);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(temp.Path(c.dropped)))});
    // Even an unsuitable item is accepted as a drop; the field then shows the mark.
    EXPECT_TRUE(DropOn(db, &dropped));
    EXPECT_EQ(db->toolTip().toStdString(), c.mark);
    // The source field serves as the unmarked colour. Both sides are truth values: for "books" the
    // colours must differ, for an empty mark they must be equal.
    EXPECT_EQ(db->palette().color(QPalette::Base) != source->palette().color(QPalette::Base),
              *c.mark != '\0');
  }

  // Something that is no local file is not taken as a path.
  QMimeData remote;
  // The https scheme makes this URL no local file, so the result is empty and not the "/x" of its
  // path.
  remote.setUrls({QUrl(QStringLiteral("https://example.org/x"))});
  EXPECT_EQ(DroppedPath(&remote), QString());
  EXPECT_EQ(DroppedPath(nullptr), QString());
}

}  // namespace
}  // namespace blobloader
