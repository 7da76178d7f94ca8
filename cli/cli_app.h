// RunCli: everything blobloader-cli does, behind a thin main(): reads the
// command line, prints help, version or a usage error, or runs one import
// (CCliImport) with its log on stdout and, when stderr is a terminal, a
// progress line on stderr.
//
// Thread-safety: call once, on the process's main thread.
#ifndef BLOBLOADER_CLI_CLI_APP_H_
#define BLOBLOADER_CLI_CLI_APP_H_

namespace blobloader {
namespace cli {

// Returns the process's exit status (see ExitStatus in cli_import.h). Never
// throws: an unexpected failure is printed on stderr and gives status 1.
int RunCli(int argc, const char* const argv[]) noexcept;

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_CLI_APP_H_
