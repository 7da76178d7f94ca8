#include "ui/blobloader_app.h"

#include <QString>

#include "ui/app_icon.h"
#include "ui/blobloader_dlg.h"
#include "ui/dialog_template.h"

namespace blobloader {

const char kAppVersion[] = BLOBLOADER_VERSION;

CBlobloaderApp::CBlobloaderApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kDialogCaption));
  setApplicationVersion(QString::fromLatin1(kAppVersion));
  setDesktopFileName(QStringLiteral("blobloader"));
  setWindowIcon(AppIcon());
}

bool CBlobloaderApp::InitInstance() {
  {
    CBlobloaderDlg dialog;
    dialog.exec();
  }
  return false;
}

}  // namespace blobloader
