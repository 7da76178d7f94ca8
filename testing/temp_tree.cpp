/*
 * Builds a temporary directory tree for a test and deletes it again. Most helpers call OpenParent,
 * which creates and opens the directories one name at a time, and then act on the last name
 * relative to the descriptor it returns, so the full path's length does not matter. FdCloser
 * releases such descriptors also when Fail throws. The destructor runs RemoveTree, which relies on
 * ListNames to read each directory. Errors are reported by exception in the helpers but swallowed
 * during removal.
 */
#include "testing/temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace blobloader {
namespace testing {
namespace {

[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
  throw std::system_error(error, std::generic_category(), "TempTree: " + what + " " + path);
}

// Closes an fd on scope exit.
class FdCloser {
 public:
  // Takes over fd; a negative value means there is nothing to close.
  explicit FdCloser(int fd) : m_fd(fd) {}
  ~FdCloser() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int m_fd;
};

// Removes everything below root and root itself with a constant number of
// open descriptors (trees may be deeper than the descriptor limit): unlink the
// non-directories of the current directory, descend into its first
// sub-directory if any, otherwise climb through ".." and remove it. Gives up
// quietly when an entry cannot be removed.
void RemoveTree(const std::string& root) {
  ::chmod(root.c_str(), 0700);
  // O_NOFOLLOW makes a symbolic link fail to open here, so its target is not emptied; the link
  // itself is then unlinked.
  int cur = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (cur < 0) {
    ::unlink(root.c_str());
    return;
  }
  std::vector<std::string> stack;  // names from the root down to cur
  for (;;) {
    // One sub-directory per pass is enough, as the directory is listed again after climbing back.
    // For root/a/b the stack grows to a, b; then b is removed from a, and a from root, and the
    // loop ends with an empty stack.
    std::string subdir;
    for (const std::string& name : ListNames(cur)) {
      struct stat st;
      if (::fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        if (subdir.empty()) subdir = name;
      } else {
        ::unlinkat(cur, name.c_str(), 0);
      }
    }
    if (!subdir.empty()) {
      ::fchmodat(cur, subdir.c_str(), 0700, 0);
      int next = ::openat(cur, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (next < 0) {
        // A directory that cannot be opened may still be removable if it is empty. On success the
        // current directory is simply listed again.
        if (::unlinkat(cur, subdir.c_str(), AT_REMOVEDIR) == 0) continue;
        break;
      }
      ::close(cur);
      cur = next;
      stack.push_back(subdir);
      continue;
    }
    if (stack.empty()) break;
    // Climbing by ".." instead of keeping the parents open is what holds the number of descriptors
    // constant at any depth.
    int parent = ::openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) break;
    ::close(cur);
    cur = parent;
    // Giving up here is needed for the loop to end: a directory that stays would be found and
    // entered again on the next pass.
    if (::unlinkat(cur, stack.back().c_str(), AT_REMOVEDIR) != 0) break;
    stack.pop_back();
  }
  ::close(cur);
  ::rmdir(root.c_str());
}

}  // namespace

std::vector<std::string> ListNames(int fd) {
  std::vector<std::string> names;
  // closedir closes the descriptor the stream was given, so the stream gets a duplicate and the
  // caller's fd stays open.
  int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  // The copy shares fd's position; start from the first entry.
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

TempTree::TempTree() {
  char buffer[] = "/tmp/blobloader-test-XXXXXX";
  // mkdtemp replaces the X's in buffer itself, which is why buffer is a writable array and is then
  // taken as the root.
  if (::mkdtemp(buffer) == nullptr) Fail(errno, "mkdtemp", buffer);
  m_root = buffer;
}

TempTree::~TempTree() { RemoveTree(m_root); }

std::string TempTree::Path(const std::string& rel) const {
  return rel.empty() ? m_root : m_root + "/" + rel;
}

// The caller owns the returned descriptor and must close it. A rel without any name in it, such as
// "" or "/", is refused with EINVAL.
int TempTree::OpenParent(const std::string& rel, std::string* leaf) const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty pieces are dropped, so "a//b/" yields a and b. At the last piece slash is set to the
  // size, and start moves one past it, which ends the loop.
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) parts.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) Fail(EINVAL, "empty relative path for", Path(rel));
  int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(errno, "open", m_root);
  // Stops before the last name, which is left for the caller to create or look up. Only one
  // descriptor is held between steps.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    if (::mkdirat(fd, name, 0755) != 0 && errno != EEXIST) {
      // Saved first because close may change errno.
      int error = errno;
      ::close(fd);
      Fail(error, "mkdir", Path(rel));
    }
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    ::close(fd);
    if (next < 0) Fail(error, "open directory", Path(rel));
    fd = next;
  }
  *leaf = parts.back();
  return fd;
}

