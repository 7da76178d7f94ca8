#include "cli/subcommand.h"

#include <iostream>

#include "cli/cli_import.h"
#include "engine/archive/archive_db.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> table{
      ImportSubcommand(), UpdateSubcommand(), ListSubcommand(), ExtractSubcommand(),
      CatSubcommand(), VerifySubcommand(), MountSubcommand(), UmountSubcommand(),
      HelpSubcommand(),
  };
  return table;
}

const Subcommand* FindSubcommand(const std::string& word) {
  for (const Subcommand& command : Subcommands()) {
    if (word == command.name) return &command;
  }
  return nullptr;
}

std::string UsageOf(const Subcommand& command) {
  return std::string("Usage: blobloader-cli ") + command.name + " " + command.arguments + "\n";
}

void AddCommonOptions(po::options_description* options, const char* quietText) {
  options->add_options()
      ("quiet,q", quietText)
      ("help,h", "print this help and exit");
}

int UsageError(const Subcommand& command, const std::string& what) {
  std::cerr << "blobloader-cli: " << command.name << ": " << what << "\n"
            << UsageOf(command) << "Try 'blobloader-cli help " << command.name
            << "' for more information.\n";
  return kExitRejected;
}

void Complain(const Subcommand& command, const std::string& message) {
  std::cerr << "blobloader-cli: " << command.name << ": " << message << std::endl;
}

bool ReadArguments(const Subcommand& command, const std::vector<std::string>& args,
                   const po::options_description& visible, const po::options_description& hidden,
                   const po::positional_options_description& positional,
                   const std::vector<std::string>& required, po::variables_map* values,
                   int* status) {
  po::options_description all;
  all.add(visible).add(hidden);
  try {
    po::store(po::command_line_parser(args).options(all).positional(positional).run(), *values);
    po::notify(*values);
  } catch (const po::error& e) {
    *status = UsageError(command, e.what());
    return false;
  }
  if (values->count("help")) {
    std::cout << command.help() << std::flush;
    *status = kExitStored;
    return false;
  }
  for (const std::string& name : required) {
    if (!values->count(name)) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      *status = UsageError(command, "missing " + upper);
      return false;
    }
  }
  return true;
}

int ExitStatusOf(const ReadError& error) {
  return error.kind() == ReadError::kUnusable ? kExitRejected : kExitFailed;
}

}  // namespace cli
}  // namespace blobloader
