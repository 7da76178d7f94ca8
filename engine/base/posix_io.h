// Small POSIX helpers the engine's file access shares: an owner of one file
// descriptor, system calls that retry EINTR (and EMFILE once, after raising
// the descriptor limit), errno as text, the processors this process may use,
// and the allocator that lets read() fill a buffer that was not zeroed first.
//
// Thread-safety: every function may be called from any thread; a UniqueFd is
// used by one thread at a time.
#ifndef BLOBLOADER_ENGINE_POSIX_IO_H_
#define BLOBLOADER_ENGINE_POSIX_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace blobloader {

// Owns one POSIX file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() { int fd = m_fd; m_fd = -1; return fd; }
  void reset(int fd = -1) noexcept;

 private:
  int m_fd = -1;
};

// The alignment of read buffers. The kernel copies a file's bytes into a
// buffer that starts on a cache line several times faster than into one
// that does not (figures in docs/performance.md), and malloc aligns to 16
// bytes only.
constexpr std::size_t kReadBufferAlignment = 64;

// Allocator whose value-less construct leaves chars uninitialised, so that
// resizing a buffer before read() fills it does not zero it first, and whose
// storage starts on a kReadBufferAlignment boundary.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    typedef DefaultInitAllocator<U> other;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    return static_cast<T*>(
        ::operator new(n * sizeof(T), std::align_val_t(kReadBufferAlignment)));
  }
  void deallocate(T* p, std::size_t) noexcept {
    ::operator delete(p, std::align_val_t(kReadBufferAlignment));
  }
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A file's contents as read.
typedef std::vector<char, DefaultInitAllocator<char> > ContentBuffer;

// The engine never asks for more descriptors than this, whatever the hard
// RLIMIT_NOFILE allows: it bounds both the raised soft limit and the budget
// of open directories derived from it.
constexpr long kMaxFdLimit = 65536;

// Raises the soft RLIMIT_NOFILE toward the hard limit (at most kMaxFdLimit),
// once per process. Returns true when the soft limit is (now) above its value
// at the first call, so that an EMFILE is worth a retry.
bool RaiseFdLimit();

// The soft RLIMIT_NOFILE, capped at kMaxFdLimit (also when it is unlimited).
// Returns kMaxFdLimit when the limit cannot be read.
long SoftFdLimit();

// True for EMFILE and ENFILE.
bool IsTooManyFiles(int error);

// Status errors that mean "no such thing here": broken links, link loops,
// entries that vanished (ENOENT, ENOTDIR, ELOOP).
bool IsAbsence(int error);

// openat retrying EINTR, and EMFILE once after raising the descriptor limit.
// Returns the descriptor, or -1 with errno set.
int OpenAt(int dirFd, const char* name, int flags);

// pread retrying EINTR. Returns the bytes read, 0 at end of file, -1 (errno
// set) on failure.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// write of all size bytes, resuming after EINTR and short writes. False
// (errno set) on failure.
bool WriteAll(int fd, const char* data, std::size_t size);

// errno as text (strerror_r).
std::string ErrnoText(int error);

// The processors this process may run on (affinity, container limits), not
// those of the machine. At least 1.
unsigned UsableProcessors();

// Lets every thread of the process allocate from one malloc arena (glibc's
// M_ARENA_MAX; elsewhere nothing). Each reader thread would otherwise get an
// arena of its own, and an arena keeps what was freed in it: with buffers
// of every size allocated on the readers and freed on the consumer, that
// was 20-40 MB of peak RSS on real trees. The readers allocate about once
// per file, so they hardly wait for the shared arena. Once per process;
// threads that allocated before the call keep their own arena, so the
// programs call it first thing in main (FileFeed calls it too, for other
// users of the engine).
void UseOneMallocArena();

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_POSIX_IO_H_
