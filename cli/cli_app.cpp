/*
 * Looks the first argument up as a subcommand and runs it with the arguments that follow, or
 * passes the whole command line to the bare import form. Exceptions that get this far become a
 * message on stderr and status 1.
 */
#include "cli/cli_app.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_import.h"
#include "cli/subcommand.h"

namespace blobloader {
namespace cli {

int RunCli(int argc, const char* const argv[]) noexcept {
  try {
    if (argc > 1) {
      if (const Subcommand* command = FindSubcommand(argv[1])) {
        return command->run(std::vector<std::string>(argv + 2, argv + argc));
      }
    }
    return RunBareImport(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "blobloader-cli: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "blobloader-cli: unknown failure" << std::endl;
  }
  return kExitFailed;
}

}  // namespace cli
}  // namespace blobloader
