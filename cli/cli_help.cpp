// blobloader-cli help [COMMAND]: the overview help, or one command's help.
#include <iostream>

#include "cli/cli_import.h"
#include "cli/options.h"
#include "cli/subcommand.h"

namespace blobloader {
namespace cli {

namespace {

std::string HelpHelp() {
  return UsageOf(HelpSubcommand()) +
         "\nPrints the help of COMMAND, or without COMMAND the overview (as --help).\n\n"
         "Exit status:\n"
         "  0    the help was printed\n"
         "  2    COMMAND is not a command of blobloader-cli\n";
}

// Help that was asked for goes to stdout with status 0; a wrong request goes through UsageError,
// whose result becomes the exit status.
int RunHelp(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << HelpText() << std::flush;
    return kExitStored;
  }
  // Null stands for two cases, an unknown name and more than one argument; the message below tells
  // them apart by the count, so "help list extract" gives "too many arguments" without looking up
  // either name.
  const Subcommand* command = args.size() == 1 ? FindSubcommand(args[0]) : nullptr;
  if (command == nullptr) {
    return UsageError(HelpSubcommand(), args.size() == 1 ? "no command " + args[0]
                                                          : std::string("too many arguments"));
  }
  std::cout << command->help() << std::flush;
  return kExitStored;
}

}  // namespace

Subcommand HelpSubcommand() {
  return Subcommand{"help", "[COMMAND]", "print the help of COMMAND, or this overview",
                    RunHelp, HelpHelp};
}

}  // namespace cli
}  // namespace blobloader
