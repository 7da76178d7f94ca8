#include "engine/sqlite/file_queue.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "engine/sqlite/streaming_copy.h"

namespace blobloader {
namespace sqlite {
namespace {
// ...and at least this many zeros follow them.
constexpr std::size_t kMinZeroTail = 4096;
// SQLite's unix VFS writes the low 17 bits of a write's length only.
constexpr std::size_t kLargestJoinedWrite = 0x1ffff;

// True when data[from, size) is all zeros. Compared with a block of zeros
// by memcmp (vectorised, and it stops at the first difference, so that a
// page of data is told apart at its first bytes).
bool ZerosFrom(const unsigned char* data, std::size_t from, std::size_t size) {
  static const unsigned char kZeros[4096] = {};
  for (std::size_t at = from; at < size;) {
    const std::size_t n = std::min(size - at, sizeof kZeros);
    if (std::memcmp(data + at, kZeros, n) != 0) return false;
    at += n;
  }
  return true;
}

// The length of data[0, size) without its trailing zero bytes.
std::size_t WithoutTrailingZeros(const unsigned char* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  return size;
}

bool Overlap(sqlite3_int64 a, std::size_t aSize, sqlite3_int64 b, std::size_t bSize) {
  return a < b + static_cast<sqlite3_int64>(bSize) && b < a + static_cast<sqlite3_int64>(aSize);
}

// Blocks are allocated ahead of the writes (see FileQueue::Allocate) in
// ranges of this many bytes at least and, once the file is that large, at
// most (unless one write is larger).
constexpr sqlite3_int64 kSmallestAllocation = 1 << 20;
constexpr sqlite3_int64 kLargestAllocation = 32 << 20;

// A transaction that overwrites more of the committed file than this is not
// put back when one of its writes fails (see FileQueue::SaveCommitted).
constexpr std::size_t kMostKeptBytes = 16u << 20;

// File systems on which allocating ahead was measured to pay, and whose
// truncation to the same size gives back what was allocated beyond the end.
bool AllocatesAheadWell(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

sqlite3_int64 End(sqlite3_int64 offset, std::size_t amount) {
  return offset + static_cast<sqlite3_int64>(amount);
}

// Closing any descriptor of a file drops every POSIX lock the process holds
// on it, also those that SQLite's connections took through descriptors of
// their own. A descriptor of ours is therefore closed only when the file has
// no lock at all (an open file description lock test conflicts with the
// process's own record locks too); otherwise it lingers and is tried again
// whenever another one is handed over. Never throws.
void CloseWhenUnlocked(UniqueFd fd) noexcept {
  static std::mutex mutex;
  static std::vector<int> lingering;
  auto unlocked = [](int descriptor) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
    return ::fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
  };
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = lingering.begin(); it != lingering.end();) {
    if (unlocked(*it)) {
      UniqueFd closing(*it);
      it = lingering.erase(it);
    } else {
      ++it;
    }
  }
  if (!fd || unlocked(fd.get())) return;  // closed by fd's destructor
  try {
    lingering.push_back(fd.get());
  } catch (const std::bad_alloc&) {
    // Left open for good: a descriptor more is a lesser harm than a lost lock.
  }
  fd.release();
}

}  // namespace

FileQueue::FileQueue(sqlite3_file* real, UniqueFd ownFd, const WriteBehindOptions& options,
                     sqlite3_int64 size)
    : m_real(real),
      m_ownFd(std::move(ownFd)),
      m_capacity(std::max<std::size_t>(options.queueBytes, 1)),
      m_maxWrite(std::max<std::size_t>(
          m_ownFd ? options.maxWrite : std::min(options.maxWrite, kLargestJoinedWrite), 1)),
      m_ring(m_capacity),
      m_allocatedEnd(size),
      m_allocateAhead(m_ownFd && AllocatesAheadWell(m_ownFd.get())),
      m_logicalEnd(size),
      m_committedEnd(size) {}

FileQueue::~FileQueue() {
  Stop();
  CloseWhenUnlocked(std::move(m_ownFd));
}

void FileQueue::Start() {
  m_thread = std::thread([this] { WriterMain(); });
  ::pthread_setname_np(m_thread.native_handle(), "db-writer");
}

int FileQueue::Stop() noexcept {
  if (!m_thread.joinable()) return SQLITE_OK;
  const int rc = Complete();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_running = true;
  }
  m_workCv.notify_one();
  m_thread.join();
  return rc;
}

