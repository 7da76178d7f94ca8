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

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tree/dir_ref.h"
#include "engine/base/file_status.h"
#include "engine/base/posix_io.h"

namespace blobloader {

// The parts of a file's status that a write changes: the size and the
// modification and status-change times, with nanoseconds. A file whose stamp
// is the same before its first read and after its last was read whole from
// one version of it (see RacyWait for the clock's ticks).
struct FileStamp {
  std::uint64_t size = 0;
  struct timespec mtime = {0, 0};
  struct timespec ctime = {0, 0};
};
FileStamp StampOf(const struct stat& st);
bool operator==(const FileStamp& a, const FileStamp& b);
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

// File times advance in ticks of the kernel's coarse clock (a few
// milliseconds; whole seconds on some file systems), so a write in the same
// tick as the last change does not show in the stamp; and a write sets them
// when it starts, so a long write() does not show after that. A stamp whose
// status-change time is younger than the window (two ticks, at least
// kMinRacyWindow; 2 s for times in whole seconds) is racy, as git says of
// its index: RacyWait returns how long to wait before a new stamp is sure
// to show any later write, zero when the stamp is older than that (not racy). A time
// ahead of the clock (a file server's) is not racy: waiting tells nothing.
// The modification time is not used: anyone may set it (utimensat).
std::chrono::nanoseconds RacyWait(const FileStamp& stamp);
constexpr std::chrono::milliseconds kMinRacyWindow{20};

// Sleeps for wait on a Boost.Thread (the import's worker) in steps of at most
// 1 ms, each an interruption point: a cancel does not wait for the sleep.
// Throws boost::thread_interrupted.
void SleepInterruptibly(std::chrono::nanoseconds wait);

// A file is read in at most this many rounds (a round of a streamed file
// may be a wait for a racy stamp instead); when no round read it with a
// stamp that held still, it is kChangedFile.
constexpr int kReadAttempts = 4;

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
    kChangedFile,    // a regular file whose stamp changed during each of
                     // kReadAttempts reads: no contents
    kExamined,       // a regular file whose status was read but not its
                     // contents (FeedOptions::statOnly): `status` set, `dir`
                     // holds its directory; ReadExamined reads it
    kExcluded,       // an entry left out by the exclusion globs (see
    kExcludedDir,    // FeedOptions::reportExcluded); a directory's contents
                     // are not walked
    kDirectory,      // FeedOptions::reportDirectories: a directory entered;
                     // when hasOwner, `stamp` and the owner fields are its fstat
    kLink,           // FeedOptions::reportLinks: a symbolic link that gives no
                     // file; `error` as WalkEntry::kLink's (ENOENT: dangling)
  };

  Kind kind = kFile;
  std::string path;           // entry path (see DirWalker)
  ContentBuffer data;         // kFile: the contents, data.size() bytes
  std::uint64_t size = 0;     // kFile: data.size(); kLargeFile: size at open
  UniqueFd fd;                // kLargeFile only
  FileStamp stamp;            // kLargeFile: the stamp at open (size == `size`);
                              // kFile: the stamp its bytes were read under;
                              // kExamined: the file's status (links followed)
  int error = 0;              // kUnreadableFile, kUnlistableDir, kBadEntry, kLink
  dev_t dev = 0;              // kFile, kLargeFile, kExamined: the file's identity
  ino_t ino = 0;
  DirPtr dir;                 // kExamined: the directory holding the file,
  std::size_t nameOffset = 0; // and the file's name within path
  // kFile, kLargeFile, kExamined when hasOwner: the permission bits, owner
  // and group of the fstat that gave `stamp` (links followed).
  bool hasOwner = false;
  std::uint32_t mode = 0;     // st_mode & 07777
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool viaLink = false;       // the walk listed it as a link (WalkEntry::viaLink)
};

// The log text for an item that gets no row because of its kind: a
// directory that could not be listed, an entry whose type could not be read,
// an unreadable file, a file that kept changing while it was read
// (messages::SkippedDirectory, SkippedEntry, SkippedFile, SkippedChanged).
// "" for every other kind. The import's log and verify both name such
// items with it.
std::string NoRowText(const FeedItem& item);

