#include "engine/tree/private_fds.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace blobloader {

namespace {

// A descriptor of the process (its first thread, whose table the others
// share unless they unshared theirs), in the calling thread's table; -1
// when the kernel has no pidfds or refuses.
int OpenProcessFd() {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// A copy, in the calling thread's table, of the descriptor fd of the
// process's shared table.
int CopyFromProcess(int pidfd, int fd) {
#ifdef SYS_pidfd_getfd
  return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
#else
  (void)pidfd;
  (void)fd;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

// ThreadSanitizer keys descriptors by number across the whole process: it
// cannot tell two tables apart and takes a close in one and a read in
// another of the same number for a race. Built with it, readers keep the
// shared table.
#if defined(__SANITIZE_THREAD__)
#define BLOBLOADER_SHARED_FD_TABLE_ONLY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BLOBLOADER_SHARED_FD_TABLE_ONLY 1
#endif
#endif

PrivateFds::PrivateFds(bool wanted) {
#ifdef BLOBLOADER_SHARED_FD_TABLE_ONLY
  wanted = false;
#endif
  if (!wanted) return;
  const int savedErrno = errno;
  // Unshare only once a copy out of the shared table was seen to work:
  // afterwards the walker's directories are reachable only that way.
  {
    UniqueFd probe(OpenProcessFd());
    if (!probe) {
      errno = savedErrno;
      return;
    }
    UniqueFd copy(CopyFromProcess(probe.get(), probe.get()));
    if (!copy) {
      errno = savedErrno;
      return;
    }
  }  // both closed in the shared table, before it is copied
  if (::unshare(CLONE_FILES) != 0) {
    errno = savedErrno;
    return;
  }
  m_unshared = true;
  m_pidfd.reset(OpenProcessFd());  // in this thread's table only
  errno = savedErrno;
}

PrivateFds::~PrivateFds() = default;

int PrivateFds::DirFd(const DirPtr& dir) {
  const int shared = dir->fd();
  if (!m_unshared || shared < 0) return shared;  // AT_FDCWD is no descriptor
  if (m_dirId != dir->id() || !m_copy) {
    m_copy.reset();
    m_dirId = 0;
    if (!m_pidfd) {
      errno = EBADF;
      return -1;
    }
    const int copy = CopyFromProcess(m_pidfd.get(), shared);
    if (copy < 0) return -1;
    m_copy.reset(copy);
    m_dirId = dir->id();
  }
  return m_copy.get();
}

}  // namespace blobloader
