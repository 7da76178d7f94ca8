// Makes the dialog's screenshots: builds a fixture tree in a temporary
// directory and imports it through the dialog's own fields and "go" button.
//   blobloader-screenshot DONE.png [RUNNING.png|- [CONTENTS.png]]
// DONE.png shows the dialog after a small tree was imported, its version
// control folder and editor backups left out by the leave-out field. RUNNING.png
// (when given and not "-") shows it during the import of a tree with two
// large files, with its progress bar part-way, before the run is stopped.
// CONTENTS.png (when given) shows the Contents window of a third import (the
// small tree plus a text and a picture), filtered, with the picture
// previewed. The settings (last
// paths) go to the temporary directory, not the user's. For the real look run
// it on an X server, e.g.
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24"
//       blobloader-screenshot docs/screenshot.png docs/screenshot-running.png
//       docs/screenshot-contents.png
// (one command line).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QTableView>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include "ui/app_icon.h"
#include "ui/blobloader_dlg.h"
#include "ui/contents_entry.h"
#include "ui/contents_model.h"
#include "ui/contents_window.h"
#include "ui/elided_label.h"

namespace {

// A few directories with files of different sizes, a version control folder
// and an editor's backup; with large, also two sparse files of that many
// bytes each (below the largest value SQLite stores), so that a run is still
// going a while after the time left shows.
bool MakeFixtureTree(const QString& root, qint64 large) {
  const char* const dirs[] = {"books", "books/xml", "books/rdf", "images", "notes"};
  int n = 0;
  for (const char* dir : dirs) {
    const QString path = root + QLatin1Char('/') + QLatin1String(dir);
    if (!QDir().mkpath(path)) return false;
    for (int i = 0; i < 12; ++i, ++n) {
      QFile file(path + QStringLiteral("/file-%1.dat").arg(i));
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write(QByteArray(100 + 37 * n, static_cast<char>('a' + n % 26)));
    }
  }
  if (!QDir().mkpath(root + QStringLiteral("/.git"))) return false;
  for (const char* name : {".git/HEAD", ".git/config", "notes/file-3.dat~"}) {
    QFile file(root + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("left out\n");
  }
  if (large > 0) {
    if (!QDir().mkpath(root + QStringLiteral("/video"))) return false;
    for (const char* name : {"/video/lectures-1911.mkv", "/video/lectures-1912.mkv"}) {
      QFile file(root + QLatin1String(name));
      if (!file.open(QIODevice::WriteOnly) || !file.resize(large)) return false;
    }
  }
  return true;
}

// The small tree, a text and a picture, for the Contents window.
bool MakeShelfTree(const QString& root) {
  if (!MakeFixtureTree(root, 0) || !QDir().mkpath(root + QStringLiteral("/images"))) return false;
  QFile text(root + QStringLiteral("/notes/readme.txt"));
  if (!text.open(QIODevice::WriteOnly)) return false;
  text.write("Project Gutenberg catalogue, XML/RDF edition.\nOne file per book.\n");
  QImage image(160, 120, QImage::Format_RGB32);
  image.fill(QColor(40, 90, 160));
  QPainter painter(&image);
  painter.setBrush(QColor(240, 200, 60));
  painter.drawEllipse(QPoint(80, 60), 40, 40);
  painter.end();
  return image.save(root + QStringLiteral("/images/cover.png"));
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return true;
}

// Fills the fields with source/ and database and presses "go".
void Start(blobloader::CBlobloaderDlg& dialog, const QString& source, const QString& database) {
  dialog.SetPaths(source + QLatin1Char('/'), database);
  dialog.findChild<QPushButton*>(QStringLiteral("IDC_GO"))->click();
}

bool Save(QWidget& widget, const char* path) {
  // Let the window settle (expose, scroll) before taking the picture.
  WaitUntil([]() { return false; }, 300);
  if (widget.grab().save(QString::fromLocal8Bit(path))) return true;
  std::fprintf(stderr, "cannot write %s\n", path);
  return false;
}

// Imports the shelf tree, opens its Contents window from the dialog's entry,
// filters it and previews the picture, and saves the window.
bool SaveContents(blobloader::CBlobloaderDlg& dialog, const QString& temp, const char* path) {
  const QString shelf = temp + QStringLiteral("/shelf");
  if (!MakeShelfTree(shelf)) {
    std::fprintf(stderr, "cannot build the shelf tree\n");
    return false;
  }
  auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("IDC_EDIT_LOG"));
  Start(dialog, shelf, temp + QStringLiteral("/shelf.sqlite3"));
  if (!WaitUntil([log]() { return log->toPlainText().contains(QStringLiteral(" Complete ")); },
                 30000)) {
    std::fprintf(stderr, "the import did not complete\n");
    return false;
  }
  blobloader::CContentsWindow* window =
      blobloader::ShowContents(&dialog, temp + QStringLiteral("/shelf.sqlite3"));
  window->resize(900, 560);
  auto* filter = window->findChild<QLineEdit*>(QStringLiteral("filter"));
  filter->setText(QStringLiteral("images/"));
  Q_EMIT filter->returnPressed();
  blobloader::ContentsModel* model = window->model();
  if (!WaitUntil([model]() { return model->TotalsKnown() && model->IndexComplete(); }, 30000)) {
    return false;
  }
  auto* table = window->findChild<QTableView*>(QStringLiteral("rows"));
  for (int row = 0; row < model->rowCount(); ++row) {
    if (model->NameAt(row).find("cover.png") == std::string::npos) continue;
    table->setCurrentIndex(model->index(row, 0));
    table->selectionModel()->select(model->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
  }
  table->setFocus();
  return Save(*window, path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DONE.png [RUNNING.png|- [CONTENTS.png]]\n", argv[0]);
    return 2;
  }
  app.setWindowIcon(blobloader::AppIcon());
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/blobloader-demo-XXXXXX"));
  if (!temp.isValid()) {
    std::fprintf(stderr, "cannot make a temporary directory\n");
    return 1;
  }
  setenv("XDG_CONFIG_HOME", QFile::encodeName(temp.path()).constData(), 1);
  const QString small = temp.path() + QStringLiteral("/library");
  const QString large = temp.path() + QStringLiteral("/archive");
  const bool running = argc >= 3 && std::string(argv[2]) != "-";
  if (!MakeFixtureTree(small, 0) || (running && !MakeFixtureTree(large, 900LL << 20))) {
    std::fprintf(stderr, "cannot build the fixture tree\n");
    return 1;
  }
  blobloader::CBlobloaderDlg dialog;
  // Taller than the template, so the whole log of the run shows; as wide as
  // it is, where the status line shows a run's figures whole.
  dialog.resize(dialog.width(), dialog.height() + 110);
  dialog.show();
  auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("IDC_EDIT_LOG"));
  auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("IDC_PROGRESS"));
  auto* status = dialog.findChild<blobloader::CElidedLabel*>(QStringLiteral("IDC_STATUS_TEXT"));

