#include "engine/tree/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include <boost/thread/thread.hpp>

#include "engine/names/messages.h"

namespace blobloader {

namespace {

// Buffers that come back from the consumer are kept for reuse up to this
// capacity; larger ones are freed so that idle slots hold little memory.
constexpr std::size_t kRecycleCapacity = 16u << 10;

// Makes room for size bytes in a buffer that stays with the items. Small
// buffers grow to a power of two of at least 4 KiB: the buffers handed back
// by the consumer then soon fit the files that follow, and the readers stop
// allocating (they share one malloc arena with the worker's SQLite). The
// bytes it holds are not kept: the caller is about to overwrite them.
void ReserveFor(std::size_t size, ContentBuffer* data) {
  if (size <= data->capacity()) return;
  data->clear();
  std::size_t capacity = 4096;
  while (capacity < size && capacity < kRecycleCapacity) capacity *= 2;
  data->reserve(capacity < size ? size : capacity);
}

// Opens name (relative to dirFd) for reading and reads its status into *st.
// On failure marks *item kUnreadableFile with the errno, clears its data and
// returns an empty descriptor.
UniqueFd OpenEntry(FeedItem* item, int dirFd, const char* name, struct stat* st) {
  UniqueFd fd(OpenAt(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), st) != 0) {
    MarkUnreadable(item, errno);  // errno read before the descriptor is closed
    return UniqueFd();
  }
  return fd;
}

std::uint64_t SizeOf(const struct stat& st) {
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Two ticks of the coarse clock that file times are taken from (the kernel's
// jiffy), at least kMinRacyWindow.
std::int64_t RacyWindow() {
  const std::int64_t floor = std::chrono::nanoseconds(kMinRacyWindow).count();
  struct timespec resolution;
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return floor;
  return std::max(floor, 2 * Nanoseconds(resolution));
}

// The stamp's files show whole seconds only (both times without
// nanoseconds): their file system keeps times in seconds, or coarser.
bool InWholeSeconds(const FileStamp& stamp) {
  return stamp.mtime.tv_nsec == 0 && stamp.ctime.tv_nsec == 0;
}

// The first read of a small file goes to this buffer of the calling thread
// (allocated on its first use, freed when the thread ends).
char* FirstReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kFirstReadSize]);
  return buffer.get();
}

// read() retrying EINTR.
ssize_t ReadRetry(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.size = SizeOf(st);
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  return stamp;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.ctime.tv_nsec == b.ctime.tv_nsec;
}

std::chrono::nanoseconds RacyWait(const FileStamp& stamp) {
  static const std::int64_t racyWindow = RacyWindow();
  const std::int64_t window = InWholeSeconds(stamp) ? 2000000000 : racyWindow;
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::chrono::nanoseconds(window);
  const std::int64_t age = Nanoseconds(now) - Nanoseconds(stamp.ctime);
  if (age < 0 || age >= window) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(window - age);
}

void SleepInterruptibly(std::chrono::nanoseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    boost::this_thread::interruption_point();
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(1)));
  }
}

bool TakeStamp(int fd, FileStamp* stamp) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *stamp = StampOf(st);
  return true;
}

void MarkUnreadable(FeedItem* item, int error) {
  item->kind = FeedItem::kUnreadableFile;
  item->error = error;
  item->data.clear();
}

void BufferPool::Put(ContentBuffer* buffer) {
  ContentBuffer taken;
  taken.swap(*buffer);
  const std::size_t capacity = taken.capacity();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (capacity > kRecycleCapacity && m_bytes + capacity <= m_maxBytes) {
    m_bytes += capacity;
    m_free.push_back(std::move(taken));
  }
}

void BufferPool::TakeBestFit(std::size_t size, ContentBuffer* buffer) {
  ContentBuffer best;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t found = m_free.size();
    for (std::size_t i = 0; i < m_free.size(); ++i) {
      const std::size_t capacity = m_free[i].capacity();
      // At most twice the size: the read-ahead bound counts capacities, and
      // a larger buffer would spend it on nothing.
      if (capacity >= size && capacity / 2 <= size &&
          (found == m_free.size() || capacity < m_free[found].capacity())) {
        found = i;
      }
    }
    if (found == m_free.size()) return;
    best.swap(m_free[found]);
    m_free[found].swap(m_free.back());
    m_free.pop_back();
    m_bytes -= best.capacity();
  }
  buffer->swap(best);
}

