#include "engine/names/path_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/filesystem.hpp>

#include "engine/names/messages.h"
#include "engine/base/posix_io.h"

namespace blobloader {

namespace fs = boost::filesystem;

namespace {

// The first 16 bytes of every SQLite 3 database file, the zero included.
const char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// True when the elements of tree are the first elements of dir (the same
// directory or one below it), compared one by one.
bool IsPrefixByElements(const fs::path& tree, const fs::path& dir) {
  auto t = tree.begin();
  auto d = dir.begin();
  for (; t != tree.end(); ++t, ++d) {
    if (d == dir.end() || !(*t == *d)) return false;
  }
  return true;
}

// path with links, "." and ".." resolved, or "" when it cannot be. This is
// realpath(3), not boost::filesystem::canonical: Boost reads a leading "//"
// as a network name ("//" alone as the current directory, "//home" as a
// host), Linux reads it as "/". Its result never starts with "//".
std::string Resolved(const std::string& path) {
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::string DatabaseDirectory(const std::string& sqlitePath) {
  const fs::path path(sqlitePath);
  const fs::path parent = path.parent_path();
  if (parent.empty() && !path.filename().empty()) return ".";
  return parent.string();
}

bool IsInsideImportTree(const std::string& importPath, const std::string& sqlitePath) {
  // As written: the source (less the "." that a trailing separator gives)
  // against the database's directory, element by element. A source that is
  // nothing but "." names the current directory and is left to the resolved
  // comparison below.
  fs::path tree(importPath);
  if (tree.filename() == fs::path(".")) tree.remove_filename();
  const fs::path dir(DatabaseDirectory(sqlitePath));
  if (!tree.empty() && IsPrefixByElements(tree, dir)) return true;

  // Resolved: links, "." and ".." followed to the real directories.
  const std::string realTree = Resolved(importPath);
  const std::string realDir = Resolved(dir.string());
  if (realTree.empty() || realDir.empty()) return false;
  return IsPrefixByElements(fs::path(realTree), fs::path(realDir));
}

namespace {

// What lies at a database path, by its status and its first bytes.
enum class FileAtPath {
  kNothing,     // no such path (a dangling link included)
  kStatFailed,  // its status could not be read: *error
  kNotRegular,  // a directory, a device, a FIFO...
  kEmpty,       // an empty regular file
  kUnreadable,  // its first bytes could not be read: *error
  kNotSqlite,   // a regular file without the SQLite header
  kSqlite,      // a regular file that starts with the SQLite header
};

FileAtPath Inspect(const std::string& path, int* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return errno == ENOENT ? FileAtPath::kNothing : FileAtPath::kStatFailed;
  }
  if (!S_ISREG(st.st_mode)) return FileAtPath::kNotRegular;
  if (st.st_size == 0) return FileAtPath::kEmpty;
  // O_NONBLOCK: should the file be swapped for a FIFO meanwhile, the open
  // must not hang.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    *error = errno;
    return FileAtPath::kUnreadable;
  }
  char head[sizeof kSqliteHeader] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ReadAt(fd.get(), head + got, sizeof head - got, got);
    if (n < 0) {
      *error = errno;
      return FileAtPath::kUnreadable;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != sizeof head || std::memcmp(head, kSqliteHeader, sizeof head) != 0) {
    return FileAtPath::kNotSqlite;
  }
  return FileAtPath::kSqlite;
}

}  // namespace

std::string RefusalToReplace(const std::string& path) {
  int error = 0;
  switch (Inspect(path, &error)) {
    case FileAtPath::kNothing:  // a dangling link is removed with the deletion
    case FileAtPath::kEmpty:
    case FileAtPath::kSqlite:
      return std::string();
    case FileAtPath::kStatFailed:
    case FileAtPath::kUnreadable:
      return messages::CannotDelete(path, ErrnoText(error));
    case FileAtPath::kNotRegular:
    case FileAtPath::kNotSqlite:
      break;
  }
  return messages::NotADatabase(path);
}

std::string RefusalToUpdate(const std::string& path) {
  int error = 0;
  switch (Inspect(path, &error)) {
    case FileAtPath::kNothing:
      return messages::DatabaseNotFound(path);
    case FileAtPath::kEmpty:  // SQLite's empty database: the table check refuses it
    case FileAtPath::kSqlite:
      return std::string();
    case FileAtPath::kStatFailed:
    case FileAtPath::kUnreadable:
      return messages::DatabaseError("open", ErrnoText(error));
    case FileAtPath::kNotRegular:
    case FileAtPath::kNotSqlite:
      break;
  }
  return messages::NotADatabase(path);
}

}  // namespace blobloader
