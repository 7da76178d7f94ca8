// RunCli: everything blobloader-cli does, behind a thin main(): picks the
// subcommand by the first argument (subcommand.h) or else reads the bare
// import form, prints help, version or a usage error, or runs one import
// (CCliImport) or one read-side operation (list, extract, verify).
//
// Thread-safety: call once, on the process's main thread.
#ifndef BLOBLOADER_CLI_CLI_APP_H_
#define BLOBLOADER_CLI_CLI_APP_H_

namespace blobloader {
namespace cli {

// Returns the process's exit status (see ExitStatus in cli_import.h). Never
// throws: an unexpected failure is printed on stderr and gives status 1.
int RunCli(int argc, const char* const argv[]) noexcept;

// The bare form "blobloader-cli [options] SOURCE DATABASE": reads it and runs
// the import. Returns the exit status. (cli_import_command.cpp)
int RunBareImport(int argc, const char* const argv[]);

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_CLI_APP_H_