void RecycleItem(FeedItem* item, BufferPool* pool) {
  item->kind = FeedItem::kFile;
  item->path.clear();
  if (item->data.capacity() > kRecycleCapacity) pool->Put(&item->data);
  item->size = 0;
  item->fd.reset();
  item->stamp = FileStamp();
  item->error = 0;
  item->dev = 0;
  item->ino = 0;
  item->dir.reset();
  item->nameOffset = 0;
  item->hasOwner = false;
  item->viaLink = false;
}

namespace {

void SetOwner(FeedItem* item, const struct stat& st) {
  item->hasOwner = true;
  item->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  item->uid = st.st_uid;
  item->gid = st.st_gid;
}

}  // namespace

OpenOutcome OpenToRead(FeedItem* item, int dirFd, const char* name, std::size_t threshold,
                       UniqueFd* fd, FileStamp* stamp) {
  struct stat st;
  UniqueFd opened = OpenEntry(item, dirFd, name, &st);
  if (!opened) return OpenOutcome::kUnreadable;
  if (!S_ISREG(st.st_mode)) return OpenOutcome::kNotRegular;
  *stamp = StampOf(st);
  if (stamp->size > threshold) return OpenOutcome::kLarge;
  item->dev = st.st_dev;
  item->ino = st.st_ino;
  SetOwner(item, st);
  *fd = std::move(opened);
  return OpenOutcome::kOpened;
}

bool ReadWhole(FeedItem* item, int fd, std::uint64_t size, std::size_t threshold,
               BufferPool* pool) {
  // The data is what was read, whatever the size said: the loop reads until
  // read() returns 0, or until a read ends short exactly at the size fstat
  // gave (the end of a regular file; this saves a system call per file).
  ContentBuffer& data = item->data;
  std::size_t total = 0;
  bool done = false;
  if (size < 4096) {
    // Small: one read into a large buffer, then the bytes copied.
    char* first = FirstReadBuffer();
    const ssize_t n = ReadRetry(fd, first, kFirstReadSize);
    if (n < 0) {
      MarkUnreadable(item, errno);
      return true;
    }
    total = static_cast<std::size_t>(n);
    ReserveFor(total, &data);
    data.assign(first, first + total);
    done = total == 0 || (total == size && total < kFirstReadSize);
  } else {
    // One byte more than the size shows growth at once.
    const std::size_t wanted = static_cast<std::size_t>(size) + 1;
    if (wanted > data.capacity()) pool->TakeBestFit(wanted, &data);
    ReserveFor(wanted, &data);
    data.resize(wanted);
  }
  while (!done) {
    if (total == data.size()) {
      if (data.size() > threshold) {  // grew beyond the threshold: stream it
        data.clear();
        return false;
      }
      std::size_t grown = data.size() < 4096 ? 4096 : data.size() * 2;
      data.resize(grown < threshold + 1 ? grown : threshold + 1);
    }
    const std::size_t asked = data.size() - total;
    const ssize_t n = ReadRetry(fd, data.data() + total, asked);
    if (n < 0) {
      MarkUnreadable(item, errno);
      return true;
    }
    total += static_cast<std::size_t>(n);
    done = n == 0 || (total == size && static_cast<std::size_t>(n) < asked);
  }
  data.resize(total);
  item->kind = FeedItem::kFile;
  item->size = total;
  return true;
}

namespace {

// True when reading fd from offset 0 gives exactly the bytes of data (a
// read error counts as a difference). Reads through FirstReadBuffer.
bool ReadsTheSame(int fd, const ContentBuffer& data) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char* buffer = FirstReadBuffer();
  std::size_t offset = 0;
  for (;;) {
    const ssize_t n = ReadRetry(fd, buffer, kFirstReadSize);
    if (n < 0) return false;
    if (n == 0) return offset == data.size();
    const std::size_t got = static_cast<std::size_t>(n);
    if (got > data.size() - offset ||
        std::memcmp(buffer, data.data() + offset, got) != 0) {
      return false;
    }
    offset += got;
  }
}

}  // namespace

ReadOutcome ReadStable(FeedItem* item, int fd, FileStamp stamp, std::size_t threshold,
                       BufferPool* pool) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (stamp.size > threshold) return ReadOutcome::kLarge;
    if (attempt > 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
      MarkUnreadable(item, errno);
      return ReadOutcome::kDone;
    }
    const bool racy = RacyWait(stamp).count() > 0;
    if (!ReadWhole(item, fd, stamp.size, threshold, pool)) return ReadOutcome::kLarge;
    if (item->kind != FeedItem::kFile) return ReadOutcome::kDone;
    FileStamp after;
    if (!TakeStamp(fd, &after)) {
      MarkUnreadable(item, errno);
      return ReadOutcome::kDone;
    }
    // A write in the racy stamp's tick does not show in `after`; it does
    // show as other bytes in a second read.
    if (after == stamp && (!racy || ReadsTheSame(fd, item->data))) {
      item->stamp = after;  // the version the bytes are
      return ReadOutcome::kDone;
    }
    stamp = after;
  }
  item->data.clear();
  item->kind = FeedItem::kChangedFile;
  return ReadOutcome::kDone;
}

