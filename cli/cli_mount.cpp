// blobloader-cli mount and umount: a database shown read-only as a folder
// through FUSE, and the undoing of such a mount. The work is in engine/mount.
#include <iostream>
#include <sstream>

#include "cli/cli_import.h"
#include "cli/help_format.h"
#include "cli/subcommand.h"
#include "engine/archive/archive_db.h"
#include "engine/mount/background.h"
#include "engine/mount/mount_fs.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

// The options that help shows, built afresh on each call. MountHelp prints them and RunMount
// parses with them, so an option added here reaches both. Each -o becomes one string of the
// vector: "-o allow_other -o max_read=4096" gives two, and a comma list given to one -o stays a
// single string, since nothing here splits it.
po::options_description MountOptions() {
  po::options_description options("Options");
  options.add_options()
      ("foreground,f", "stay in the foreground (the log goes to stderr); SIGINT (Ctrl-C), "
                       "SIGTERM or SIGHUP unmount and end the command")
      ("options,o", po::value<std::vector<std::string> >()->composing()->value_name("OPTIONS"),
       "FUSE mount options, comma-separated and repeatable, handed to libfuse: "
       "allow_other, allow_root, max_read=N, ... (allow_other needs root or "
       "user_allow_other in /etc/fuse.conf)");
  AddCommonOptions(&options, "print nothing on stdout (the line that says the mount is ready)");
  return options;
}

// Takes its usage line from MountSubcommand, which in turn stores a pointer to this function. That
// is no recursion, because the pointer is stored there and not called.
std::string MountHelp() {
  std::ostringstream text;
  text << UsageOf(MountSubcommand()) << "\n"
       << "Shows DATABASE read-only as a folder at MOUNTPOINT (an existing empty\n"
          "directory) through FUSE, so that every program can read its files in place.\n"
          "The folders come from the names as extract reads them ('\\' and '/' separate,\n"
          "leading separators are dropped); each row is a file whose size is its BLOB's\n"
          "length. A name that extract would refuse (a \"..\" component, a NUL byte,\n"
          "nothing left), a second row of one path, a path through a file of an earlier\n"
          "row and a component longer than 255 bytes are not shown: each such row is\n"
          "named once on stderr (\"Skipped NAME: REASON\"). Files are mode 0444, folders\n"
          "0555, owned by the user who mounts, and every time is the database file's\n"
          "modification time. Reads go straight to the BLOBs, in pieces; the kernel may\n"
          "cache them.\n\n"
          "The mount shows DATABASE as it was when it was mounted: it keeps the file\n"
          "open in one read transaction until it is unmounted. An update of DATABASE\n"
          "meanwhile fails (\"database is busy\"); an import that replaces the file\n"
          "writes a new file, and the mount goes on showing the old one until it is\n"
          "unmounted.\n\n"
          "By default the command returns once the mount is ready and serves it in the\n"
          "background; unmount with\n"
          "  fusermount3 -u MOUNTPOINT      or      blobloader-cli umount MOUNTPOINT\n"
          "With -f it stays in the foreground until unmounted, SIGINT or SIGTERM.\n\n"
       << FormatOptions(MountOptions()) << "\n"
       << "Exit status:\n"
          "  0    mounted (and, with -f, unmounted again)\n"
          "  2    the command line is wrong, DATABASE is missing, no SQLite database or\n"
          "       has no table Resources with the columns ResourceName, ResourceSize and\n"
          "       ResourceData, MOUNTPOINT is missing, no directory or not empty, or\n"
          "       libfuse refuses an option\n"
          "  1    failed: DATABASE is busy, /dev/fuse is missing, or the mount failed\n\n"
          "Examples:\n"
          "  blobloader-cli mount docs.sqlite3 /mnt/docs\n"
          "  grep -r 'GNU' /mnt/docs/usr/share/doc/bash\n"
          "  fusermount3 -u /mnt/docs\n";
  return text.str();
}

// Declares help itself instead of calling AddCommonOptions, so the quiet option that RunMount
// reads is not declared here.
po::options_description UmountOptions() {
  po::options_description options("Options");
  options.add_options()("help,h", "print this help and exit");
  return options;
}

std::string UmountHelp() {
  std::ostringstream text;
  text << UsageOf(UmountSubcommand()) << "\n"
       << "Undoes the mount at MOUNTPOINT that `blobloader-cli mount` made, by running\n"
          "fusermount3 -u MOUNTPOINT (package fuse3); the serving process then ends.\n\n"
       << FormatOptions(UmountOptions()) << "\n"
       << "Exit status:\n"
          "  0    unmounted\n"
          "  2    the command line is wrong\n"
          "  1    the unmount failed (fusermount3 says why on stderr)\n";
  return text.str();
}

