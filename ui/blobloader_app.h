// CBlobloaderApp: the application object of the desktop program. It reads
// the command line and runs the main dialog modally from InitInstance; the
// program ends with the dialog.
//
// Thread-safety: GUI (main) thread only.
#ifndef BLOBLOADER_UI_BLOBLOADER_APP_H_
#define BLOBLOADER_UI_BLOBLOADER_APP_H_

#include <QApplication>

#include "ui/command_line.h"
#include "ui/last_paths.h"

namespace blobloader {

// The program's version, from the build.
extern const char kAppVersion[];

// Handles --help and --version, which must work without a display, before
// any QApplication exists: prints the text on stdout, stores 0 in *status
// and returns true. Returns false for every other command line.
bool HandleInformationOptions(int argc, const char* const argv[], int* status);

// The fields the dialog starts with: the paths of the command line, made
// absolute against the working directory (where the shell that started the
// program is), with nothing left out; or, when the command line gives no
// path, the fields of the last import.
DialogPaths InitialPaths(const DialogCommandLine& line);

class CBlobloaderApp : public QApplication {
 public:
  // Sets the application's name, version and window icon. Qt's own
  // options are taken out of argc and argv.
  // REQUIRES: argc and argv outlive the object (as QApplication requires).
  CBlobloaderApp(int& argc, char** argv);

  // Reads the command line left after Qt's options: on a usage error prints
  // the reason and the usage line on stderr and sets ExitStatus to 2.
  // Otherwise constructs the main dialog with the paths given (or, when none
  // are given, those of the last import), runs it modally and destroys it.
  // Returns false: there is no further message loop to run.
  bool InitInstance();

  // The program's exit status: 0, or 2 after a usage error.
  int ExitStatus() const { return m_exitStatus; }

 private:
  int m_argc;
  char** m_argv;
  int m_exitStatus = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_BLOBLOADER_APP_H_