int TempTree::CreateFile(const std::string& rel) const {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(errno, "create", Path(rel));
  return fd;
}

void TempTree::WriteFile(const std::string& rel, const std::string& bytes) {
  int fd = CreateFile(rel);
  FdCloser closeFile(fd);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so it goes on from done; an interrupted call is
  // repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "write", Path(rel));
    }
    done += static_cast<std::size_t>(n);
  }
}

void TempTree::WriteSparse(const std::string& rel, off_t size) {
  int fd = CreateFile(rel);
  FdCloser closeFile(fd);
  // The file was just truncated to nothing, so extending it leaves a hole that reads as zeros.
  if (::ftruncate(fd, size) != 0) Fail(errno, "truncate", Path(rel));
}

void TempTree::MakeDir(const std::string& rel) {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  if (::mkdirat(dir, leaf.c_str(), 0755) != 0 && errno != EEXIST) Fail(errno, "mkdir", Path(rel));
}

void TempTree::Symlink(const std::string& target, const std::string& rel) {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  if (::symlinkat(target.c_str(), dir, leaf.c_str()) != 0) Fail(errno, "symlink", Path(rel));
}

void TempTree::MakeFifo(const std::string& rel) {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  if (::mkfifoat(dir, leaf.c_str(), 0644) != 0) Fail(errno, "mkfifo", Path(rel));
}

void TempTree::MakeSocket(const std::string& rel) {
  std::string leaf;
  ::close(OpenParent(rel, &leaf));  // creates the parents
  // bind takes a path and not a directory descriptor, so this helper needs the full path and is
  // bound by the length of sun_path.
  std::string path = Path(rel);
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating zero that the copy below includes: with a 108-byte
  // sun_path the longest path is 107 characters.
  if (path.size() >= sizeof address.sun_path) Fail(ENAMETOOLONG, "bind", path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail(errno, "socket for", path);
  FdCloser closeSocket(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail(errno, "bind", path);
  }
}

bool TempTree::MakeCharDevice(const std::string& rel) {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  if (::mknodat(dir, leaf.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
    // Creating devices needs a privilege, so a caller without it gets false and can skip its check
    // instead of failing.
    if (errno == EPERM) return false;
    Fail(errno, "mknod", Path(rel));
  }
  return true;
}

void TempTree::Chmod(const std::string& rel, mode_t mode) {
  // The root has no last name for OpenParent to split off, so it is changed by its own path.
  if (rel.empty()) {
    if (::chmod(m_root.c_str(), mode) != 0) Fail(errno, "chmod", m_root);
    return;
  }
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  if (::fchmodat(dir, leaf.c_str(), mode, 0) != 0) Fail(errno, "chmod", Path(rel));
}

void TempTree::Remove(const std::string& rel) {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  if (::unlinkat(dir, leaf.c_str(), 0) == 0) return;
  // Linux answers EISDIR when unlink meets a directory; the second try then removes it if empty.
  // Otherwise the error reported is that of the second try.
  if (errno == EISDIR && ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0) return;
  Fail(errno, "remove", Path(rel));
}

void TempTree::SetMtime(const std::string& rel, const struct timespec& when) {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  // The first element is the access time, the second the modification time.
  const struct timespec times[2] = {when, when};
  if (::utimensat(dir, leaf.c_str(), times, 0) != 0) Fail(errno, "utimensat", Path(rel));
}

// Although const, this creates missing parent directories on disk through OpenParent before a
// missing file makes it throw.
struct timespec TempTree::Mtime(const std::string& rel) const {
  std::string leaf;
  int dir = OpenParent(rel, &leaf);
  FdCloser closeDir(dir);
  struct stat st;
  if (::fstatat(dir, leaf.c_str(), &st, 0) != 0) Fail(errno, "stat", Path(rel));
  return st.st_mtim;
}

}  // namespace testing
}  // namespace blobloader