// Only a count of exactly 1 takes the singular: 0 gives "0 files", 1 gives "1 file".
std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Turns the arguments into mount::MountOptions, then passes the one serve function either to a
// direct call or to RunInBackground, so both ways mount, report and fail alike.
int RunMount(const std::vector<std::string>& args) {
  const Subcommand command = MountSubcommand();
  // Boost maps bare arguments to named options, so both operands need a declaration. They stay in
  // a separate description because MountHelp prints only MountOptions().
  po::options_description hidden;
  hidden.add_options()
      ("database", po::value<std::string>())
      ("mountpoint", po::value<std::string>());
  po::positional_options_description positional;
  // The order of the add calls decides which operand is which. Each takes one argument, so a third
  // has no name to go to.
  positional.add("database", 1).add("mountpoint", 1);
  po::variables_map values;
  int status = 0;
  // On false, status already holds the exit status. Past this point both required operands are
  // present, which the as<> calls below rely on, as they throw for a missing value.
  if (!ReadArguments(command, args, MountOptions(), hidden, positional,
                     {"database", "mountpoint"}, &values, &status)) {
    return status;
  }
  mount::MountOptions options;
  options.database = values["database"].as<std::string>();
  options.mountpoint = values["mountpoint"].as<std::string>();
  // Without any -o the value is absent and as<> would throw, so fuseOptions then keeps its
  // default.
  if (values.count("options")) {
    options.fuseOptions = values["options"].as<std::vector<std::string> >();
  }
  const bool quiet = values.count("quiet") > 0;
  const bool foreground = values.count("foreground") > 0;

  // Not subject to quiet, which silences only the summary on stdout.
  const auto onMessage = [](const std::string& line) { std::cerr << line << std::endl; };
  // Serves the mount; calls ready once it is in place. Returns the exit status.
  const auto serve = [&](const std::function<void()>& ready) {
    // The lambda holds references to locals of RunMount, so it must not be called after RunMount
    // has returned.
    try {
      mount::ServeMount(options, onMessage, [&](const mount::MountSummary& summary) {
        if (!quiet) {
          // With 3 files, 1 folder, 120 bytes and 2 hidden rows the line ends "3 files, 1 folder,
          // 120 bytes; 2 rows not shown".
          std::cout << "Mounted " << options.database << " on " << options.mountpoint << ": "
                    << Plural(summary.files, "file", "files") << ", "
                    << Plural(summary.folders, "folder", "folders") << ", "
                    << summary.bytes << " bytes";
          if (summary.hidden > 0) {
            std::cout << "; " << Plural(summary.hidden, "row", "rows") << " not shown";
          }
          // The flush comes before ready(), so the line is already out when whoever waits for the
          // mount goes on.
          std::cout << std::endl;
        }
        // Outside the quiet test: readiness must be signalled even when nothing is printed.
        ready();
      });
    } catch (const ReadError& error) {
      Complain(command, error.what());
      return ExitStatusOf(error);
    }
    // The cast keeps both returns of the lambda the same type, int. Returning the bare enumerator
    // would make return type deduction fail.
    return static_cast<int>(kExitStored);
  };
  // Nobody waits for readiness in the foreground, so ready does nothing.
  if (foreground) return serve([] {});
  return mount::RunInBackground(serve);
}

int RunUmount(const std::vector<std::string>& args) {
  const Subcommand command = UmountSubcommand();
  const po::options_description visible = UmountOptions();
  po::options_description hidden;
  hidden.add_options()("mountpoint", po::value<std::string>());
  po::positional_options_description positional;
  positional.add("mountpoint", 1);
  po::variables_map values;
  int status = 0;
  if (!ReadArguments(command, args, visible, hidden, positional, {"mountpoint"}, &values,
                     &status)) {
    return status;
  }
  // Any nonzero result becomes 1. Passing a 2 through would read as a wrong command line, which is
  // what 2 means in the help.
  return mount::Unmount(values["mountpoint"].as<std::string>()) == 0 ? kExitStored : kExitFailed;
}

}  // namespace

Subcommand MountSubcommand() {
  return Subcommand{"mount", "[options] DATABASE MOUNTPOINT",
                    "show DATABASE read-only as a folder at MOUNTPOINT (FUSE)", RunMount,
                    MountHelp};
}

// The usage text names no [options], as help is the only one umount declares.
Subcommand UmountSubcommand() {
  return Subcommand{"umount", "MOUNTPOINT", "undo a mount (fusermount3 -u MOUNTPOINT)",
                    RunUmount, UmountHelp};
}

}  // namespace cli
}  // namespace blobloader
