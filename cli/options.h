// The command line of blobloader-cli: what it may say, how it is read, and
// the texts of --help and --version.
//
// Thread-safety: plain functions without shared state; any thread.
#ifndef BLOBLOADER_CLI_OPTIONS_H_
#define BLOBLOADER_CLI_OPTIONS_H_

#include <string>

#include "engine/import/run_options.h"

namespace blobloader {
namespace cli {

struct CliOptions {
  bool quiet = false;    // no log on stdout, no progress line
  std::string source;    // SOURCE, exactly as given
  std::string database;  // DATABASE, exactly as given
  RunOptions run;        // the import's or update's own options
};

enum class ParseOutcome {
  kRun,         // options filled: run one import
  kHelp,        // --help given: print HelpText
  kVersion,     // --version given: print VersionText
  kUsageError,  // wrong command line: *error says why
};

// Reads argv (argv[0] is the program or its command word) for an import or
// an update (their options differ: see run_flags.h). Returns kRun with
// *options filled, kHelp or kVersion (these win over everything else
// given), or kUsageError with a one-line reason in *error (unknown option,
// missing or extra argument, an exclusion file that cannot be read).
// REQUIRES: options and error not null.
ParseOutcome ParseCommandLine(int argc, const char* const argv[], RunMode mode,
                              CliOptions* options, std::string* error);

// The text of --help: the usage lines of the bare form and of every
// subcommand, what the import does, the subcommands, the options and the
// exit statuses. Ends in a newline.
std::string HelpText();
// The text of "help import": the import's usage, options and exit statuses.
std::string ImportHelpText();
// The text of "help update": the update's usage, what it does, its options
// and exit statuses.
std::string UpdateHelpText();
// The one-line usage summary printed with a usage error. Ends in a newline.
std::string UsageLine();
// "blobloader-cli <project version>" followed by a newline.
std::string VersionText();

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_OPTIONS_H_
