#include "ui/blobloader_app.h"

#include <cstdio>
#include <string>

#include <QDir>
#include <QString>

#include "ui/app_icon.h"
#include "ui/blobloader_dlg.h"
#include "ui/dialog_template.h"
#include "ui/window_geometry.h"

namespace blobloader {

const char kAppVersion[] = BLOBLOADER_VERSION;

namespace {

// A path given on the command line, made absolute against the working
// directory (where the shell that started the program was) and normalised
// lexically: "." and ".." components go ("home/../small" is "CWD/small"), so
// an import never stores names with a ".." in them; a trailing '/' stays.
// "" stays "".
QString FromCommandLine(const std::string& path) {
  if (path.empty()) return QString();
  const QString given = QString::fromLocal8Bit(path.c_str());
  QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(given));
  if (given.endsWith(QLatin1Char('/')) && !absolute.endsWith(QLatin1Char('/'))) {
    absolute += QLatin1Char('/');
  }
  return absolute;
}

}  // namespace

DialogPaths InitialPaths(const DialogCommandLine& line) {
  if (line.source.empty() && line.database.empty()) return LoadLastPaths();
  return DialogPaths{FromCommandLine(line.source), FromCommandLine(line.database), QString()};
}

bool HandleInformationOptions(int argc, const char* const argv[], int* status) {
  const DialogCommandLine line = ParseDialogCommandLine(argc, argv);
  if (line.action != DialogCommandLine::kHelp && line.action != DialogCommandLine::kVersion) {
    return false;
  }
  const std::string text =
      line.action == DialogCommandLine::kHelp ? DialogHelpText() : DialogVersionText();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  *status = 0;
  return true;
}

CBlobloaderApp::CBlobloaderApp(int& argc, char** argv)
    : QApplication(argc, argv), m_argc(argc), m_argv(argv) {
  setApplicationName(QString::fromLatin1(kDialogCaption));
  setApplicationVersion(QString::fromLatin1(kAppVersion));
  setDesktopFileName(QStringLiteral("blobloader"));
  setWindowIcon(AppIcon());
}

bool CBlobloaderApp::InitInstance() {
  const DialogCommandLine line = ParseDialogCommandLine(m_argc, m_argv);
  if (line.action == DialogCommandLine::kUsageError) {
    const std::string text = "blobloader: " + line.error + "\n" + DialogUsageLine();
    std::fputs(text.c_str(), stderr);
    m_exitStatus = 2;
    return false;
  }
  {
    CBlobloaderDlg dialog;
    const DialogPaths paths = InitialPaths(line);
    dialog.SetPaths(paths.source, paths.database);
    dialog.SetExcludeText(paths.exclude);
    // Where and how large it was last closed, inside the screen.
    RestoreWindowGeometry(&dialog, kDialogGeometryKey, dialog.size());
    dialog.exec();
  }
  return false;
}

}  // namespace blobloader
