// Fuzz target: the command line of every subcommand, run in-process through
// RunCli. Input: the arguments after the program's name, separated by NUL
// bytes (at most 16, each cut at 256 bytes). Each input runs in a fresh copy
// of a small fixture (a tree "tree" with three files and its database
// "data.db") in a temporary directory that is the current directory; so that
// no run reads or writes outside it, every "/" of an argument is read as "_"
// and every ".." as "._" (no absolute path, no way up). stdin is /dev/null.
// The exit status must be one of those the subcommand documents (0, 1, 2, 3;
// verify 0, 1, 2; help 0, 2), RunCli must not crash or throw, and nothing
// may appear beside the copy.
// Run it with -close_fd_mask=3: the commands print on stdout and stderr.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;     // the temporary directory
fs::path g_fixture;  // the tree and its database, never changed
fs::path g_work;     // the copy each input runs in
fs::path g_start;    // the current directory at start, back after each input

// stdout and stderr are closed while fuzzing (-close_fd_mask=3): a failed
// check is also written to cli_args_fuzz.failure in the starting directory.
[[noreturn]] __attribute__((noinline)) void Fail(const char* check, int line,
                                                 const std::string& detail) {
  std::ofstream(g_start / "cli_args_fuzz.failure", std::ios::app)
      << "line " << line << ": " << check << ": " << detail << "\n";
  std::abort();
}

#define REQUIRE(check, detail) \
  do {                         \
    if (!(check)) Fail(#check, __LINE__, detail); \
  } while (false)

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int Run(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"blobloader-cli"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return blobloader::cli::RunCli(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string root = std::string(dir != nullptr ? dir : "/tmp") + "/cli_args_fuzz.XXXXXX";
  if (::mkdtemp(&root[0]) == nullptr) std::abort();
  g_root = root;
  g_start = fs::current_path();
  g_fixture = g_root / "fixture";
  g_work = g_root / "work";
  fs::create_directories(g_fixture / "tree" / "sub");
  WriteFile(g_fixture / "tree" / "a.txt", "alpha\n");
  WriteFile(g_fixture / "tree" / "sub" / "b.bin", std::string("\0\1\2\3", 4));
  WriteFile(g_fixture / "tree" / "sub" / "empty", "");
  WriteFile(g_fixture / "globs", "*.bin\n# comment\nsub/\n");
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) std::abort();
  ::close(in);
  if (::chdir(g_fixture.c_str()) != 0) std::abort();
  if (Run({"-q", "tree", "data.db"}) != 0) std::abort();
  if (::chdir(g_start.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code error;
    fs::remove_all(g_root, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 16; ++i) {
    const char c = static_cast<char>(data[i]);
    std::string& arg = args.back();
    if (c == '\0') {
      args.emplace_back();
    } else if (arg.size() < 256) {
      arg.push_back(c == '/' ? '_' : c);
      if (arg.size() >= 2 && arg.compare(arg.size() - 2, 2, "..") == 0) arg.back() = '_';
    }
  }
  if (args.size() > 16) args.resize(16);
  if (size == 0) args.clear();

  // A copy can fail for reasons of the machine, not of the input (once in
  // 700 000 runs a file came out short while the machine was shared): the
  // copy is tried again before the run counts as failed.
  std::error_code error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(g_work, error);
    if (!error) fs::copy(g_fixture, g_work, fs::copy_options::recursive, error);
    if (!error) break;
  }
  REQUIRE(!error, "making the copy: " + error.message());
  REQUIRE(::chdir(g_work.c_str()) == 0, g_work.string());
  const int status = Run(args);
  REQUIRE(::chdir(g_start.c_str()) == 0, g_start.string());

  // Nothing was written beside the copy.
  for (const fs::directory_entry& entry : fs::directory_iterator(g_root)) {
    const fs::path name = entry.path().filename();
    REQUIRE(name == "fixture" || name == "work", name.string());
  }

  const std::string word = args.empty() ? "" : args[0];
  const std::string got = "status " + std::to_string(status) + " of " + word;
  if (word == "verify") {
    REQUIRE(status >= 0 && status <= 2, got);
  } else if (word == "help") {
    REQUIRE(status == 0 || status == 2, got);
  } else {
    REQUIRE(status >= 0 && status <= 3, got);
  }
  return 0;
}
