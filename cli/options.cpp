/*
 * Reads the command line of an import or update into CliOptions and composes the help and version
 * texts. VisibleOptions is the link between the two halves: the parser and the help texts take
 * their options from the same description, so a flag added there is both accepted and documented.
 * ParseCommandLine passes the words through ParseArguments, settles help, version and missing
 * operands, and leaves the run's own flags to ReadRunFlags. The help functions join fixed
 * paragraphs with the formatted options and the table of subcommands.
 */
#include "cli/options.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <boost/program_options.hpp>

#include "cli/help_format.h"
#include "cli/run_flags.h"
#include "cli/subcommand.h"

#ifndef BLOBLOADER_VERSION
#error "BLOBLOADER_VERSION must be defined by the build"
#endif

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

// Shared by HelpText and ImportHelpText. The lines are broken by hand, since this text does not go
// through FormatOptions.
const char kImportText[] =
    "Loads every regular file under the directory SOURCE (or the single file\n"
    "SOURCE) into the SQLite database file DATABASE, one row of the table\n"
    "Resources per file. DATABASE is deleted and built anew; its directory must\n"
    "exist and it must not lie inside SOURCE. The log goes to stdout; when stderr\n"
    "is a terminal, a progress line is shown there. Ctrl-C (SIGINT) or SIGTERM\n"
    "cancels: the batches of 5000 rows committed so far stay in the file.\n"
    "A symbolic link to a regular file is stored as that file's contents under\n"
    "the link's name, also when the file lies outside SOURCE (--links inside or\n"
    "skip choose otherwise); a link to a directory is not entered, and a link that\n"
    "leads nowhere gets no row and a Note line.\n";

const char kUpdateText[] =
    "Brings the existing database DATABASE, made by an import of SOURCE, up to\n"
    "date with SOURCE in place: new files get a row, rows of files that are gone\n"
    "are deleted, rows of changed files are rewritten, unchanged rows are not\n"
    "written. Afterwards Resources holds what a fresh import would hold. Give\n"
    "SOURCE as it was given to the import (the names start with it). A file whose\n"
    "size, modification and status-change times, inode and device equal those\n"
    "kept in the table BlobloaderFiles is taken as unchanged without being read;\n"
    "any other file is compared byte for byte (--checksum: every file). The\n"
    "database is changed with a journal on disk in one transaction: a kill or a\n"
    "power loss leaves the state before. DATABASE must exist and hold the table\n"
    "Resources (without triggers); it is refused otherwise and left as it was.\n";

// Printed by all three help texts, so the wording has to hold for an import and an update alike.
const char kImportStatus[] =
    "  0    every regular file got its row\n"
    "  3    the run completed, but some files got no row or some directories\n"
    "       could not be listed (they are named in the log)\n"
    "  2    SOURCE or DATABASE was refused and left as it was (missing, no\n"
    "       database of Resources, another program's), or the command line is wrong\n"
    "  1    the run failed: the database could not be written, or it is busy\n"
    "       (another run is using it)\n"
    "  130  cancelled by SIGINT or SIGTERM\n";

// The mode decides which flags AddRunFlags declares, so callers must pass the mode they parse or
// describe: --checksum exists for an update alone, --track for an import alone.
po::options_description VisibleOptions(RunMode mode) {
  po::options_description options("Options");
  options.add_options()
      ("help,h", "print this help and exit")
      ("version,V", "print the version and exit")
      ("quiet,q", "print nothing on stdout and no progress line; only the exit status tells "
                  "how the run went (command-line errors still go to stderr)");
  AddRunFlags(&options, mode);
  return options;
}

}  // namespace

