// Reading the regular files a walk lists: the item a file becomes (its
// contents read whole, or an open descriptor to stream a large one from), a
// pool that keeps large buffers for reuse, and the steps that open and read
// one entry relative to its directory. Used by the read-ahead of FileFeed and
// usable on their own, one entry at a time, on any thread.
//
// Thread-safety: BufferPool is thread-safe; the functions may run on any
// thread, each on an item that thread alone uses.
#ifndef BLOBLOADER_ENGINE_FILE_READER_H_
#define BLOBLOADER_ENGINE_FILE_READER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dir_walker.h"
#include "engine/file_status.h"
#include "engine/posix_io.h"

namespace blobloader {

// One entry of a walk as read: a file's contents or descriptor, or an error.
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
    kExamined,       // a regular file whose status was read but not its
                     // contents (FeedOptions::statOnly): `status` set, `dir`
                     // holds its directory; ReadExamined reads it
    kExcluded,       // an entry left out by the exclusion globs (see
    kExcludedDir,    // FeedOptions::reportExcluded); a directory's contents
                     // are not walked
  };

  Kind kind = kFile;
  std::string path;           // entry path (see DirWalker)
  ContentBuffer data;         // kFile: the contents, data.size() bytes
  std::uint64_t size = 0;     // kFile: data.size(); kLargeFile: size at open
  UniqueFd fd;                // kLargeFile only
  int error = 0;              // kUnreadableFile, kUnlistableDir, kBadEntry
  FileStatus status;          // kFile, kLargeFile, kExamined: the file's fstat
                              // (size, times, identity) before it was read
  DirPtr dir;                 // kExamined: the directory holding the file,
  std::size_t nameOffset = 0; // and the file's name within path
};

// Large data buffers handed back by the consumer, kept for the next large
// files up to a total capacity: allocating and freeing megabytes per file
// costs page faults, zero-filling and (with several threads) TLB shootdowns.
// Buffers keep their size, so that reuse does not zero-fill them again.
// Thread-safe.
class BufferPool {
 public:
  explicit BufferPool(std::size_t maxBytes) : m_maxBytes(maxBytes) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // Takes *buffer's storage into the pool if it is large and fits; leaves
  // *buffer empty either way (a buffer that does not fit is freed).
  void Put(ContentBuffer* buffer);

  // Replaces *buffer by the pooled buffer that best fits size bytes, if
  // there is one with at least that capacity; else leaves it as it is.
  void TakeBestFit(std::size_t size, ContentBuffer* buffer);

 private:
  const std::size_t m_maxBytes;
  std::mutex m_mutex;
  std::vector<ContentBuffer> m_free;  // guarded by m_mutex
  std::size_t m_bytes = 0;            // their capacities; guarded
};

// Clears *item for reuse. The data keeps its size (not its contents) when it
// is small enough to stay: a reader then resizes it without zero-filling
// again the bytes it is about to overwrite. Larger data goes to the pool.
void RecycleItem(FeedItem* item, BufferPool* pool);

// How far opening an entry got.
enum class OpenOutcome {
  kOpened,      // *fd is open, *size its fstat size, item's dev and ino set
  kUnreadable,  // item is kUnreadableFile with the errno, its data cleared
  kNotRegular,  // no longer a regular file (replaced since it was listed)
  kLarge,       // larger than the threshold: to be streamed (see OpenLarge)
};

// Opens the entry name (relative to dirFd) for reading and classifies it by
// its fstat. O_NONBLOCK: an entry swapped for a FIFO since it was listed must
// not block the open. Does not touch item->path.
OpenOutcome OpenToRead(FeedItem* item, int dirFd, const char* name, std::size_t threshold,
                       UniqueFd* fd, std::uint64_t* size);

// Reads the regular file fd (fstat size `size`, at most `threshold`) whole
// into item->data, reusing pooled buffers: item becomes kFile with the bytes
// read, whatever the size said, or kUnreadableFile when read() fails.
// Returns false when the file grew beyond threshold while read (its data is
// cleared): it is then to be streamed.
bool ReadWhole(FeedItem* item, int fd, std::uint64_t size, std::size_t threshold,
               BufferPool* pool);

// Opens the entry name (relative to dirFd) to be streamed: item becomes
// kLargeFile with an fd at offset 0 and its size, or kUnreadableFile.
// Returns false if it is no longer a regular file (then it is no item).
bool OpenLarge(FeedItem* item, int dirFd, const char* name);

// Reads the status of the entry name (relative to dirFd, links followed)
// without opening it: item becomes kExamined with its status, or
// kUnreadableFile with the errno (ENOENT when it vanished), as an open would
// give it. Returns false when the entry is no regular file any more (then it
// is no item). Does not touch item->path, dir or nameOffset.
bool ExamineEntry(FeedItem* item, int dirFd, const char* name);

// Reads a kExamined item as the feed would have: whole into item->data (up
// to threshold, with pooled buffers), else opened to be streamed; or
// kUnreadableFile. Lets go of item->dir. Returns false when it is no longer
// a regular file (then it is no item).
bool ReadExamined(FeedItem* item, std::size_t threshold, BufferPool* pool);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_FILE_READER_H_
