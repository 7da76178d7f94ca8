#include "engine/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace blobloader {

namespace {

// Buffers that come back from the consumer are kept for reuse up to this
// capacity; larger ones are freed so that idle slots hold little memory.
constexpr std::size_t kRecycleCapacity = 16u << 10;

// Opens name (relative to dirFd) for reading and reads its status into *st.
// On failure marks *item kUnreadableFile with the errno, clears its data and
// returns an empty descriptor.
UniqueFd OpenEntry(FeedItem* item, int dirFd, const char* name, struct stat* st) {
  UniqueFd fd(OpenAt(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), st) != 0) {
    item->kind = FeedItem::kUnreadableFile;
    item->error = errno;  // read before the descriptor is closed
    item->data.clear();
    return UniqueFd();
  }
  return fd;
}

std::uint64_t SizeOf(const struct stat& st) {
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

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
      if (capacity >= size && (found == m_free.size() || capacity < m_free[found].capacity())) {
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
  item->error = 0;
  item->status = FileStatus();
  item->dir.reset();
  item->nameOffset = 0;
}

OpenOutcome OpenToRead(FeedItem* item, int dirFd, const char* name, std::size_t threshold,
                       UniqueFd* fd, std::uint64_t* size) {
  struct stat st;
  UniqueFd opened = OpenEntry(item, dirFd, name, &st);
  if (!opened) return OpenOutcome::kUnreadable;
  if (!S_ISREG(st.st_mode)) return OpenOutcome::kNotRegular;
  *size = SizeOf(st);
  if (*size > threshold) return OpenOutcome::kLarge;
  item->status = StatusOf(st);
  *fd = std::move(opened);
  return OpenOutcome::kOpened;
}

bool ReadWhole(FeedItem* item, int fd, std::uint64_t size, std::size_t threshold,
               BufferPool* pool) {
  // One byte more than the size shows growth at once. The data is what was
  // read, whatever the size said: the loop reads until read() returns 0, or
  // until a read ends short exactly at the size fstat gave (the end of a
  // regular file; this saves a system call per file).
  ContentBuffer& data = item->data;
  const std::size_t wanted = static_cast<std::size_t>(size) + 1;
  if (wanted > data.capacity()) pool->TakeBestFit(wanted, &data);
  data.resize(wanted);
  std::size_t total = 0;
  for (;;) {
    if (total == data.size()) {
      if (data.size() > threshold) {  // grew beyond the threshold: stream it
        data.clear();
        return false;
      }
      std::size_t grown = data.size() < 4096 ? 4096 : data.size() * 2;
      data.resize(grown < threshold + 1 ? grown : threshold + 1);
    }
    ssize_t n = ::read(fd, data.data() + total, data.size() - total);
    if (n > 0) {
      const std::size_t asked = data.size() - total;
      total += static_cast<std::size_t>(n);
      if (total == size && static_cast<std::size_t>(n) < asked) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      item->kind = FeedItem::kUnreadableFile;
      item->error = errno;
      data.clear();
      return true;
    }
  }
  data.resize(total);
  item->kind = FeedItem::kFile;
  item->size = total;
  return true;
}

bool OpenLarge(FeedItem* item, int dirFd, const char* name) {
  item->data.clear();
  struct stat st;
  UniqueFd fd = OpenEntry(item, dirFd, name, &st);
  if (!fd) return true;
  if (!S_ISREG(st.st_mode)) return false;
  item->kind = FeedItem::kLargeFile;
  item->size = SizeOf(st);
  item->status = StatusOf(st);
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
  item->status = StatusOf(st);
  return true;
}

bool ReadExamined(FeedItem* item, std::size_t threshold, BufferPool* pool) {
  const DirPtr dir = std::move(item->dir);
  const char* name = item->path.c_str() + item->nameOffset;
  UniqueFd fd;
  std::uint64_t size = 0;
  switch (OpenToRead(item, dir->fd(), name, threshold, &fd, &size)) {
    case OpenOutcome::kUnreadable: return true;
    case OpenOutcome::kNotRegular: return false;
    case OpenOutcome::kLarge: return OpenLarge(item, dir->fd(), name);
    case OpenOutcome::kOpened: break;
  }
  if (ReadWhole(item, fd.get(), size, threshold, pool)) return true;
  return OpenLarge(item, dir->fd(), name);  // grew beyond the threshold while read
}

}  // namespace blobloader
