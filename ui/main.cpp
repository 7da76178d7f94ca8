// The desktop program: --help and --version answer before a display is
// needed; otherwise the application object runs the dialog and the program
// ends with it.
#include "engine/base/posix_io.h"
#include "engine/sqlite/sqlite_memory.h"
#include "ui/blobloader_app.h"

int main(int argc, char** argv) {
  blobloader::UseOneMallocArena();  // before any thread starts
  blobloader::sqlite::UseCachingAllocator();  // before SQLite is first used
  int status = 0;
  if (blobloader::HandleInformationOptions(argc, argv, &status)) return status;
  blobloader::CBlobloaderApp app(argc, argv);
  app.InitInstance();
  return app.ExitStatus();
}
