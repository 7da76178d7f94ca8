#include "cli/faults/support/tree_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "testing/tree_listing.h"

namespace blobloader {
namespace faults {
namespace {

std::runtime_error SysError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

int OpenDirAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Descends from the directory open at *fd into its child `name` and back
// again around `body`, holding one descriptor at any time: the parent is
// closed while the child is open and re-opened through "..", so trees deeper
// than the descriptor limit are fine. Returns false when the child cannot be
// opened (*fd is then unchanged) or the parent cannot be re-opened.
template <typename Body>
bool WithChildDir(int* fd, const std::string& name, Body body) {
  int child = OpenDirAt(*fd, name.c_str());
  if (child < 0) return false;
  ::close(*fd);
  *fd = -1;
  body(&child);
  *fd = OpenDirAt(child, "..");
  ::close(child);
  return *fd >= 0;
}

class Fnv {
 public:
  void Add(const void* data, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      m_value ^= p[i];
      m_value *= 1099511628211ull;
    }
  }
  void Add(const std::string& s) {
    Add(s.data(), s.size());
    std::uint64_t n = s.size();
    Add(&n, sizeof n);
  }
  void Add(std::uint64_t n) { Add(&n, sizeof n); }
  std::uint64_t value() const { return m_value; }

 private:
  std::uint64_t m_value = 14695981039346656037ull;
};

// Reads the regular file name of the directory open at fd whole, or the
// target of the link name; path names it in errors.
std::string FileContents(int fd, const std::string& name, const std::string& path) {
  int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) throw SysError("open", path);
  std::string contents;
  // On the heap: the callers recurse once per directory level.
  std::vector<char> buffer(65536);
  ssize_t n;
  while ((n = ::read(file, buffer.data(), buffer.size())) > 0) {
    contents.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(file);
  if (n < 0) throw SysError("read", path);
  return contents;
}

std::string LinkTarget(int fd, const std::string& name, const std::string& path) {
  std::vector<char> target(4096);
  ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), target.size());
  if (n < 0) throw SysError("readlink", path);
  return std::string(target.data(), static_cast<std::size_t>(n));
}

// Calls visit(name, path, stat) for each entry of the directory open at *fd
// in name order, and descends into sub-directories after their own entry
// (rel is the directory's path relative to the root, "" for the root).
template <typename Visit>
void WalkSorted(int* fd, const std::string& rel, Visit visit) {
  std::vector<std::string> names = testing::ListNames(*fd);
  std::sort(names.begin(), names.end());  // independent of listing order
  for (const std::string& name : names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::fstatat(*fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw SysError("stat", path);
    }
    visit(*fd, name, path, st);
    if (S_ISDIR(st.st_mode) &&
        !WithChildDir(fd, name, [&](int* child) { WalkSorted(child, path, visit); })) {
      if (*fd < 0) throw SysError("reopen parent of", path);
      throw SysError("open directory", path);
    }
  }
}

void DigestContents(int* fd, Fnv* fnv) {
  WalkSorted(fd, "", [&](int dir, const std::string& name, const std::string& path,
                         const struct stat& st) {
    fnv->Add("/" + path);
    fnv->Add(static_cast<std::uint64_t>(st.st_mode));
    fnv->Add(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    fnv->Add(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    if (S_ISREG(st.st_mode)) {
      fnv->Add(static_cast<std::uint64_t>(st.st_size));
      if (st.st_size <= (off_t{64} << 20)) fnv->Add(FileContents(dir, name, path));
    } else if (S_ISLNK(st.st_mode)) {
      fnv->Add(LinkTarget(dir, name, path));
    }
  });
}

// Opens path and runs body on it; throws when it cannot be opened.
template <typename Body>
void WithRoot(const std::string& path, Body body) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw SysError("open", path);
  try {
    body(&fd);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::uint64_t TreeDigest(const std::string& path) {
  Fnv fnv;
  WithRoot(path, [&](int* fd) { DigestContents(fd, &fnv); });
  return fnv.value();
}

std::map<std::string, std::string> TreeEntries(const std::string& path) {
  std::map<std::string, std::string> entries;
  WithRoot(path, [&](int* fd) {
    WalkSorted(fd, "", [&](int dir, const std::string& name, const std::string& rel,
                           const struct stat& st) {
      if (S_ISREG(st.st_mode)) {
        entries[rel] = "f:" + FileContents(dir, name, rel);
      } else if (S_ISDIR(st.st_mode)) {
        entries[rel] = "d";
      } else if (S_ISLNK(st.st_mode)) {
        entries[rel] = "l:" + LinkTarget(dir, name, rel);
      } else {
        entries[rel] = "o";
      }
    });
  });
  return entries;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xf]);
  }
  return hex;
}

std::vector<std::string> OtherFilesIn(const std::string& dir,
                                      const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  for (const std::string& name : testing::NamesInReaddirOrder(dir)) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  return others;
}

}  // namespace faults
}  // namespace blobloader