bool OpenLarge(FeedItem* item, int dirFd, const char* name) {
  item->data.clear();
  struct stat st;
  UniqueFd fd = OpenEntry(item, dirFd, name, &st);
  if (!fd) return true;
  if (!S_ISREG(st.st_mode)) return false;
  item->kind = FeedItem::kLargeFile;
  item->stamp = StampOf(st);
  item->size = item->stamp.size;
  item->dev = st.st_dev;
  item->ino = st.st_ino;
  SetOwner(item, st);
  item->fd = std::move(fd);
  return true;
}

bool ExamineEntry(FeedItem* item, int dirFd, const char* name) {
  struct stat st;
  item->data.clear();
  if (::fstatat(dirFd, name, &st, 0) != 0) {
    // As when an open fails: a file that vanished since it was listed is
    // named with ENOENT.
    item->kind = FeedItem::kUnreadableFile;
    item->error = errno;
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  item->kind = FeedItem::kExamined;
  item->stamp = StampOf(st);
  item->dev = st.st_dev;
  item->ino = st.st_ino;
  SetOwner(item, st);
  return true;
}

bool ReadExamined(FeedItem* item, std::size_t threshold, BufferPool* pool) {
  const DirPtr dir = std::move(item->dir);
  const char* name = item->path.c_str() + item->nameOffset;
  UniqueFd fd;
  FileStamp stamp;
  switch (OpenToRead(item, dir->fd(), name, threshold, &fd, &stamp)) {
    case OpenOutcome::kUnreadable: return true;
    case OpenOutcome::kNotRegular: return false;
    case OpenOutcome::kLarge: return OpenLarge(item, dir->fd(), name);
    case OpenOutcome::kOpened: break;
  }
  if (ReadStable(item, fd.get(), stamp, threshold, pool) == ReadOutcome::kDone) return true;
  return OpenLarge(item, dir->fd(), name);  // larger than the threshold, or grew beyond it
}

std::string NoRowText(const FeedItem& item) {
  switch (item.kind) {
    case FeedItem::kUnlistableDir:
      return messages::SkippedDirectory(item.path, ErrnoText(item.error));
    case FeedItem::kBadEntry:
      return messages::SkippedEntry(item.path, ErrnoText(item.error));
    case FeedItem::kUnreadableFile:
      return messages::SkippedFile(item.path, ErrnoText(item.error));
    case FeedItem::kChangedFile:
      return messages::SkippedChanged(item.path);
    case FeedItem::kFile:
    case FeedItem::kLargeFile:
    case FeedItem::kExamined:
    case FeedItem::kExcluded:
    case FeedItem::kExcludedDir:
    case FeedItem::kDirectory:
    case FeedItem::kLink:
      break;
  }
  return std::string();
}

FileStatus StatusOf(const FeedItem& item) {
  FileStatus status;
  status.size = item.stamp.size;
  status.mtimeNs = static_cast<std::int64_t>(item.stamp.mtime.tv_sec) * 1000000000 +
                   item.stamp.mtime.tv_nsec;
  status.ctimeNs = static_cast<std::int64_t>(item.stamp.ctime.tv_sec) * 1000000000 +
                   item.stamp.ctime.tv_nsec;
  status.inode = item.ino;
  status.device = item.dev;
  return status;
}

void SetStatus(FeedItem* item, const FileStatus& status) {
  item->stamp.size = status.size;
  item->stamp.mtime.tv_sec = static_cast<time_t>(status.mtimeNs / 1000000000);
  item->stamp.mtime.tv_nsec = static_cast<long>(status.mtimeNs % 1000000000);
  item->stamp.ctime.tv_sec = static_cast<time_t>(status.ctimeNs / 1000000000);
  item->stamp.ctime.tv_nsec = static_cast<long>(status.ctimeNs % 1000000000);
  item->ino = static_cast<ino_t>(status.inode);
  item->dev = static_cast<dev_t>(status.device);
}

}  // namespace blobloader
