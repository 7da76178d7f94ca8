// blobloader-cli cat: the data of named rows to stdout, one after the other.
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "cli/cli_import.h"
#include "cli/help_format.h"
#include "cli/read_run.h"
#include "cli/subcommand.h"
#include "engine/archive/cat.h"
#include "engine/base/posix_io.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

// Built anew on each call and used by both the parser and the help text, so the options listed are
// the ones accepted.
po::options_description CatOptions() {
  po::options_description options("Options");
  AddCommonOptions(&options, "print no warnings (names not found, rows without data); the exit "
                             "status still tells");
  return options;
}

std::string CatHelp() {
  std::ostringstream text;
  // CatSubcommand stores a pointer to this function without calling it, so asking it for the usage
  // line here does not recurse.
  text << UsageOf(CatSubcommand()) << "\n"
       << "Writes the data of the row of each NAME in DATABASE to stdout, in the order\n"
          "given, byte for byte and nothing between them. A NAME is written as list shows\n"
          "it (every '\\' of the stored name as '/'), with or without its leading '/'; it\n"
          "is a name, not a pattern. Of several rows with one name the first is written.\n"
          "A NAME without a row, or whose row has no data (NULL), is named on stderr and\n"
          "the others are still written. Large rows are read and written in pieces of\n"
          "1 MiB: memory stays bounded. DATABASE is opened read-only; an import that is\n"
          "writing it makes the command fail at once (\"database is busy\"). Ctrl-C\n"
          "(SIGINT) or SIGTERM stops it between pieces.\n\n"
       << FormatOptions(CatOptions()) << "\n"
       << "Exit status:\n"
          "  0    the data of every NAME was written\n"
          "  3    done, but a NAME was not found or its row had no data (named on stderr)\n"
          "  2    the command line is wrong, or DATABASE is missing, no SQLite database,\n"
          "       or has no table Resources with the columns ResourceName, ResourceSize\n"
          "       and ResourceData\n"
          "  1    failed: a read or write error (also on stdout), or DATABASE is busy\n"
          "  130  cancelled by SIGINT or SIGTERM\n\n"
          "Examples:\n"
          "  blobloader-cli cat docs.sqlite3 /usr/share/doc/bash/README\n"
          "  blobloader-cli cat docs.sqlite3 usr/share/doc/bash/README | less\n";
  return text.str();
}

int RunCat(const std::vector<std::string>& args) {
  const Subcommand command = CatSubcommand();
  // The positional arguments need option names to be parsed, but they are kept out of CatOptions
  // so that the help does not list them as options.
  po::options_description hidden;
  hidden.add_options()
      ("database", po::value<std::string>())
      ("name", po::value<std::vector<std::string> >());
  po::positional_options_description positional;
  // The first argument becomes the database and -1 lets "name" take all the rest: "docs.sqlite3 a
  // b" gives the database docs.sqlite3 and the names a and b, in that order.
  positional.add("database", 1).add("name", -1);
  po::variables_map values;
  int status = 0;
  // On false the status is already decided and is returned as it is. The as calls below throw on
  // an absent value, so they rely on both names being present here.
  if (!ReadArguments(command, args, CatOptions(), hidden, positional, {"database", "name"},
                     &values, &status)) {
    return status;
  }
  const bool quiet = values.count("quiet") > 0;
  const std::string database = values["database"].as<std::string>();
  const std::vector<std::string> names = values["name"].as<std::vector<std::string> >();
  // Messages go to stderr because stdout carries the row data, where an extra line would corrupt
  // the output. With --quiet there is no message stream at all.
  CReadRun run(quiet ? nullptr : &std::cerr, nullptr, "rows");
  // Declared outside the lambda because the exit status is worked out from it after the run has
  // ended.
  CatReport report;
  try {
    run.Run([&]() {
      // Opened inside the try, so a ReadError from opening is reported like one from reading. The
      // handle is closed when the lambda ends.
      ArchiveDb db(database);
      CatCallbacks callbacks;
      // Writes straight to the descriptor, without the buffer of std::cout, and hands the result
      // of WriteAll back to CatRows.
      callbacks.onData = [](const char* data, std::size_t size) {
        return WriteAll(STDOUT_FILENO, data, size);
      };
      callbacks.onMessage = [&](const std::string& line) {
        run.Message("blobloader-cli: cat: " + line);
      };
      report = CatRows(db, names, callbacks, run.progress(), run.cancel());
    });
  } catch (const ReadError& error) {
    Complain(command, error.what());
    return ExitStatusOf(error);
  }
  // Cancellation is tested first, so a run that was cancelled and also failed to write reports
  // kExitCancelled.
  if (report.cancelled) {
    Complain(command, "cancelled");
    return kExitCancelled;
  }
  if (report.outputFailed) {
    Complain(command, "writing to stdout failed");
    return kExitFailed;
  }
  // Reached only when the run was neither cancelled nor stopped by its output, so what can still
  // be missing is the data of some names.
  return report.Complete() ? kExitStored : kExitIncomplete;
}

}  // namespace

// The only way to RunCat and CatHelp from outside, as both have internal linkage. RunCli calls the
// run member with the arguments that remain once the command word is taken out.
Subcommand CatSubcommand() {
  return Subcommand{"cat", "[options] DATABASE NAME...",
                    "write the data of the named rows of DATABASE to stdout", RunCat, CatHelp};
}

}  // namespace cli
}  // namespace blobloader
