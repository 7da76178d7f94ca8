// FileFeed: walks a source tree depth first, in the order in which the file
// system lists each directory, and reads the regular files' contents ahead on
// helper threads. Items come out in walk order to one consumer thread (the
// import's worker), which inserts them.
//
// Walk rules: "." and ".." are never entries; a directory is descended into
// right after its own entry; symbolic links are followed to decide whether an
// entry is a regular file, but a symbolic link to a directory is not descended
// into. FIFOs, sockets, devices, directories and broken or looping links are
// not items (they are never opened: opening a FIFO can block). Paths longer
// than PATH_MAX are handled (directories are opened relative to their parent).
//
// Item paths are the root text as given, less trailing separators (a root of
// "/" stays "/"), joined with "/" and each name below it, byte for byte.
// A root that names a regular file gives exactly one item, with the root text
// as its path.
//
// Read-ahead (FeedOptions::readAhead, the default): one walker thread lists
// the tree and reader threads read the files while the consumer takes them,
// within the bounds of FeedOptions. Without it, Next walks and reads on the
// calling thread and no thread is started.
//
// Thread-safety: construct, call Next and destroy on one thread; EntriesSeen
// may be called from any thread while the feed lives. The helper threads are
// internal; the destructor stops and joins them (never throws), also while
// the consumer unwinds from an exception such as boost::thread_interrupted.
#ifndef BLOBLOADER_ENGINE_FILE_FEED_H_
#define BLOBLOADER_ENGINE_FILE_FEED_H_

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

// Allocator whose value-less construct leaves chars uninitialised, so that
// resizing a buffer before read() fills it does not zero it first.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    typedef DefaultInitAllocator<U> other;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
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

struct FeedItem {
  enum Kind {
    kFile,           // a regular file read whole: `data` holds its contents
    kLargeFile,      // a regular file too large to read ahead (or that grew
                     // beyond the threshold while read): `fd` is open for
                     // reading at offset 0 (opened when Next hands it out),
                     // `size` is its fstat size then; the consumer streams it
    kUnreadableFile, // a regular file that could not be opened or read:
                     // `error` is the errno (EACCES, ENOENT if it vanished, EIO...)
    kUnlistableDir,  // a directory (or the root) that could not be listed:
                     // `error` is the errno; its contents are not walked
    kBadEntry,       // an entry whose type could not be determined (a status
                     // query failed for another reason than absence); `error`
  };

  Kind kind = kFile;
  std::string path;           // entry path as described above
  ContentBuffer data;        // kFile: the contents, data.size() bytes
  std::uint64_t size = 0;     // kFile: data.size(); kLargeFile: size at open
  UniqueFd fd;                // kLargeFile only
  int error = 0;              // kUnreadableFile, kUnlistableDir, kBadEntry
  dev_t dev = 0;              // kFile, kLargeFile: the opened file's identity
  ino_t ino = 0;
};

struct FeedOptions {
  // Read files on helper threads ahead of the consumer. When false, Next
  // walks and reads on the calling thread and the feed starts no thread.
  bool readAhead = true;
  // Reader threads; 0 picks min(processors, 8), at least 2.
  unsigned readerThreads = 0;
  // Files larger than this (by fstat) are handed out as kLargeFile.
  std::size_t largeFileThreshold = 4u << 20;
  // Upper bound of the bytes of file contents held by items that have been
  // read but not yet taken by Next (memory in flight). Two exceptions, each
  // at most largeFileThreshold: the file that Next waits for is read even
  // beyond the bound, and a file that grows while it is read counts late.
  // Buffers of large files that Next took back are kept for reuse besides,
  // up to max(maxBytesInFlight / 2, largeFileThreshold + 1) bytes.
  std::size_t maxBytesInFlight = 16u << 20;
  // Upper bound of entries (files and error items) listed ahead of the
  // consumer; each may hold its directory open. 0 counts as 1.
  std::size_t maxEntriesAhead = 1024;
};

class FileFeed {
 public:
  // Starts walking root (native path bytes, not empty) with the helper
  // threads. Does not throw for file-system errors: they become items.
  FileFeed(const std::string& root, const FeedOptions& options = FeedOptions());
  ~FileFeed();
  FileFeed(const FileFeed&) = delete;
  FileFeed& operator=(const FileFeed&) = delete;

  // Waits for the next item in walk order and moves it into *item (the
  // previous contents of *item are taken back for reuse: pass the same item
  // each time to save allocations). Returns false when the walk is complete.
  // With read-ahead the wait is a Boost.Thread interruption point: it throws
  // boost::thread_interrupted when the calling thread is interrupted (the
  // feed stays destructible). Rethrows a helper thread's failure (bad_alloc).
  bool Next(FeedItem* item);

  // Directory entries examined so far (any kind), for progress displays.
  std::uint64_t EntriesSeen() const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_FILE_FEED_H_
