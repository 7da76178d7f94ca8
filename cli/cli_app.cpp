#include "cli/cli_app.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "cli/cli_import.h"
#include "cli/options.h"

namespace blobloader {
namespace cli {

int RunCli(int argc, const char* const argv[]) noexcept {
  try {
    CliOptions options;
    std::string error;
    switch (ParseCommandLine(argc, argv, &options, &error)) {
      case ParseOutcome::kHelp:
        std::cout << HelpText() << std::flush;
        return kExitStored;
      case ParseOutcome::kVersion:
        std::cout << VersionText() << std::flush;
        return kExitStored;
      case ParseOutcome::kUsageError:
        std::cerr << "blobloader-cli: " << error << "\n"
                  << UsageLine() << "Try 'blobloader-cli --help' for more information.\n";
        return kExitRejected;
      case ParseOutcome::kRun:
        break;
    }
    const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    CCliImport import(options.quiet ? nullptr : &std::cout, progress ? &std::cerr : nullptr);
    return import.Run(ImportPaths{options.source, options.database});
  } catch (const std::exception& e) {
    std::cerr << "blobloader-cli: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "blobloader-cli: unknown failure" << std::endl;
  }
  return kExitFailed;
}

}  // namespace cli
}  // namespace blobloader
