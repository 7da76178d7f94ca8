// The subcommands of blobloader-cli and what they share: one table entry per
// subcommand (its word, its arguments, a summary, its entry point and its
// help), the dispatch by the first argument, and the reading of a
// subcommand's command line with its usage errors.
//
// A first argument that is a subcommand's word selects it; anything else is
// the import's bare form (blobloader-cli [options] SOURCE DATABASE).
//
// Thread-safety: plain functions and constant data; the main thread.
#ifndef BLOBLOADER_CLI_SUBCOMMAND_H_
#define BLOBLOADER_CLI_SUBCOMMAND_H_

#include <string>
#include <vector>

#include <boost/program_options.hpp>

namespace blobloader {

class ReadError;

namespace cli {

struct Subcommand {
  const char* name;       // the word: "list"
  const char* arguments;  // what follows it: "[options] DATABASE [PATTERN...]"
  const char* summary;    // one line for the overview help
  // Runs the subcommand on the arguments after its word; returns the exit
  // status. May throw (RunCli reports it and exits with 1).
  int (*run)(const std::vector<std::string>& args);
  std::string (*help)();  // its whole help text (GNU layout: help_format.h)
};

// The entries, one per file cli/cli_NAME.cpp.
Subcommand ImportSubcommand();
Subcommand UpdateSubcommand();  // in cli_import_command.cpp too
Subcommand ListSubcommand();
Subcommand ExtractSubcommand();
Subcommand CatSubcommand();
Subcommand VerifySubcommand();
Subcommand MountSubcommand();   // in cli_mount.cpp
Subcommand UmountSubcommand();  // in cli_mount.cpp too
Subcommand HelpSubcommand();

// Every subcommand, in the order the overview help shows them.
const std::vector<Subcommand>& Subcommands();
// The subcommand whose word is word, or null.
const Subcommand* FindSubcommand(const std::string& word);

// "Usage: blobloader-cli NAME ARGUMENTS\n".
std::string UsageOf(const Subcommand& command);

// Adds the options every read-side subcommand has: -q/--quiet (quietText
// says what it silences) and -h/--help.
void AddCommonOptions(boost::program_options::options_description* options,
                      const char* quietText);

// Parses args (the arguments after the program's name or the word) with
// options and positional into *values (store and notify). Returns true, or
// false with Boost's one-line reason in *error ("unrecognised option
// '--x'", ...). Boost 1.74 writes that reason by replacing placeholders such
// as "%value%" until none is left, so an argument that holds one never let
// it finish (and grew the text without bound): the reason comes from a
// second parse of the arguments with every '%' hidden, put back in the text.
// REQUIRES: values and error not null.
bool ParseArguments(const std::vector<std::string>& args,
                    const boost::program_options::options_description& options,
                    const boost::program_options::positional_options_description& positional,
                    boost::program_options::variables_map* values, std::string* error);

// Reads args (the arguments after the word) into *values with the visible
// options, the hidden ones (the operands) and their positions. Returns true
// when the subcommand is to run. Otherwise *status is the exit status: 0
// after printing the help for --help, 2 after printing a usage error on
// stderr ("blobloader-cli: NAME: WHAT", the usage line and a hint).
// `required` names the operands that must be given (hidden option names).
bool ReadArguments(const Subcommand& command, const std::vector<std::string>& args,
                   const boost::program_options::options_description& visible,
                   const boost::program_options::options_description& hidden,
                   const boost::program_options::positional_options_description& positional,
                   const std::vector<std::string>& required,
                   boost::program_options::variables_map* values, int* status);

// Prints a usage error for command on stderr; returns 2.
int UsageError(const Subcommand& command, const std::string& what);

// Prints "blobloader-cli: NAME: MESSAGE" on stderr.
void Complain(const Subcommand& command, const std::string& message);

// The exit status of list and extract for a ReadError: 2 for a database (or
// destination) that cannot be used, 1 for a busy database or a failure.
int ExitStatusOf(const ReadError& error);

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_SUBCOMMAND_H_
