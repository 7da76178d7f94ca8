// blobloader-cli: loads a directory tree into one SQLite database from the
// command line. Everything is in blobloader_cli_lib (cli_app.h).
#include "cli/cli_app.h"
#include "engine/base/posix_io.h"
#include "engine/sqlite/sqlite_memory.h"

int main(int argc, char* argv[]) {
  blobloader::UseOneMallocArena();  // before any thread starts
  blobloader::sqlite::UseCachingAllocator();  // before SQLite is first used
  return blobloader::cli::RunCli(argc, argv);
}
