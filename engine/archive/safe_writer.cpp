#include "engine/archive/safe_writer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace blobloader {

namespace {

// Directories kept open for reuse; files arrive grouped by directory, so a
// few suffice, and descriptors stay far below the usual limit of 1024.
constexpr std::size_t kCachedDirectories = 64;

WriteProblem Problem(int error, const std::string& text) {
  WriteProblem problem;
  problem.error = error;
  problem.text = text;
  return problem;
}

// The text for the component `name` (path: how it is shown) of the directory
// open at parentFd that could not be opened as a directory with error.
WriteProblem NotADirectory(int parentFd, const char* name, const std::string& path, int error) {
  struct stat st;
  if ((error == ELOOP || error == ENOTDIR) &&
      ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Problem(error, path + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return Problem(error, path + " exists and is not a directory");
  }
  return Problem(error, path + ": " + ErrnoText(error));
}

int OpenDirectoryAt(int parentFd, const char* name) {
  return OpenAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// False once openat2 has answered ENOSYS (a kernel before 5.6, or a sandbox
// that does not pass it on).
std::atomic<bool> g_haveOpenat2{true};

// The reason a file could not be created in (or renamed into) the directory
// of relative when that directory is no longer where it was below DEST.
bool LeftDest(int error, const std::string& relative) {
  return relative.find('/') != std::string::npos &&
         (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV);
}

WriteProblem LeftDestProblem(int error, const std::string& dirPath) {
  WriteProblem problem = Problem(error, dirPath + " was moved or replaced during the extraction");
  problem.leftDest = true;
  return problem;
}

// "DEST/a/b" for the file path "DEST/a/b/leaf".
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

int OpenBelowStepwise(int rootFd, const std::string& relative, int flags, mode_t mode) {
  UniqueFd held;
  int dirFd = rootFd;
  std::size_t start = 0;
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', start)) {
    const std::string name = relative.substr(start, slash - start);
    const int fd = OpenDirectoryAt(dirFd, name.c_str());
    if (fd < 0) {
      // A link there gives ENOTDIR with O_DIRECTORY; say ELOOP, as openat2.
      struct stat st;
      if (errno == ENOTDIR && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      }
      return -1;
    }
    held.reset(fd);
    dirFd = fd;
    start = slash + 1;
  }
  int fd;
  do {
    fd = ::openat(dirFd, relative.c_str() + start, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenBelow(int rootFd, const std::string& relative, int flags, mode_t mode) {
  if (g_haveOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how = {};
    how.flags = static_cast<unsigned>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: the kernel could not rule out an escape through ".." during a
    // concurrent rename (relative has none, so a retry settles it).
    long fd;
    int tries = 0;
    do {
      fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 100);
    if (fd >= 0) return static_cast<int>(fd);
    // ENAMETOOLONG: a path beyond PATH_MAX, which one component at a time
    // can still open; EPERM: a sandbox that refuses the call.
    if (errno == ENOSYS) {
      g_haveOpenat2.store(false, std::memory_order_relaxed);
    } else if (errno != ENAMETOOLONG && errno != EPERM) {
      return -1;
    }
  }
  return OpenBelowStepwise(rootFd, relative, flags, mode);
}

bool WriteProblem::Fatal() const {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------------ SafeTree

bool SafeTree::Open(const std::string& dest, WriteProblem* problem) {
  m_dest = dest;
  if (::mkdir(dest.c_str(), 0777) != 0 && errno != EEXIST) {
    const int error = errno;
    *problem = Problem(error, dest + ": " + ErrnoText(error));
    return false;
  }
  const int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    *problem = Problem(error, dest + (error == ENOTDIR ? std::string(" is not a directory")
                                                       : ": " + ErrnoText(error)));
    return false;
  }
  m_root = std::make_shared<const UniqueFd>(fd);
  return true;
}

const DirHandle& SafeTree::Parent(const std::string& relative, std::string* leaf,
                                  WriteProblem* problem) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) {
    leaf->assign(relative);
    return m_root;
  }
  leaf->assign(relative, slash + 1, std::string::npos);
  // Rows come grouped by directory: the last directory again is the usual case.
  if (m_haveLast && slash == m_lastPath.size() && relative.compare(0, slash, m_lastPath) == 0) {
    return m_last;
  }
  m_lastPath.assign(relative, 0, slash);
  m_last = Directory(m_lastPath, problem);
  m_haveLast = static_cast<bool>(m_last);
  return m_last;
}

DirHandle SafeTree::Directory(const std::string& dir, WriteProblem* problem) {
  auto cached = m_cache.find(dir);
  if (cached != m_cache.end()) return cached->second;
  // The longest prefix of dir that exists, opened afresh below the root (a
  // cached handle may meanwhile have been moved out of DEST: a directory is
  // never made through one), then one component at a time from there.
  std::size_t done = 0;
  DirHandle current = m_root;
  for (std::size_t end = dir.size(); end != std::string::npos && end > 0;
       end = end > 0 ? dir.rfind('/', end - 1) : std::string::npos) {
    const int fd = OpenBelow(m_root->get(), dir.substr(0, end), O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
      current = std::make_shared<const UniqueFd>(fd);
      done = end + 1;
      break;
    }
    if (errno != ENOENT) break;  // a link or a file on the way: named below
  }
  if (done >= dir.size()) {
    if (m_cache.size() >= kCachedDirectories) m_cache.clear();
    m_cache.emplace(dir, current);
    return current;
  }
  while (done < dir.size()) {
    std::size_t end = dir.find('/', done);
    if (end == std::string::npos) end = dir.size();
    const std::string name = dir.substr(done, end - done);
    const std::string path = dir.substr(0, end);
    const std::string shown = m_dest + "/" + path;
    if (::mkdirat(current->get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      *problem = Problem(error, shown + ": " + ErrnoText(error));
      return DirHandle();
    }
    const int fd = OpenDirectoryAt(current->get(), name.c_str());
    if (fd < 0) {
      *problem = NotADirectory(current->get(), name.c_str(), shown, errno);
      return DirHandle();
    }
    current = std::make_shared<const UniqueFd>(fd);
    done = end + 1;
  }
  if (m_cache.size() >= kCachedDirectories) m_cache.clear();
  m_cache.emplace(dir, current);
  return current;
}

// ----------------------------------------------------------------- FileWrite

FileWrite::FileWrite(const DirHandle& root, const DirHandle& dir, const std::string& relative,
                     const std::string& dest, bool overwrite)
    : m_root(root), m_dir(dir), m_relative(relative), m_dest(dest), m_overwrite(overwrite) {
  const std::size_t slash = relative.rfind('/');
  m_leafAt = slash == std::string::npos ? 0 : slash + 1;
  // Created through a fresh path below DEST's handle, not through the
  // directory's cached one: a directory moved out of DEST meanwhile is not
  // written into.
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  int error = 0;
  if (!overwrite) {
    const int fd = OpenBelow(m_root->get(), relative, flags, 0666);
    if (fd >= 0) {
      m_fd.reset(fd);
      m_created = true;
      return;
    }
    error = errno;
    if (error == EEXIST) {
      struct stat st;
      const bool isLink =
          ::fstatat(m_dir->get(), Leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      m_problem = Problem(error, isLink ? "exists (a symbolic link); left untouched"
                                        : "exists; left untouched");
      return;
    }
  } else {
    // A temporary name no other writer of this process or another uses.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      m_temporary = ".blobloader-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
      const int fd = OpenBelow(m_root->get(), relative.substr(0, m_leafAt) + m_temporary, flags,
                               0666);
      if (fd >= 0) {
        m_fd.reset(fd);
        m_created = true;
        return;
      }
      error = errno;
      if (error != EEXIST && error != EINTR) break;
    }
  }
  m_problem = LeftDest(error, relative) ? LeftDestProblem(error, DirectoryOf(Path()))
                                        : Problem(error, Path() + ": " + ErrnoText(error));
}

FileWrite::~FileWrite() {
  m_fd.reset();
  if (!m_committed) RemoveCreated();
}

const char* FileWrite::Created() const {
  return m_temporary.empty() ? Leaf() : m_temporary.c_str();
}

void FileWrite::RemoveCreated() {
  if (m_created) ::unlinkat(m_dir->get(), Created(), 0);
  m_created = false;
}

void FileWrite::Fail(int error, const std::string& what) {
  m_problem = Problem(error, Path() + ": " + what + ": " + ErrnoText(error));
  m_fd.reset();
  RemoveCreated();
}

bool FileWrite::Write(const char* data, std::size_t size) {
  if (WriteAll(m_fd.get(), data, size)) return true;
  Fail(errno, "write");
  return false;
}

bool FileWrite::Commit() {
  const int fd = m_fd.release();
  if (::close(fd) != 0 && errno != EINTR) {
    Fail(errno, "close");
    return false;
  }
  if (!m_overwrite) {
    m_committed = true;
    return true;
  }
  // The rename goes through the directory opened afresh below DEST: when the
  // one the temporary file was made in has left DEST since, it is not there.
  UniqueFd fresh;
  int dirFd = m_root->get();
  if (m_leafAt > 0) {
    const int opened =
        OpenBelow(m_root->get(), m_relative.substr(0, m_leafAt - 1), O_PATH | O_DIRECTORY, 0);
    if (opened < 0) {
      const int error = errno;
      RemoveCreated();
      m_problem = LeftDest(error, m_relative) ? LeftDestProblem(error, DirectoryOf(Path()))
                                              : Problem(error, Path() + ": " + ErrnoText(error));
      return false;
    }
    fresh.reset(opened);
    dirFd = opened;
  }
  if (::renameat(dirFd, Created(), dirFd, Leaf()) != 0) {
    const int error = errno;
    if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
      m_problem = Problem(error, "exists and is a directory; left untouched");
      RemoveCreated();
    } else if (error == ENOENT && m_leafAt > 0) {
      // The temporary file is not in the directory now at its place.
      RemoveCreated();
      m_problem = LeftDestProblem(error, DirectoryOf(Path()));
    } else {
      Fail(error, "rename");
    }
    return false;
  }
  m_committed = true;
  return true;
}

}  // namespace blobloader
