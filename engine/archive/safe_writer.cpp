#include "engine/archive/safe_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace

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

DirHandle SafeTree::Parent(const std::string& relative, std::string* leaf,
                           WriteProblem* problem) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) {
    leaf->assign(relative);
    return m_root;
  }
  leaf->assign(relative, slash + 1, std::string::npos);
  return Directory(relative.substr(0, slash), problem);
}

DirHandle SafeTree::Directory(const std::string& dir, WriteProblem* problem) {
  auto cached = m_cache.find(dir);
  if (cached != m_cache.end()) return cached->second;
  // The longest prefix of dir that is open already (the root at worst),
  // then one component at a time from there.
  std::size_t done = 0;
  DirHandle current = m_root;
  for (std::size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0;
       slash = dir.rfind('/', slash - 1)) {
    auto found = m_cache.find(dir.substr(0, slash));
    if (found != m_cache.end()) {
      current = found->second;
      done = slash + 1;
      break;
    }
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
    if (m_cache.size() >= kCachedDirectories) m_cache.clear();
    m_cache.emplace(path, current);
    done = end + 1;
  }
  return current;
}

// ----------------------------------------------------------------- FileWrite

FileWrite::FileWrite(const DirHandle& dir, const std::string& leaf, const std::string& path,
                     bool overwrite)
    : m_dir(dir), m_leaf(leaf), m_path(path), m_overwrite(overwrite) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!overwrite) {
    const int fd = ::openat(m_dir->get(), leaf.c_str(), flags, 0666);
    if (fd < 0) {
      const int error = errno;
      struct stat st;
      if (error == EEXIST || error == ELOOP) {
        const bool isLink = ::fstatat(m_dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(st.st_mode);
        m_problem = Problem(error, isLink ? "exists (a symbolic link); left untouched"
                                          : "exists; left untouched");
      } else {
        m_problem = Problem(error, path + ": " + ErrnoText(error));
      }
      return;
    }
    m_fd.reset(fd);
    m_created = leaf;
    return;
  }
  // A temporary name no other writer of this process or another uses.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".blobloader-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::openat(m_dir->get(), name.c_str(), flags, 0666);
    if (fd >= 0) {
      m_fd.reset(fd);
      m_created = name;
      return;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  const int error = errno;
  m_problem = Problem(error, path + ": " + ErrnoText(error));
}

FileWrite::~FileWrite() {
  m_fd.reset();
  if (!m_committed && !m_created.empty()) ::unlinkat(m_dir->get(), m_created.c_str(), 0);
}

void FileWrite::Fail(int error, const std::string& what) {
  m_problem = Problem(error, m_path + ": " + what + ": " + ErrnoText(error));
  m_fd.reset();
  if (!m_created.empty()) ::unlinkat(m_dir->get(), m_created.c_str(), 0);
  m_created.clear();
}

bool FileWrite::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(m_fd.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "write");
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FileWrite::Commit() {
  const int fd = m_fd.release();
  if (::close(fd) != 0 && errno != EINTR) {
    Fail(errno, "close");
    return false;
  }
  if (m_overwrite && ::renameat(m_dir->get(), m_created.c_str(), m_dir->get(), m_leaf.c_str()) != 0) {
    const int error = errno;
    if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
      m_problem = Problem(error, "exists and is a directory; left untouched");
      ::unlinkat(m_dir->get(), m_created.c_str(), 0);
      m_created.clear();
    } else {
      Fail(error, "rename");
    }
    return false;
  }
  m_committed = true;
  return true;
}

}  // namespace blobloader
