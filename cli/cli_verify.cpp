// blobloader-cli verify: compares a database with the tree it was imported from.
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "cli/help_format.h"
#include "cli/read_run.h"
#include "cli/run_flags.h"
#include "cli/subcommand.h"
#include "engine/archive/verify.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

// Exit statuses of verify, as cmp and diff have them.
enum VerifyStatus : int {
  kIdentical = 0,
  kDifferent = 1,
  // Outranks kDifferent: RunVerify returns it whenever an entry was unreadable, even if
  // differences were also found.
  kNotCompared = 2,
  // 128 plus 2, the number of SIGINT, as shells report a process ended by that signal; a stop by
  // SIGTERM gives the same value.
  kVerifyCancelled = 130,
};

// Both the parser in RunVerify and the text in VerifyHelp take their options from here, so an
// option added here is accepted and documented together.
po::options_description VerifyOptions() {
  po::options_description options("Options");
  AddCommonOptions(&options, "print nothing on stdout and no progress line; only the exit "
                             "status tells the outcome (errors still go to stderr)");
  AddExcludeFlags(&options, "name every excluded entry");
  options.add_options()
      ("metadata", "also compare each directory's, file's and link's mode, modification "
                   "time and link target with the table BlobloaderEntries (import "
                   "--metadata): 'metadata differs PATH: WHAT', 'metadata missing PATH', "
                   "'extra entry NAME'");
  return options;
}

std::string VerifyHelp() {
  std::ostringstream text;
  text << UsageOf(VerifySubcommand()) << "\n"
       << "Compares DATABASE with the directory (or file) SOURCE. SOURCE is walked\n"
          "exactly as the import walks it and every name is made as the import makes it,\n"
          "so give SOURCE as it was given to the import. Each difference is printed on\n"
          "stdout: \"missing PATH\" (a file without a row), \"extra NAME\" (a row without\n"
          "a file), \"differs PATH\" (size or contents), \"bad size text NAME\" (a\n"
          "ResourceSize that is not the BLOB's length), \"duplicate NAME\" (a second row\n"
          "of a name); files and directories that cannot be read are named as the import\n"
          "names them. Contents are compared in full. A summary line ends the output.\n"
          "With --exclude and --exclude-from the walk leaves out what the import with the\n"
          "same options leaves out: the rows of such entries count as extra.\n"
          "DATABASE is first checked with PRAGMA quick_check, so verify also tells\n"
          "whether a database is sound. When stderr is a terminal, a progress line is\n"
          "shown there. Ctrl-C (SIGINT) or SIGTERM stops.\n\n"
       << FormatOptions(VerifyOptions()) << "\n"
       << "Exit status (as cmp and diff):\n"
          "  0    identical\n"
          "  1    differences found\n"
          "  2    could not compare: the command line is wrong, SOURCE is missing,\n"
          "       DATABASE is missing, unusable, busy or fails its quick check, or a file\n"
          "       or directory could not be read\n"
          "  130  cancelled by SIGINT or SIGTERM\n\n"
          "Example:\n"
          "  blobloader-cli verify /usr/share/doc docs.sqlite3\n";
  return text.str();
}

// Parses the arguments, runs the comparison inside CReadRun and turns the report into a
// VerifyStatus. Errors in the command line return early, before the database is opened.
int RunVerify(const std::vector<std::string>& args) {
  const Subcommand command = VerifySubcommand();
  // The two positional arguments need option names to be stored under. They are kept apart from
  // VerifyOptions so that the help does not list them as flags.
  po::options_description hidden;
  hidden.add_options()
      ("source", po::value<std::string>())
      ("database", po::value<std::string>());
  po::positional_options_description positional;
  // Order matters: the first bare argument becomes source and the second database, one each.
  positional.add("source", 1).add("database", 1);
  po::variables_map values;
  int status = 0;
  if (!ReadArguments(command, args, VerifyOptions(), hidden, positional, {"source", "database"},
                     &values, &status)) {
    return status;
  }
  // Besides the exclude patterns, this supplies the verbose and links settings handed to
  // VerifyTree below.
  RunOptions excluding;
  std::string unreadable;
  if (!ReadExcludeFlags(values, &excluding, &unreadable)) return UsageError(command, unreadable);
  const ExcludeRules exclude(excluding.excludes);
  const bool quiet = values.count("quiet") > 0;
  const std::string source = values["source"].as<std::string>();
  const std::string database = values["database"].as<std::string>();
  // isatty gives 0 for a pipe, a file or an error, so redirected stderr gets no progress line.
  const bool progress = !quiet && isatty(STDERR_FILENO) == 1;
  CReadRun run(quiet ? nullptr : &std::cout, progress ? &std::cerr : nullptr, "files");
  // Declared outside the lambda because the exit status is worked out from it after Run has
  // returned.
  VerifyReport report;
  try {
    run.Run([&]() {
      ArchiveDb db(database);
      report = VerifyTree(
          db, source, [&](const std::string& line) { run.Message(line); }, run.progress(),
          run.cancel(), &exclude, excluding.verbose, excluding.links,
          values.count("metadata") > 0);
      // A cancelled walk has seen only part of the tree, so its counts are not printed as a
      // summary.
      if (!report.cancelled) run.Message(report.Summary());
    });
  } catch (const ReadError& error) {
    Complain(command, error.what());
    return kNotCompared;
  }
  // The order of these checks sets the precedence: cancelled, then unreadable, then differences.
  // With 3 differences and 1 unreadable file the status is 2, not 1, and 0 requires that all three
  // are absent.
  if (report.cancelled) {
    Complain(command, "cancelled");
    return kVerifyCancelled;
  }
  if (report.unreadable > 0) return kNotCompared;
  return report.Differences() > 0 ? kDifferent : kIdentical;
}

}  // namespace

// RunVerify and VerifyHelp call this function while it names them in its result. That does not
// recurse, since they are only stored here, not called.
Subcommand VerifySubcommand() {
  return Subcommand{"verify", "[options] SOURCE DATABASE",
                    "compare DATABASE with the tree SOURCE it was imported from", RunVerify,
                    VerifyHelp};
}

}  // namespace cli
}  // namespace blobloader
