// The desktop program: the application object runs the dialog and the
// program ends with it. --help and --version are answered before the
// QApplication exists, by a QCoreApplication, so that they work without a
// display (the build reads them to make the manual page).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <cstring>

#include "ui/blobloader_app.h"

namespace {

// True when the command line asks for the help or the version text.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

// Prints the help or the version text and ends the program (exit status 0),
// or names a wrong option on stderr and ends it with status 1.
int AnswerHelpOrVersion(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("blobloader"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(blobloader::kAppVersion));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Opens the Blobloader dialog: pick a source directory (or a single file) and a\n"
      "database file, and every regular file under the source is loaded into the\n"
      "table Resources of that SQLite database. The log pane shows the progress.\n"
      "blobloader-cli does the same from the command line."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.process(app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelpOrVersion(argc, argv)) return AnswerHelpOrVersion(argc, argv);
  blobloader::CBlobloaderApp app(argc, argv);
  app.InitInstance();
  return 0;
}
