/*
 * Turns the program's arguments into one DialogCommandLine and builds the texts that go with its
 * actions. The parser only records what was asked; it prints nothing and does not look at the
 * paths, so acting on the result is left to the caller.
 */
#include "ui/command_line.h"

#include <vector>

#include <boost/program_options/options_description.hpp>

#include "cli/help_format.h"

#include "ui/blobloader_app.h"

namespace blobloader {

DialogCommandLine ParseDialogCommandLine(int argc, const char* const argv[]) {
  DialogCommandLine line;
  std::vector<std::string> paths;
  std::string error;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only the first "--" is swallowed; a second one is taken as a path.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      line.action = DialogCommandLine::kHelp;
      return line;
    } else if (!optionsEnded && (arg == "-V" || arg == "--version")) {
      // --help still wins when it comes later.
      line.action = DialogCommandLine::kVersion;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      // The first unknown option gives the message, and the loop goes on because a later --help or
      // --version still wins. A lone "-" is too short for this branch and counts as a path.
      if (error.empty()) error = "unknown option " + arg;
    } else {
      paths.push_back(arg);
    }
  }
  // Must come before the error checks: "--wrong --version" has set error by now, yet still yields
  // kVersion.
  if (line.action == DialogCommandLine::kVersion) return line;
  if (error.empty() && paths.size() > 2) error = "more than two paths given";
  if (!error.empty()) {
    line.action = DialogCommandLine::kUsageError;
    line.error = error;
    return line;
  }
  if (!paths.empty()) line.source = paths[0];
  if (paths.size() > 1) line.database = paths[1];
  return line;
}

std::string DialogUsageLine() { return "Usage: blobloader [options] [SOURCE [DATABASE]]\n"; }

std::string DialogHelpText() {
  // The options are read by ParseDialogCommandLine (Qt takes its own out of
  // argv first); this description only gives their help the programs' layout.
  boost::program_options::options_description options;
  // Nothing ties this list to the parser's loop, so a new option has to be added in both.
  options.add_options()
      ("help,h", "print this help and exit")
      ("version,V", "print the version and exit");
  return DialogUsageLine() +
         "\n"
         "Opens the Blobloader dialog: pick a source directory (or a single file) and a\n"
         "database file, and every regular file under the source is loaded into the\n"
         "table Resources of that SQLite database. The log pane shows the progress.\n"
         "SOURCE and DATABASE fill the dialog's two fields (relative paths count from\n"
         "the current directory); the import starts with \"go\". Without them the\n"
         "fields hold the paths of the last import. blobloader-cli does the same from\n"
         "the command line.\n"
         "\n" +
         cli::FormatOptions(options);
}

std::string DialogVersionText() { return std::string("blobloader ") + kAppVersion + "\n"; }

}  // namespace blobloader