// Writes to *options only once both operands are known to be present; help, version and a missing
// operand leave it untouched. When ReadRunFlags fails, options->run may already be partly filled,
// so the caller should use *options after kRun only.
ParseOutcome ParseCommandLine(int argc, const char* const argv[], RunMode mode,
                              CliOptions* options, std::string* error) {
  // Positional words are stored under option names, so the operands need declarations too. Keeping
  // them in a description of their own leaves them out of the help, which formats VisibleOptions
  // alone.
  po::options_description hidden;
  hidden.add_options()
      ("source", po::value<std::string>())
      ("database", po::value<std::string>());
  po::options_description all;
  all.add(VisibleOptions(mode)).add(hidden);
  po::positional_options_description positional;
  // Each name takes one word, in this order: in "a b", a is the source and b the database, and a
  // third word has no place left.
  positional.add("source", 1).add("database", 1);

  po::variables_map values;
  // Skips argv[0]. With argc 0, std::min gives 0 and the range is empty instead of starting past
  // its end.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (!ParseArguments(args, all, positional, &values, error)) return ParseOutcome::kUsageError;
  // Looked at before the operands, so that --help alone is not refused for a missing SOURCE.
  if (values.count("help")) return ParseOutcome::kHelp;
  if (values.count("version")) return ParseOutcome::kVersion;
  // A lone operand word fills source first, so the message then names DATABASE as the one missing.
  if (!values.count("source") || !values.count("database")) {
    *error = values.count("source") ? "missing DATABASE" : "missing SOURCE and DATABASE";
    return ParseOutcome::kUsageError;
  }
  // Comes after the operand check, so a missing operand is reported before an exclusion file is
  // read.
  if (!ReadRunFlags(values, mode, &options->run, error)) return ParseOutcome::kUsageError;
  options->quiet = values.count("quiet") > 0;
  options->source = values["source"].as<std::string>();
  options->database = values["database"].as<std::string>();
  return ParseOutcome::kRun;
}

std::string UsageLine() { return "Usage: blobloader-cli [options] SOURCE DATABASE\n"; }

std::string HelpText() {
  std::ostringstream text;
  text << UsageLine();
  for (const Subcommand& command : Subcommands()) {
    text << "  or:  blobloader-cli " << command.name << " " << command.arguments << "\n";
  }
  text << "\n" << kImportText
       << "A first argument that is one of the commands below selects it; to import a\n"
          "directory named like one, write ./NAME or use the import command.\n\n"
       << "Commands ('blobloader-cli help COMMAND' describes each):\n";
  for (const Subcommand& command : Subcommands()) {
    std::string name = command.name;
    // Pads the name so that the summaries line up: "list" gets five blanks. resize would also cut
    // a longer name, so a command word needs at most eight letters to stay whole and apart from
    // its summary.
    name.resize(9, ' ');
    text << "  " << name << command.summary << "\n";
  }
  text << "\n" << FormatOptions(VisibleOptions(RunMode::kImport)) << "\n"
       << "Exit status (also of update):\n"
       << kImportStatus << "\n"
       << "Exit status of list, extract and cat:\n"
          "  0    every selected row was listed or written\n"
          "  3    done, but some rows were skipped or a PATTERN selected nothing\n"
          "  2    the command line is wrong, or DATABASE (or DEST) cannot be used\n"
          "  1    failed: a read or write error, or DATABASE is busy\n"
          "  130  cancelled by SIGINT or SIGTERM\n\n"
          "Exit status of verify (as cmp and diff):\n"
          "  0    identical\n"
          "  1    differences found\n"
          "  2    could not compare\n"
          "  130  cancelled by SIGINT or SIGTERM\n";
  return text.str();
}

std::string ImportHelpText() {
  std::ostringstream text;
  // Relies on the subcommand table having an entry for "import", as the result is dereferenced at
  // once.
  text << UsageOf(*FindSubcommand("import")) << "  or:  blobloader-cli [options] SOURCE DATABASE\n\n"
       << kImportText << "\n"
       << FormatOptions(VisibleOptions(RunMode::kImport)) << "\n"
       << "Exit status:\n"
       << kImportStatus;
  return text.str();
}

std::string UpdateHelpText() {
  std::ostringstream text;
  text << UsageOf(*FindSubcommand("update")) << "\n"
       << kUpdateText << "\n"
       << FormatOptions(VisibleOptions(RunMode::kUpdate)) << "\n"
       << "Exit status:\n"
       << kImportStatus;
  return text.str();
}

// Starting from a std::string makes + join the parts; two string literals cannot be added.
std::string VersionText() { return std::string("blobloader-cli ") + BLOBLOADER_VERSION + "\n"; }

}  // namespace cli
}  // namespace blobloader
