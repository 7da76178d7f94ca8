// Makes the dialog's screenshot: builds a small fixture tree in a temporary
// directory, imports it through the dialog's own fields and "go" button,
// waits for the run to end and saves the dialog's picture (QWidget::grab).
//   blobloader-screenshot OUTPUT.png
// For the real look run it on an X server, e.g.
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" blobloader-screenshot docs/screenshot.png
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include "ui/app_icon.h"
#include "ui/blobloader_dlg.h"

namespace {

// A few directories with files of different sizes.
bool MakeFixtureTree(const QString& root) {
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  app.setWindowIcon(blobloader::AppIcon());
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/blobloader-demo-XXXXXX"));
  const QString source = temp.path() + QStringLiteral("/library");
  if (!temp.isValid() || !MakeFixtureTree(source)) {
    std::fprintf(stderr, "cannot build the fixture tree\n");
    return 1;
  }
  blobloader::CBlobloaderDlg dialog;
  // A little taller than the template, so the whole log of the run shows.
  dialog.resize(dialog.width(), dialog.height() + 110);
  dialog.show();
  auto* importPath = dialog.findChild<QLineEdit*>(QStringLiteral("IDC_EDIT_IMPORT_PATH"));
  auto* dbPath = dialog.findChild<QLineEdit*>(QStringLiteral("IDC_EDIT_DB_PATH"));
  auto* go = dialog.findChild<QPushButton*>(QStringLiteral("IDC_GO"));
  auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("IDC_EDIT_LOG"));
  importPath->setText(source + QLatin1Char('/'));
  dbPath->setText(temp.path() + QStringLiteral("/library.sqlite3"));
  go->click();
  if (!WaitUntil([log]() { return log->toPlainText().contains(QStringLiteral(" Complete ")); },
                 30000)) {
    std::fprintf(stderr, "the import did not complete\n");
    return 1;
  }
  // Let the window settle (expose, scroll) before taking the picture.
  WaitUntil([]() { return false; }, 300);
  if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
