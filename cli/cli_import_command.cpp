// blobloader-cli import, the bare form "blobloader-cli SOURCE DATABASE"
// that means the same, and blobloader-cli update: reads the command line and
// runs one CCliImport.
#include <unistd.h>

#include <iostream>

#include "cli/cli_app.h"
#include "cli/cli_import.h"
#include "cli/options.h"
#include "cli/subcommand.h"

namespace blobloader {
namespace cli {

namespace {

// Runs the import (or the update) for argv (argv[0] names the program or the
// subcommand); helpText and usage are what --help and a usage error print.
int RunImport(int argc, const char* const argv[], RunMode mode, const std::string& helpText,
              const std::string& usage) {
  CliOptions options;
  std::string error;
  switch (ParseCommandLine(argc, argv, mode, &options, &error)) {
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
  return import.Run(ImportPaths{options.source, options.database}, options.run);
}

// Runs the subcommand for its arguments.
int RunCommand(const std::vector<std::string>& args, const char* word, RunMode mode,
               const std::string& helpText, const std::string& usage) {
  std::vector<const char*> argv{word};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return RunImport(static_cast<int>(argv.size()), argv.data(), mode, helpText, usage);
}

int RunImportCommand(const std::vector<std::string>& args) {
  return RunCommand(args, "blobloader-cli import", RunMode::kImport, ImportHelpText(),
                    UsageOf(ImportSubcommand()));
}

int RunUpdateCommand(const std::vector<std::string>& args) {
  return RunCommand(args, "blobloader-cli update", RunMode::kUpdate, UpdateHelpText(),
                    UsageOf(UpdateSubcommand()));
}

}  // namespace

int RunBareImport(int argc, const char* const argv[]) {
  return RunImport(argc, argv, RunMode::kImport, HelpText(), UsageLine());
}

Subcommand ImportSubcommand() {
  return Subcommand{"import", "[options] SOURCE DATABASE",
                    "load SOURCE into DATABASE (also without the word import)",
                    RunImportCommand, ImportHelpText};
}

Subcommand UpdateSubcommand() {
  return Subcommand{"update", "[options] SOURCE DATABASE",
                    "bring DATABASE up to date with SOURCE in place", RunUpdateCommand,
                    UpdateHelpText};
}

}  // namespace cli
}  // namespace blobloader
