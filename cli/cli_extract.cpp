// blobloader-cli extract: the rows of a database back as files below DEST.
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "cli/cli_import.h"
#include "cli/help_format.h"
#include "cli/read_run.h"
#include "cli/subcommand.h"
#include "engine/archive/extract.h"
#include "engine/names/read_messages.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

// Used for both parsing and help, so the two cannot drift apart. The value of --strip-components
// is read as a string, which leaves the number check and its error message to RunExtract.
po::options_description ExtractOptionsText() {
  po::options_description options("Options");
  options.add_options()
      ("strip-components", po::value<std::string>()->value_name("N"),
       "drop the first N components of each name (after its leading separators)")
      ("overwrite", "replace existing files (each through a temporary file and a rename); "
                    "without it an existing file is left untouched and named")
      ("no-metadata", "ignore the metadata table BlobloaderEntries: files get the umask's "
                      "modes and the time of extraction, links come back as copies, empty "
                      "directories are not made")
      ("no-same-owner", "do not give files the owner and group kept in BlobloaderEntries "
                        "(only root does; set-id bits are then not restored either)");
  AddCommonOptions(&options, "print nothing on stdout and no progress line; only the exit "
                             "status tells how it went (errors still go to stderr)");
  return options;
}

// The usage line comes from ExtractSubcommand, which only stores a pointer to this function, so
// the two do not call each other endlessly.
std::string ExtractHelp() {
  std::ostringstream text;
  text << UsageOf(ExtractSubcommand()) << "\n"
       << "Writes every row of the table Resources in DATABASE (with PATTERNs: each row\n"
          "that a PATTERN selects, as for list) as a file below the directory DEST,\n"
          "which is created if missing (its parent must exist). A name's separators\n"
          "('\\' and '/') split it into components; empty and '.' components are\n"
          "dropped, so a leading separator goes (as tar drops a leading '/'), and so do\n"
          "the '..' components that lead what is left. The file gets the row's data\n"
          "byte for byte, the modes of the umask and the time of the extraction.\n"
          "Nothing is ever written outside DEST: a name with a '..' component after\n"
          "another one or a NUL byte, or with nothing left after stripping, is skipped\n"
          "and named, and no symbolic link in DEST or below it is followed. A row whose\n"
          "path an earlier row had (as a file or a directory), a row without data\n"
          "(NULL), a row whose file would be the database itself or its journal, and a\n"
          "file that exists already (without --overwrite) are skipped and named too.\n"
          "Files are written by several threads. When stderr is a terminal, a progress\n"
          "line is shown there. Ctrl-C (SIGINT) or SIGTERM stops: the files written\n"
          "stay, the ones being written are removed.\n\n"
          "When DATABASE holds the table BlobloaderEntries (import --metadata), files\n"
          "get their modes and modification times, and run as root their owner and\n"
          "group (set-id bits only then); directories, empty ones too, are made with\n"
          "their modes and times (set after their files); symbolic links come back as\n"
          "links, created inside DEST with the target as stored, never followed.\n\n"
          "Round trip: 'blobloader-cli import SRC DB' then 'blobloader-cli extract DB\n"
          "OUT' gives OUT/SRC (SRC without its leading '/'), equal to SRC file for file\n"
          "and byte for byte, except that a '\\' inside a file name comes back as a\n"
          "directory separator.\n\n"
       << FormatOptions(ExtractOptionsText()) << "\n"
       << "Exit status:\n"
          "  0    every selected row was written\n"
          "  3    done, but some rows were skipped or a PATTERN selected nothing (each is\n"
          "       named)\n"
          "  2    the command line is wrong, DEST cannot be made, or DATABASE is missing,\n"
          "       no SQLite database, or has no table Resources with the columns\n"
          "       ResourceName, ResourceSize and ResourceData (nothing is written)\n"
          "  1    failed: a read or write error, a full disk, DATABASE is busy, or a\n"
          "       directory was moved out of DEST during the extraction\n"
          "  130  cancelled by SIGINT or SIGTERM\n\n"
          "Examples:\n"
          "  blobloader-cli extract docs.sqlite3 out\n"
          "  blobloader-cli extract --strip-components 3 docs.sqlite3 doc \\\n"
          "      /usr/share/doc/bash\n";
  return text.str();
}