// The status of a kFile, kLargeFile or kExamined item as the tracking of an
// update keeps it (its stamp and identity), and the item's stamp and
// identity set from one.
FileStatus StatusOf(const FeedItem& item);
void SetStatus(FeedItem* item, const FileStatus& status);
// True when the item's file is the one identified (device and inode).
inline bool IsSameFile(const FeedItem& item, const FileStatus& identity) {
  return static_cast<std::uint64_t>(item.dev) == identity.device &&
         static_cast<std::uint64_t>(item.ino) == identity.inode;
}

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

  // Replaces *buffer by the pooled buffer that best fits size bytes, the
  // smallest with at least that capacity and at most twice it, if there is
  // one; else leaves it as it is.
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
  kOpened,      // *fd is open, *stamp its status, item's dev and ino set
  kUnreadable,  // item is kUnreadableFile with the errno, its data cleared
  kNotRegular,  // no longer a regular file (replaced since it was listed)
  kLarge,       // larger than the threshold: to be streamed (see OpenLarge)
};

// Opens the entry name (relative to dirFd) for reading and classifies it by
// its fstat. O_NONBLOCK: an entry swapped for a FIFO since it was listed must
// not block the open. Does not touch item->path.
OpenOutcome OpenToRead(FeedItem* item, int dirFd, const char* name, std::size_t threshold,
                       UniqueFd* fd, FileStamp* stamp);

// Reads the regular file fd from its current offset to its end into
// item->data, reusing pooled buffers: item becomes kFile with the bytes read,
// whatever the size said, or kUnreadableFile when read() fails. A file whose
// status size is below one page is first read with a buffer of
// kFirstReadSize bytes, as kernel file systems (procfs, sysfs) report 0 or
// one page whatever they hold and give the contents to a first read only.
// Returns false when the file grew beyond threshold while read (its data is
// cleared): it is then to be streamed.
bool ReadWhole(FeedItem* item, int fd, std::uint64_t size, std::size_t threshold,
               BufferPool* pool);
constexpr std::size_t kFirstReadSize = 64u << 10;

// What ReadStable made of a file.
enum class ReadOutcome {
  kDone,   // item is kFile, kUnreadableFile or kChangedFile
  kLarge,  // it is (or grew) larger than threshold: to be streamed
};

// Reads the open regular file fd (opened with status `stamp`) whole with
// ReadWhole and takes its status again: when the stamp changed, the read is
// made again from offset 0. A read under a racy stamp (RacyWait) is
// confirmed by a second read, which must find the same bytes. After
// kReadAttempts reads without a stamp that held still (and bytes that held
// still, when racy), item is kChangedFile. A kFile keeps the stamp that held.
ReadOutcome ReadStable(FeedItem* item, int fd, FileStamp stamp, std::size_t threshold,
                       BufferPool* pool);

// Opens the entry name (relative to dirFd) to be streamed: item becomes
// kLargeFile with an fd at offset 0 and its size, or kUnreadableFile.
// Returns false if it is no longer a regular file (then it is no item).
bool OpenLarge(FeedItem* item, int dirFd, const char* name);

// fstat of fd as a stamp. Returns false (errno set) when fstat fails.
bool TakeStamp(int fd, FileStamp* stamp);

// Marks *item kUnreadableFile with error and clears its data.
void MarkUnreadable(FeedItem* item, int error);

// Reads the status of the entry name (relative to dirFd, links followed)
// without opening it: item becomes kExamined with its stamp and identity, or
// kUnreadableFile with the errno (ENOENT when it vanished), as an open would
// give it. Returns false when the entry is no regular file any more (then it
// is no item). Does not touch item->path, dir or nameOffset.
bool ExamineEntry(FeedItem* item, int dirFd, const char* name);

// Reads a kExamined item as the feed would have (ReadStable): whole into
// item->data (up to threshold, with pooled buffers), else opened to be
// streamed; or kUnreadableFile, kChangedFile. Lets go of item->dir. Returns
// false when it is no longer a regular file (then it is no item).
bool ReadExamined(FeedItem* item, std::size_t threshold, BufferPool* pool);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_FILE_READER_H_
