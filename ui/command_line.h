// The command line of the desktop program:
//   blobloader [-h|--help] [-V|--version] [SOURCE [DATABASE]]
// SOURCE and DATABASE fill the dialog's two path fields (nothing starts
// before "go"); --help and --version print their text and end the program.
//
// Qt's own options (-platform, -style, ...) are taken out of argv by the
// QApplication constructor, so the paths are read after it; --help and
// --version are looked for before it, so that they work without a display.
//
// Thread-safety: plain functions without shared state; any thread.
#ifndef BLOBLOADER_UI_COMMAND_LINE_H_
#define BLOBLOADER_UI_COMMAND_LINE_H_

#include <string>

namespace blobloader {

struct DialogCommandLine {
  enum Action {
    kShowDialog,   // show the dialog, with source and database (possibly empty)
    kHelp,         // print HelpText() and end with status 0
    kVersion,      // print VersionText() and end with status 0
    kUsageError,   // print error and the usage line to stderr, end with status 2
  };
  Action action = kShowDialog;
  std::string source;    // SOURCE as given, or empty
  std::string database;  // DATABASE as given, or empty
  std::string error;     // kUsageError: a one-line reason
};

// Reads argv (argv[0] is the program). -h/--help and -V/--version win over
// everything else given (also over a wrong option); after "--" every
// argument is a path. More than two paths, or an unknown option, is a
// usage error.
DialogCommandLine ParseDialogCommandLine(int argc, const char* const argv[]);

// Usage line, what the program does, the options. Ends in a newline.
std::string DialogHelpText();
// "Usage: blobloader [options] [SOURCE [DATABASE]]" and a newline.
std::string DialogUsageLine();
// "blobloader <project version>" and a newline.
std::string DialogVersionText();

}  // namespace blobloader

#endif  // BLOBLOADER_UI_COMMAND_LINE_H_
