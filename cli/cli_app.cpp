#include "cli/cli_app.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_import.h"
#include "cli/subcommand.h"

namespace blobloader {
namespace cli {

namespace {

// The index in argv of the first argument that is no option (nor an option's
// value), or argc. Options come before it as the bare import takes them:
// "-q", "--index", "--exclude GLOB", "--exclude=GLOB"; "--" ends them.
int FirstOperand(int argc, const char* const argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i;
    if (arg.empty() || arg[0] != '-' || arg == "-") return i;
    if (arg == "--exclude" || arg == "--exclude-from") ++i;  // its value follows
  }
  return argc;
}

}  // namespace

int RunCli(int argc, const char* const argv[]) noexcept {
  try {
    // A command word, also after options meant for it: "-q import SRC DB".
    const int word = FirstOperand(argc, argv);
    if (word < argc) {
      if (const Subcommand* command = FindSubcommand(argv[word])) {
        std::vector<std::string> args(argv + 1, argv + word);
        args.insert(args.end(), argv + word + 1, argv + argc);
        return command->run(args);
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
