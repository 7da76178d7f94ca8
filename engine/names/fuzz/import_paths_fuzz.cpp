// Fuzz target: the import's checks of its two paths. Runs in a small tree
// in a temporary directory (a source "src" with a folder and links into and
// out of it, an empty file, a database header file and a text file beside
// it) so that relative paths meet real entries.
// Input: the source path, a NUL, the database path.
// A database whose directory resolves (realpath(3), independent of the unit)
// to the source or below it must be refused (IsInsideImportTree true), and
// the checks of what lies at the database path must not crash. Nothing is
// changed on disk.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/names/path_rules.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

bool Resolve(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return false;
  *out = buffer;
  return true;
}

std::string g_root;
std::string g_start;  // the current directory at start, back after each input

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string root = std::string(dir != nullptr ? dir : "/tmp") + "/import_paths_fuzz.XXXXXX";
  if (::mkdtemp(&root[0]) == nullptr) std::abort();
  g_root = root;
  char start[PATH_MAX];
  if (::getcwd(start, sizeof start) == nullptr) std::abort();
  g_start = start;
  if (::chdir(root.c_str()) != 0) std::abort();
  if (::mkdir("src", 0755) != 0 || ::mkdir("src/sub", 0755) != 0 || ::mkdir("out", 0755) != 0) {
    std::abort();
  }
  WriteFile("src/sub/file", "x");
  WriteFile("empty.db", "");
  WriteFile("src/old.db", std::string("SQLite format 3\0", 16) + "rest");
  WriteFile("notes.txt", "not a database");
  if (::symlink("sub", "src/here") != 0 || ::symlink("..", "src/sub/up") != 0 ||
      ::symlink("src/sub", "inside") != 0 || ::symlink("../out", "src/away") != 0 ||
      ::symlink("missing", "dangling") != 0) {
    std::abort();
  }
  if (::chdir(g_start.c_str()) != 0) std::abort();
  std::atexit([] {
    std::string command = "rm -rf '" + g_root + "'";
    if (std::system(command.c_str()) != 0) std::perror("import_paths_fuzz: cleanup");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string::npos) return 0;
  // Paths come from a command line: no NUL inside.
  const std::string source = input.substr(0, nul);
  std::string database = input.substr(nul + 1);
  database.erase(std::min(database.find('\0'), database.size()));

  Require(::chdir(g_root.c_str()) == 0);
  const bool inside = blobloader::IsInsideImportTree(source, database);
  std::string realSource;
  std::string realDir;
  const std::string dir = blobloader::DatabaseDirectory(database);
  if (!source.empty() && !dir.empty() && Resolve(source, &realSource) &&
      Resolve(dir, &realDir)) {
    struct stat st;
    const bool sourceIsDir = ::stat(realSource.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool below = realDir == realSource ||
                       (realDir.compare(0, realSource.size(), realSource) == 0 &&
                        (realSource == "/" || realDir[realSource.size()] == '/'));
    if (sourceIsDir && below) Require(inside);
  }
  blobloader::RefusalToReplace(database);
  blobloader::RefusalToUpdate(database);
  Require(::chdir(g_start.c_str()) == 0);
  return 0;
}