int FileQueue::Write(const unsigned char* data, std::size_t amount, sqlite3_int64 offset) {
  if (const int rc = TakeError()) return rc;
  if (offset < m_committedEnd) {
    if (const int rc = SaveCommitted(offset, amount)) return rc;
  }
  ForgetZeroTails(offset, amount);
  const bool beyondEnd = offset >= m_logicalEnd;
  m_logicalEnd = std::max(m_logicalEnd, End(offset, amount));
  if (beyondEnd && amount >= kMinZeroTail) {
    if (ZerosFrom(data, kMaxZeroTailHead, amount)) {
      const std::size_t head = WithoutTrailingZeros(data, kMaxZeroTailHead);
      if (amount - head >= kMinZeroTail) return RememberZeroTail(data, head, amount, offset);
    }
  }
  if (amount > m_capacity / 2) return WriteNow(data, amount, offset);

  Entry entry;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!Allocate(amount, &entry)) {
      RunWriterLocked();
      m_spaceCv.wait(lock, [&] { return m_error != SQLITE_OK || Allocate(amount, &entry); });
    }
    if (m_error != SQLITE_OK) return TakeErrorLocked();
  }
  // The reserved bytes are this thread's until the entry is queued; the
  // writer reads them next, on another core.
  StreamingCopy(m_ring.data() + entry.pos, data, amount);
  entry.offset = offset;
  entry.amount = amount;
  std::lock_guard<std::mutex> lock(m_mutex);
  entry.number = m_queued + 1;
  try {
    m_pending.push_back(entry);
  } catch (const std::bad_alloc&) {
    m_used -= entry.span;  // the newest reservation: the ring's end
    return SQLITE_NOMEM;
  }
  ++m_queued;
  m_queuedSinceIdle += amount;
  // The writer is woken for a batch, not for every page.
  if (m_queuedSinceIdle >= m_capacity / 4) RunWriterLocked();
  return SQLITE_OK;
}

int FileQueue::Read(unsigned char* out, std::size_t amount, sqlite3_int64 offset) {
  int rc = SQLITE_OK;
  if (FromMemory(out, amount, offset, &rc)) return rc;
  if (m_ownFd && !QueuedOver(offset, amount) && !ZeroTailOver(offset, amount)) {
    // The writer writes through our own descriptor, and nothing queued or
    // being written touches these bytes: the file holds them already. Read
    // beside the writer (as SaveCommitted does), not after the whole queue:
    // a page of another table read back in the middle of a batch (the
    // metadata table's, at each commit of an import) would otherwise wait
    // for up to the queue's size of writes.
    return m_real->pMethods->xRead(m_real, out, static_cast<int>(amount), offset);
  }
  if ((rc = Drain()) != SQLITE_OK) return rc;
  if ((rc = WriteZeroTails(offset, End(offset, amount))) != SQLITE_OK) return rc;
  return m_real->pMethods->xRead(m_real, out, static_cast<int>(amount), offset);
}

int FileQueue::Drain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitForWriterLocked(lock);
  return TakeErrorLocked();
}

void FileQueue::Settle() {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitForWriterLocked(lock);
}

int FileQueue::Complete() {
  if (const int rc = Drain()) return rc;
  return WriteZeroTails(0, m_logicalEnd);
}

int FileQueue::PrepareTruncate(sqlite3_int64 size) {
  // What a truncation removes of the committed file is not kept: the
  // transaction is not put back then (a rollback's own truncation goes to
  // the committed size, and no further).
  if (size < m_committedEnd) StopGuarding();
  for (auto it = m_zeroTails.lower_bound(size); it != m_zeroTails.end();) it = EraseZeroTail(it);
  if (const int rc = Drain()) return rc;
  return size > 0 ? WriteZeroTails(size - 1, size) : SQLITE_OK;
}

