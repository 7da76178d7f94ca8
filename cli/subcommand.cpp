/*
 * Looks up a subcommand by its word and turns its arguments into option values, or into an exit
 * status when it is not to run. ReadArguments joins the visible and hidden options, has
 * ParseArguments fill the variables map, and then looks at --help before the required operands.
 * Parse errors and missing operands both end in UsageError, which prints the usage line and hands
 * back the status. Boost.Program_options reports its errors as exceptions, and ParseArguments
 * turns them into text.
 */
#include "cli/subcommand.h"

#include <iostream>

#include "cli/cli_import.h"
#include "engine/archive/archive_db.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

const std::vector<Subcommand>& Subcommands() {
  // Built on the first call and kept until the program ends, so the pointers FindSubcommand
  // returns into it stay valid.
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

namespace {

// '%' as "\x01p" and '\x01' as "\x01\x01": no '%' is left, and Unhide gives
// the text back.
std::string Hide(const std::string& text) {
  std::string hidden;
  for (char c : text) {
    // A literal \x01 is doubled so that it cannot be mistaken for a hidden '%': "5%" becomes
    // "5\x01p", while "\x01p" becomes "\x01\x01p" and comes back unchanged.
    if (c == '%') {
      hidden += "\x01p";
    } else if (c == '\x01') {
      hidden += "\x01\x01";
    } else {
      hidden += c;
    }
  }
  return hidden;
}

std::string Unhide(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A \x01 is read together with the character after it; one at the very end has no partner and
    // is copied as it is.
    if (text[i] == '\x01' && i + 1 < text.size()) {
      ++i;
      shown += text[i] == 'p' ? '%' : text[i];
    } else {
      shown += text[i];
    }
  }
  return shown;
}

void Parse(const std::vector<std::string>& args, const po::options_description& options,
           const po::positional_options_description& positional, po::variables_map* values) {
  po::store(po::command_line_parser(args).options(options).positional(positional).run(), *values);
  po::notify(*values);
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, const po::options_description& options,
                    const po::positional_options_description& positional,
                    po::variables_map* values, std::string* error) {
  try {
    Parse(args, options, positional, values);
    return true;
  } catch (const po::error&) {
    // Its what() may never return (see the header): not called.
  }
  std::vector<std::string> hidden;
  for (const std::string& arg : args) hidden.push_back(Hide(arg));
  // The second parse fills a map of its own, so no hidden text reaches *values.
  po::variables_map scratch;
  try {
    Parse(hidden, options, positional, &scratch);
    *error = "invalid command line";  // not expected: the same arguments, '%' aside
  } catch (const po::error& e) {
    *error = Unhide(e.what());
  }
  return false;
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
  std::string error;
  if (!ParseArguments(args, all, positional, values, &error)) {
    *status = UsageError(command, error);
    return false;
  }
  // Checked before the required operands, so that --help works with none given. An unknown option
  // beside --help is still a usage error, since the parse fails first.
  if (values->count("help")) {
    std::cout << command.help() << std::flush;
    *status = kExitStored;
    return false;
  }
  for (const std::string& name : required) {
    if (!values->count(name)) {
      std::string upper = name;
      // Changes ASCII letters only, whatever the locale: a required "database" is reported as
      // "missing DATABASE".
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
