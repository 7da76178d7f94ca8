// blobloader-cli import, and the bare form "blobloader-cli SOURCE DATABASE"
// that means the same: reads the command line and runs one CCliImport.
#include <unistd.h>

#include <iostream>

#include "cli/cli_app.h"
#include "cli/cli_import.h"
#include "cli/options.h"
#include "cli/subcommand.h"

namespace blobloader {
namespace cli {

namespace {

// Runs the import for argv (argv[0] names the program or the subcommand);
// helpText and usage are what --help and a usage error print.
int RunImport(int argc, const char* const argv[], const std::string& helpText,
              const std::string& usage) {
  CliOptions options;
  std::string error;
  switch (ParseCommandLine(argc, argv, &options, &error)) {
    case ParseOutcome::kHelp:
      std::cout << helpText << std::flush;
      return kExitStored;
    case ParseOutcome::kVersion:
      std::cout << VersionText() << std::flush;
      return kExitStored;
    case ParseOutcome::kUsageError:
      std::cerr << "blobloader-cli: " << error << "\n"
                << usage << "Try 'blobloader-cli --help' for more information.\n";
      return kExitRejected;
    case ParseOutcome::kRun:
      break;
  }
  const bool progress = !options.quiet && isatty(STDERR_FILENO) == 1;
  CCliImport import(options.quiet ? nullptr : &std::cout, progress ? &std::cerr : nullptr);
  return import.Run(ImportPaths{options.source, options.database});
}

int RunImportCommand(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"blobloader-cli import"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return RunImport(static_cast<int>(argv.size()), argv.data(), ImportHelpText(),
                   UsageOf(ImportSubcommand()));
}

}  // namespace

int RunBareImport(int argc, const char* const argv[]) {
  return RunImport(argc, argv, HelpText(), UsageLine());
}

Subcommand ImportSubcommand() {
  return Subcommand{"import", "[options] SOURCE DATABASE",
                    "load SOURCE into DATABASE (also without the word import)",
                    RunImportCommand, ImportHelpText};
}

}  // namespace cli
}  // namespace blobloader
