// Makes the dialog's screenshots: builds a fixture tree in a temporary
// directory and imports it through the dialog's own fields and "go" button.
//   blobloader-screenshot DONE.png [RUNNING.png]
// DONE.png shows the dialog after a small tree was imported. RUNNING.png
// (when given) shows it during the import of a tree with one large file, with
// its progress bar part-way, before the run is stopped. The settings (last
// paths) go to the temporary directory, not the user's. For the real look run
// it on an X server, e.g.
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24"
//       blobloader-screenshot docs/screenshot.png docs/screenshot-running.png
// (one command line).
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include "ui/app_icon.h"
#include "ui/blobloader_dlg.h"
#include "ui/elided_label.h"

namespace {

// A few directories with files of different sizes; with large, also one
// sparse file of that many bytes (below the largest value SQLite stores).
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
  if (large > 0) {
    if (!QDir().mkpath(root + QStringLiteral("/video"))) return false;
    QFile file(root + QStringLiteral("/video/lectures-1911.mkv"));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(large)) return false;
  }
  return true;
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DONE.png [RUNNING.png]\n", argv[0]);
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
  if (!MakeFixtureTree(small, 0) || (argc == 3 && !MakeFixtureTree(large, 900LL << 20))) {
    std::fprintf(stderr, "cannot build the fixture tree\n");
    return 1;
  }
  blobloader::CBlobloaderDlg dialog;
  // A little larger than the template, so the whole log of the run and the
  // whole status text show.
  dialog.resize(dialog.width() + 200, dialog.height() + 110);
  dialog.show();
  auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("IDC_EDIT_LOG"));
  auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("IDC_PROGRESS"));
  auto* status = dialog.findChild<blobloader::CElidedLabel*>(QStringLiteral("IDC_STATUS_TEXT"));

  if (argc == 3) {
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
  Start(dialog, small, temp.path() + QStringLiteral("/library.sqlite3"));
  if (!WaitUntil([log]() { return log->toPlainText().contains(QStringLiteral(" Complete ")); },
                 30000)) {
    std::fprintf(stderr, "the import did not complete\n");
    return 1;
  }
  return Save(dialog, argv[1]) ? 0 : 1;
}