// Turns the command line into ExtractOptions, runs ExtractRows under a CReadRun and maps the
// report to an exit status. The checks on the arguments come before the database is opened, so a
// usage error leaves the disk untouched.
int RunExtract(const std::vector<std::string>& args) {
  const Subcommand command = ExtractSubcommand();
  po::options_description hidden;
  hidden.add_options()
      ("database", po::value<std::string>())
      ("dest", po::value<std::string>())
      ("pattern", po::value<std::vector<std::string> >());
  po::positional_options_description positional;
  // One argument each for the database and the destination, and the rest are patterns:
  // "docs.sqlite3 doc /usr/share/doc/bash" gives the destination doc and one pattern.
  positional.add("database", 1).add("dest", 1).add("pattern", -1);
  po::variables_map values;
  int status = 0;
  // "pattern" is not in the list of names passed here because it may be absent; that is why it is
  // tested with count before it is read below.
  if (!ReadArguments(command, args, ExtractOptionsText(), hidden, positional,
                     {"database", "dest"}, &values, &status)) {
    return status;
  }
  const bool quiet = values.count("quiet") > 0;
  const std::string database = values["database"].as<std::string>();
  ExtractOptions options;
  options.destination = values["dest"].as<std::string>();
  // Many tools take "-" as stdout, so a user may expect that here. It is refused with a pointer to
  // cat, while "./-" does not match this test and still names such a directory.
  if (options.destination == "-") {
    return UsageError(command, "DEST '-' would be a directory named '-'; to write rows to "
                               "stdout use 'blobloader-cli cat DATABASE NAME...' (a directory "
                               "named '-' is ./-)");
  }
  if (values.count("strip-components")) {
    const std::string given = values["strip-components"].as<std::string>();
    if (!ReadCount(given, &options.stripComponents)) {
      return UsageError(command, "--strip-components wants a non-negative integer, not '" +
                                     given + "'");
    }
  }
  options.overwrite = values.count("overwrite") > 0;
  // This flag and the next are negative on the command line but positive in ExtractOptions, so
  // leaving them out turns metadata and ownership on.
  options.metadata = values.count("no-metadata") == 0;
  options.sameOwner = values.count("no-same-owner") == 0;
  if (values.count("pattern")) options.patterns = values["pattern"].as<std::vector<std::string> >();
  // Without patterns the vector stays empty, which selects every row; an empty string as a pattern
  // is a different case and is a usage error.
  if (HasEmptyPattern(options.patterns)) return UsageError(command, kEmptyPattern);

  // A progress line is meant for a terminal, so it is left out when stderr goes to a file or a
  // pipe, and also with --quiet.
  const bool progress = !quiet && isatty(STDERR_FILENO) == 1;
  // Unlike cat, the messages go to stdout, since the row data goes to files. Progress has its own
  // stream, so redirecting stdout captures the messages alone.
  CReadRun run(quiet ? nullptr : &std::cout, progress ? &std::cerr : nullptr, "files");
  // Filled inside the lambda and read after the run for the notices and the exit status, so it
  // must outlive the lambda.
  ExtractReport report;
  try {
    run.Run([&]() {
      ArchiveDb db(database);
      report = ExtractRows(
          db, options, [&](const std::string& line) { run.Message(line); }, run.progress(),
          run.cancel());
      // A cancelled run gets no summary; the line printed after the run tells how it ended. Lost
      // files count as skipped in the summary, so 2 skipped and 1 lost show as 3.
      if (!report.cancelled) {
        run.Message(readmsg::ExtractSummary(report.filesWritten, report.bytesWritten,
                                            report.skipped + report.lost));
      }
    });
  } catch (const ReadError& error) {
    Complain(command, error.what());
    return ExitStatusOf(error);
  }
  // Notices go through Complain and not through run.Message, so --quiet does not hold them back.
  // They come before the test for cancellation, so a cancelled run prints them too.
  for (const std::string& notice : report.notices) Complain(command, notice);
  // The order of the tests sets which result wins: cancelled, then lost files, then skipped rows.
  // A cancelled run that also lost files returns kExitCancelled.
  if (report.cancelled) {
    Complain(command, "cancelled; the files being written were removed");
    return kExitCancelled;
  }
  // A directory taken out of DEST while files were written into it is a
  // failure, not a row that was meant to be skipped.
  if (report.lost > 0) return kExitFailed;
  // Nothing was lost at this point, so an incomplete report means that the run finished but left
  // something out, which has a status of its own, apart from failure.
  return report.Complete() ? kExitStored : kExitIncomplete;
}

}  // namespace

// Gives RunCli the name to match, the function to run and the texts for help. The function and the
// help stay private to this file and are reached through the pointers stored here.
Subcommand ExtractSubcommand() {
  return Subcommand{"extract", "[options] DATABASE DEST [PATTERN...]",
                    "write the rows of DATABASE back as files below DEST", RunExtract,
                    ExtractHelp};
}

}  // namespace cli
}  // namespace blobloader