int FileQueue::Size(sqlite3_int64* size) {
  if (const int rc = Drain()) return rc;
  if (const int rc = m_real->pMethods->xFileSize(m_real, size)) return rc;
  for (auto it = m_zeroTails.rbegin(); it != m_zeroTails.rend(); ++it) {
    if (!it->second.written) {
      *size = std::max(*size, End(it->first, it->second.amount));
      break;
    }
  }
  return SQLITE_OK;
}

void FileQueue::Resized(sqlite3_int64 size) {
  m_logicalEnd = size;
  m_allocatedEnd = size;  // a truncation gives back what lay beyond
  for (auto it = m_zeroTails.begin(); it != m_zeroTails.end();) {
    it = End(it->first, it->second.amount) > size ? EraseZeroTail(it) : std::next(it);
  }
}

void FileQueue::Reload(sqlite3_int64 size) {
  m_zeroTails.clear();
  m_unwrittenTails = 0;
  Resized(size);
  Committed();
}

void FileQueue::Committed() {
  ForgetKept();
  m_committedEnd = m_logicalEnd;
  m_guarding = true;
}

int FileQueue::Answer(int rc) {
  if (m_failureReported) {
    m_failureReported = false;
    RestoreCommitted();
  }
  return rc;
}

int FileQueue::TakeError() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return TakeErrorLocked();
}

int FileQueue::TakeErrorLocked() {
  const int rc = m_error;
  if (rc != SQLITE_OK) {
    m_reportedUpTo = m_queued;
    m_failureReported = true;
  }
  m_error = SQLITE_OK;
  return rc;
}

void FileQueue::WaitForWriterLocked(std::unique_lock<std::mutex>& lock) {
  RunWriterLocked();
  m_spaceCv.wait(lock, [&] { return m_pending.empty() && m_idle; });
}

void FileQueue::RunWriterLocked() {
  if (m_running || m_pending.empty()) return;
  m_running = true;
  m_workCv.notify_one();
}

void FileQueue::PopLocked() {
  const std::size_t span = m_pending.front().span;
  m_pending.pop_front();
  m_begin = (m_begin + span) % m_capacity;
  m_used -= span;
}

int FileQueue::RememberZeroTail(const unsigned char* data, std::size_t head, std::size_t amount,
                                sqlite3_int64 offset) {
  try {
    ZeroTail& tail = m_zeroTails[offset];
    tail.amount = amount;
    tail.headSize = head;
    std::memcpy(tail.head, data, head);
    tail.written = false;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  ++m_unwrittenTails;
  m_longestTail = std::max(m_longestTail, amount);
  return SQLITE_OK;
}

int FileQueue::WriteZeroTails(sqlite3_int64 from, sqlite3_int64 to) {
  if (m_unwrittenTails == 0) return SQLITE_OK;
  try {
    if (!m_zeros) m_zeros.reset(new unsigned char[kLargestJoinedWrite]());
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  }
  for (auto it = m_zeroTails.lower_bound(from - static_cast<sqlite3_int64>(m_longestTail));
       it != m_zeroTails.end() && it->first < to; ++it) {
    auto& item = *it;
    ZeroTail& tail = item.second;
    if (tail.written || !Overlap(item.first, tail.amount, from, static_cast<std::size_t>(to - from))) {
      continue;
    }
    std::memcpy(m_zeros.get(), tail.head, tail.headSize);
    for (std::size_t done = 0; done < tail.amount;) {
      const std::size_t n = std::min(tail.amount - done, kLargestJoinedWrite);
      const int rc = WriteFile(m_zeros.get(), n, item.first + static_cast<sqlite3_int64>(done));
      if (done == 0) std::memset(m_zeros.get(), 0, tail.headSize);
      if (rc != SQLITE_OK) return rc;
      done += n;
    }
    tail.written = true;
    --m_unwrittenTails;
  }
  return SQLITE_OK;
}

bool FileQueue::FromMemory(unsigned char* out, std::size_t amount, sqlite3_int64 offset,
                           int* rc) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    *rc = TakeErrorLocked();
    if (*rc != SQLITE_OK) return true;
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
      if (!Overlap(it->offset, it->amount, offset, amount)) continue;
      if (it->offset != offset || it->amount != amount) return false;
      std::memcpy(out, m_ring.data() + it->pos, amount);
      return true;
    }
  }
  // A zero tail is never behind a queued write that overlaps it: such a
  // write would have made it forgotten.
  const auto tail = m_zeroTails.find(offset);
  if (tail == m_zeroTails.end() || tail->second.amount != amount) return false;
  std::memcpy(out, tail->second.head, tail->second.headSize);
  std::memset(out + tail->second.headSize, 0, amount - tail->second.headSize);
  return true;
}

