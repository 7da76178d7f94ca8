// CBlobloaderApp: the application object of the desktop program. It runs the
// main dialog modally from InitInstance; the program ends with the dialog.
//
// Thread-safety: GUI (main) thread only.
#ifndef BLOBLOADER_UI_BLOBLOADER_APP_H_
#define BLOBLOADER_UI_BLOBLOADER_APP_H_

#include <QApplication>

namespace blobloader {

// The program's version, from the build.
extern const char kAppVersion[];

class CBlobloaderApp : public QApplication {
 public:
  // Sets the application's name, version and window icon.
  // REQUIRES: argc and argv outlive the object (as QApplication requires).
  CBlobloaderApp(int& argc, char** argv);

  // Constructs the main dialog, runs it modally, destroys it and returns
  // false: there is no further message loop to run.
  bool InitInstance();
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_BLOBLOADER_APP_H_
