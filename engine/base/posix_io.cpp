/*
 * Wraps system calls for files, descriptor limits and processors, so that callers need not repeat
 * the handling of EINTR and short writes. OpenAt ties in with the limit: when descriptors run out
 * it calls RaiseFdLimit and tries again. That raise is made once per process, and its result is
 * kept for later callers under a mutex.
 */
#include "engine/base/posix_io.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/thread/thread.hpp>

namespace blobloader {

void UniqueFd::reset(int fd) noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

bool RaiseFdLimit() {
  static std::mutex mutex;
  static bool tried = false;
  static bool raised = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!tried) {
    tried = true;
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      rlim_t target = limit.rlim_max;
      const rlim_t cap = static_cast<rlim_t>(kMaxFdLimit);
      // The hard limit may be infinite or very high, so the target stops at kMaxFdLimit; a soft
      // limit already at or above the target is left alone.
      if (target == RLIM_INFINITY || target > cap) target = cap;
      if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        limit.rlim_cur = target;
        raised = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
      }
    }
  }
  return raised;
}

long SoftFdLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxFdLimit;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(kMaxFdLimit)) {
    return kMaxFdLimit;
  }
  return static_cast<long>(limit.rlim_cur);
}

bool IsTooManyFiles(int error) { return error == EMFILE || error == ENFILE; }

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// No mode is passed to openat, so flags must not ask for a file to be created.
int OpenAt(int dirFd, const char* name, int flags) {
  bool retried = false;
  for (;;) {
    int fd = ::openat(dirFd, name, flags);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (IsTooManyFiles(errno) && !retried) {
      // RaiseFdLimit makes system calls that may change errno, so the caller's error is kept and
      // put back. retried allows one more attempt, as the raise reports true again on later calls.
      int error = errno;
      retried = true;
      if (RaiseFdLimit()) continue;
      errno = error;
    }
    return -1;
  }
}

ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  // write may take less than it was given, so the rest is offered again from where it stopped. On
  // false, part of the data may already be written.
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

std::string ErrnoText(int error) {
  char buffer[256];
  // This is the GNU strerror_r: the text is at the returned pointer, which need not be buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this thread may run on, which can be fewer than the
  // machine has. The call fails when the kernel's mask is larger than cpu_set_t; then the core
  // count serves, or 1 if that is unknown.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int usable = CPU_COUNT(&set);
    if (usable > 0) return static_cast<unsigned>(usable);
  }
  const unsigned cores = boost::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void UseOneMallocArena() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_ARENA_MAX, 1); });
#endif
}

}  // namespace blobloader
