// The desktop program: the application object runs the dialog and the
// program ends with it.
#include "ui/blobloader_app.h"

int main(int argc, char** argv) {
  blobloader::CBlobloaderApp app(argc, argv);
  app.InitInstance();
  return 0;
}