bool FileQueue::QueuedOver(sqlite3_int64 offset, std::size_t amount) {
  // The writer takes an entry off the queue only once it is written: an
  // entry being written is still here, and only this thread adds entries.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Entry& entry : m_pending) {
    if (Overlap(entry.offset, entry.amount, offset, amount)) return true;
  }
  return false;
}

bool FileQueue::ZeroTailOver(sqlite3_int64 offset, std::size_t amount) const {
  auto it = m_zeroTails.lower_bound(End(offset, amount));
  while (it != m_zeroTails.begin()) {
    --it;
    if (End(it->first, it->second.amount) <= offset) return false;
    if (!it->second.written) return true;
  }
  return false;
}

int FileQueue::WriteNow(const unsigned char* data, std::size_t amount, sqlite3_int64 offset) {
  if (const int rc = Drain()) return rc;
  return WriteFile(data, amount, offset);
}

int FileQueue::WriteFile(const unsigned char* data, std::size_t amount, sqlite3_int64 offset) {
  if (!m_ownFd) {
    for (std::size_t done = 0; done < amount;) {
      const std::size_t n = std::min(amount - done, kLargestJoinedWrite);
      const int rc = m_real->pMethods->xWrite(m_real, data + done, static_cast<int>(n),
                                              offset + static_cast<sqlite3_int64>(done));
      if (rc != SQLITE_OK) return rc;
      done += n;
    }
    return SQLITE_OK;
  }
  Allocate(offset, amount);
  for (std::size_t done = 0; done < amount;) {
    const ssize_t n = ::pwrite(m_ownFd.get(), data + done, amount - done,
                               static_cast<off_t>(offset + static_cast<sqlite3_int64>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    if (n == 0) return SQLITE_FULL;
    done += static_cast<std::size_t>(n);
  }
  return SQLITE_OK;
}

void FileQueue::Allocate(sqlite3_int64 offset, std::size_t amount) {
  const sqlite3_int64 end = End(offset, amount);
  if (!m_allocateAhead || end <= m_allocatedEnd) return;
  const sqlite3_int64 step =
      std::min(kLargestAllocation, std::max(kSmallestAllocation, m_allocatedEnd));
  const sqlite3_int64 target = std::max(end, m_allocatedEnd + step);
  m_allocatedAhead = true;  // a failed call may have allocated part of the range
  if (::fallocate(m_ownFd.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_allocatedEnd),
                  static_cast<off_t>(target - m_allocatedEnd)) == 0) {
    m_allocatedEnd = target;
  } else {
    m_allocateAhead = false;
  }
}

void FileQueue::ReleaseAllocation() {
  if (!m_allocatedAhead) return;
  struct stat st;
  if (::fstat(m_ownFd.get(), &st) != 0 || ::ftruncate(m_ownFd.get(), st.st_size) != 0) return;
  m_allocatedEnd = st.st_size;
  m_allocatedAhead = false;
}

int FileQueue::SaveCommitted(sqlite3_int64 offset, std::size_t amount) {
  if (!m_guarding || m_committed.count(offset) != 0) return SQLITE_OK;
  const std::size_t kept =
      static_cast<std::size_t>(std::min(End(offset, amount), m_committedEnd) - offset);
  if (m_committedBytes + kept > kMostKeptBytes) {
    StopGuarding();
    return SQLITE_OK;
  }
  if (!m_ownFd) {
    if (const int rc = Drain()) return rc;
  }
  std::string bytes;
  try {
    bytes.resize(kept);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  const int rc = m_real->pMethods->xRead(m_real, &bytes[0], static_cast<int>(kept), offset);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  try {
    m_committed.emplace(offset, std::move(bytes));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  m_committedBytes += kept;
  return SQLITE_OK;
}

void FileQueue::StopGuarding() {
  m_guarding = false;
  ForgetKept();
}

void FileQueue::ForgetKept() {
  m_committed.clear();
  m_committedBytes = 0;
}

void FileQueue::RestoreCommitted() {
  Settle();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = SQLITE_OK;
  }
  if (!m_guarding) return;
  for (const auto& kept : m_committed) {
    WriteFile(reinterpret_cast<const unsigned char*>(kept.second.data()), kept.second.size(),
              kept.first);
  }
  if (m_real->pMethods->xTruncate(m_real, m_committedEnd) == SQLITE_OK) {
    Reload(m_committedEnd);  // the file is the committed one again
  } else {
    ForgetKept();
  }
}

std::map<sqlite3_int64, FileQueue::ZeroTail>::iterator FileQueue::EraseZeroTail(
               std::map<sqlite3_int64, ZeroTail>::iterator it) {
  if (!it->second.written) --m_unwrittenTails;
  return m_zeroTails.erase(it);
}

void FileQueue::ForgetZeroTails(sqlite3_int64 offset, std::size_t amount) {
  if (m_zeroTails.empty()) return;
  // Zero tails do not overlap one another and none is longer than
  // m_longestTail: only those starting within that distance before offset
  // can reach into [offset, offset + amount).
  auto it = m_zeroTails.lower_bound(offset - static_cast<sqlite3_int64>(m_longestTail));
  while (it != m_zeroTails.end() && it->first < End(offset, amount)) {
    it = Overlap(it->first, it->second.amount, offset, amount) ? EraseZeroTail(it)
                                                               : std::next(it);
  }
}

bool FileQueue::Allocate(std::size_t size, Entry* entry) {
  if (m_used == 0) m_begin = 0;
  const std::size_t end = (m_begin + m_used) % m_capacity;
  // A copy is never split: where it does not fit before the ring's end,
  // that end is skipped.
  const std::size_t skip = end + size > m_capacity ? m_capacity - end : 0;
  if (skip + size > m_capacity - m_used) return false;
  entry->pos = skip > 0 ? 0 : end;
  entry->span = skip + size;
  m_used += entry->span;
  return true;
}

void FileQueue::WriterMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_pending.empty()) {
      m_idle = true;
      m_running = false;
      m_queuedSinceIdle = 0;
      m_spaceCv.notify_all();
      if (m_stop) return;
    }
    if (!m_running) {
      m_workCv.wait(lock);
      continue;
    }
    m_idle = false;
    // Join the writes that follow one another in the file and in the ring.
    const Entry first = m_pending.front();
    std::size_t count = 1;
    std::size_t bytes = first.amount;
    while (count < m_pending.size()) {
      const Entry& previous = m_pending[count - 1];
      const Entry& next = m_pending[count];
      if (next.offset != End(previous.offset, previous.amount) ||
          next.pos != previous.pos + previous.amount || bytes + next.amount > m_maxWrite) {
        break;
      }
      bytes += next.amount;
      ++count;
    }
    lock.unlock();
    const int rc = WriteFile(m_ring.data() + first.pos, bytes, first.offset);
    lock.lock();
    if (rc != SQLITE_OK && m_error == SQLITE_OK && m_pending[count - 1].number > m_reportedUpTo) {
      // Writes queued before a failure was reported belong to what SQLite
      // already knows has failed (and rolls back): their failures are not
      // reported to the next, unrelated call.
      m_error = rc;
    }
    for (std::size_t i = 0; i < count; ++i) PopLocked();
    m_spaceCv.notify_all();
  }
}

}  // namespace sqlite
}  // namespace blobloader