  if (running) {
    Start(dialog, large, temp.path() + QStringLiteral("/archive.sqlite3"));
    // Part-way through the large file, with the tree counted and the time left.
    if (!WaitUntil(
            [&dialog, bar, status]() {
              return dialog.Session().IsRunning() && bar->maximum() > 0 && bar->value() >= 300 &&
                     status->FullText().contains(QStringLiteral(" left"));
            },
            60000)) {
      std::fprintf(stderr, "the import did not get far enough\n");
      return 1;
    }
    if (!Save(dialog, argv[2])) return 1;
    dialog.OnBnClickedStop();
    if (!WaitUntil([&dialog]() { return !dialog.IsStopping(); }, 30000)) {
      std::fprintf(stderr, "the stop did not take effect\n");
      return 1;
    }
  }
  dialog.SetExcludeText(QStringLiteral(".git;*~"));
  Start(dialog, small, temp.path() + QStringLiteral("/library.sqlite3"));
  if (!WaitUntil([log]() { return log->toPlainText().contains(QStringLiteral(" Complete ")); },
                 30000)) {
    std::fprintf(stderr, "the import did not complete\n");
    return 1;
  }
  if (!Save(dialog, argv[1])) return 1;
  if (argc == 4 && !SaveContents(dialog, temp.path(), argv[3])) return 1;
  return 0;
}
