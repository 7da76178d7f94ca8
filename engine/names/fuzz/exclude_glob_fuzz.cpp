// Fuzz target: exclude globs and --exclude-from lines against names, and the
// read side's name patterns against shown names.
// Input: the first line is the entry's relative path (its last element is
// the name; a first byte of 'd' marks a directory and is dropped); the rest
// is an exclusion file, written to a temporary file and read back with
// ReadExcludeFile; its globs also serve as list/extract patterns. No input
// may crash, and none may take long (libFuzzer's -timeout catches a matcher
// that backtracks without bound, e.g. "*a*a*a*a*a*a*b" against a long name).
// Every glob read must be one line of the file (less a trailing "\r").
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/names/exclude_rules.h"
#include "engine/names/resource_names.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string g_file;  // the exclusion file, rewritten for each input

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/exclude_glob_fuzz.XXXXXX";
  const int fd = ::mkstemp(&path[0]);
  if (fd < 0) std::abort();
  ::close(fd);
  g_file = path;
  std::atexit([] { ::unlink(g_file.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string relative = input.substr(0, newline);
  const std::string lines = newline == std::string::npos ? "" : input.substr(newline + 1);
  const bool isDirectory = !relative.empty() && relative[0] == 'd';
  if (isDirectory) relative.erase(0, 1);
  // The walk hands NUL-terminated names: a NUL ends the path.
  relative.erase(std::min(relative.find('\0'), relative.size()));
  const std::size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);

  FILE* file = std::fopen(g_file.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(lines.data(), 1, lines.size(), file);
  std::fclose(file);
  std::vector<std::string> globs;
  std::string error;
  if (!blobloader::ReadExcludeFile(g_file, &globs, &error)) {
    // A refused file (too large, a line too long) appends nothing and says why.
    Require(globs.empty() && !error.empty());
    return 0;
  }
  std::vector<std::string> fileLines(1);
  for (char c : lines) {
    if (c == '\n') {
      fileLines.emplace_back();
    } else {
      fileLines.back().push_back(c);
    }
  }
  for (const std::string& glob : globs) {
    bool isLine = false;
    for (const std::string& line : fileLines) {
      isLine = isLine || line == glob || line == glob + "\r";
    }
    Require(isLine);
  }

  const blobloader::ExcludeRules rules(globs);
  rules.Excludes(relative.c_str(), name.c_str(), isDirectory);
  // A glob that is the name itself, without glob characters, excludes it.
  if (!name.empty() && name.find_first_of("*?[\\/") == std::string::npos) {
    const blobloader::ExcludeRules literal(std::vector<std::string>{name});
    Require(literal.Excludes(relative.c_str(), name.c_str(), isDirectory));
  }

  blobloader::names::NameSelection selection(globs);
  selection.Select(relative);
  selection.Unmatched();
  return 0;
}
