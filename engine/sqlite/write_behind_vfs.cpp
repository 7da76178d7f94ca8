#include "engine/sqlite/write_behind_vfs.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/posix_io.h"
#include "engine/sqlite/sqlite_memory.h"
#include "engine/sqlite/streaming_copy.h"

namespace blobloader {
namespace sqlite {
namespace {

// A write beyond the file's end is remembered as a zero tail when it is zeros
// but for at most this many leading bytes...
constexpr std::size_t kMaxZeroTailHead = 16;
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

// One queued write; its bytes lie in the ring at [pos, pos + amount).
struct Entry {
  std::uint64_t number = 0;  // 1, 2, ... in the order queued
  sqlite3_int64 offset = 0;
  std::size_t amount = 0;
  std::size_t pos = 0;
  std::size_t span = 0;  // ring bytes it frees: amount, plus a skipped ring end
};

// A write of amount bytes, all zeros after the first headSize.
struct ZeroTail {
  std::size_t amount = 0;
  std::size_t headSize = 0;
  unsigned char head[kMaxZeroTailHead] = {};
  bool written = false;  // it is in the file
};

// The queue and writer thread of one main database file. The methods are
// called by the thread that uses the connection (the "user"); the writer
// thread runs WriterMain only. The file below is used by the writer while
// the queue holds entries, and by the user only after Drain.
//
// A failed write of a transaction puts the file back as the last commit
// left it: the committed bytes a transaction overwrites are kept until its
// commit (SaveCommitted) and written back, the file cut to its committed
// size, before the failure is reported to SQLite (Answer). SQLite itself
// cannot do that with its journal in memory once a page it spilled in the
// middle of a transaction failed: the pages spilled before stay, and with
// them rows of a transaction that failed.
//
// Zero tails are not queued: they are remembered, and written (in full, so
// that the file gets the same blocks as through the VFS below) only when the
// queue is drained, if no write has covered them by then. So the pages SQLite
// reserves for a zeroblob and then fills are written once, with their data.
class FileQueue {
 public:
  FileQueue(sqlite3_file* real, UniqueFd ownFd, const WriteBehindOptions& options,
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
  // Stops the writer; our own descriptor is closed once the process holds no
  // lock on the file (see CloseWhenUnlocked).
  ~FileQueue() {
    Stop();
    CloseWhenUnlocked(std::move(m_ownFd));
  }
  FileQueue(const FileQueue&) = delete;
  FileQueue& operator=(const FileQueue&) = delete;

  // Starts the writer. Throws std::system_error when no thread can be started.
  void Start() {
    m_thread = std::thread([this] { WriterMain(); });
    ::pthread_setname_np(m_thread.native_handle(), "db-writer");
  }

  // Completes the file, then stops and joins the writer. Returns a failure
  // not reported yet. Never throws.
  int Stop() noexcept {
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

  // Queues (or remembers as a zero tail) amount bytes at offset. Returns
  // SQLITE_OK, the failure of an earlier write, or SQLITE_NOMEM.
  int Write(const unsigned char* data, std::size_t amount, sqlite3_int64 offset) {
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

  // Answers a read from the queue or from a zero tail when they hold exactly
  // the bytes asked for; else drains and reads the file. Returns SQLite's
  // result code.
  int Read(unsigned char* out, std::size_t amount, sqlite3_int64 offset) {
    int rc = SQLITE_OK;
    if (FromMemory(out, amount, offset, &rc)) return rc;
    if ((rc = Drain()) != SQLITE_OK) return rc;
    if ((rc = WriteZeroTails(offset, End(offset, amount))) != SQLITE_OK) return rc;
    return m_real->pMethods->xRead(m_real, out, static_cast<int>(amount), offset);
  }

  // Waits until every queued write is made. Returns, once, the failure of a
  // write (see the header).
  int Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitForWriterLocked(lock);
    return TakeErrorLocked();
  }

  // Waits until every queued write is made, leaving a failure to be reported
  // by a later call: for calls whose result SQLite may not look at.
  void Settle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitForWriterLocked(lock);
  }

  // Drains, then writes the zero tails not written yet, so that the file
  // holds everything written to it. Returns SQLite's result code. (The zero
  // tails are written here only, and where a read or a truncation needs
  // them: a rollback's operations before its truncation must not fail on
  // pages the truncation removes.)
  int Complete() {
    if (const int rc = Drain()) return rc;
    return WriteZeroTails(0, m_logicalEnd);
  }

  // Prepares a truncation to size: forgets the zero tails that it removes
  // whole, drains, and writes one that it cuts. Returns SQLite's result code.
  int PrepareTruncate(sqlite3_int64 size) {
    // What a truncation removes of the committed file is not kept: the
    // transaction is not put back then (a rollback's own truncation goes to
    // the committed size, and no further).
    if (size < m_committedEnd) StopGuarding();
    for (auto it = m_zeroTails.lower_bound(size); it != m_zeroTails.end();) it = EraseZeroTail(it);
    if (const int rc = Drain()) return rc;
    return size > 0 ? WriteZeroTails(size - 1, size) : SQLITE_OK;
  }

  // The file's size as SQLite wrote it: the file below's, or the end of the
  // last zero tail not written yet. Returns SQLite's result code.
  int Size(sqlite3_int64* size) {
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

  // Records that the file (drained) was truncated or grown to size.
  void Resized(sqlite3_int64 size) {
    m_logicalEnd = size;
    m_allocatedEnd = size;  // a truncation gives back what lay beyond
    for (auto it = m_zeroTails.begin(); it != m_zeroTails.end();) {
      it = End(it->first, it->second.amount) > size ? EraseZeroTail(it) : std::next(it);
    }
  }

  // Forgets the zero tails and takes size as the end of what was written,
  // and as committed: another connection may have written the file
  // meanwhile, or a failed transaction was put back. REQUIRES: completed.
  void Reload(sqlite3_int64 size) {
    m_zeroTails.clear();
    m_unwrittenTails = 0;
    Resized(size);
    Committed();
  }

  // Records a completed commit: the file as it is now is what a failed
  // write of the next transaction puts back.
  void Committed() {
    ForgetKept();
    m_committedEnd = m_logicalEnd;
    m_guarding = true;
  }

  // Returns rc, SQLite's answer to one of its calls, once the file is put
  // back as the last commit left it if a failed write was reported since.
  int Answer(int rc) {
    if (m_failureReported) {
      m_failureReported = false;
      RestoreCommitted();
    }
    return rc;
  }

 private:
  // Takes a failure recorded by the writer. Returns SQLITE_OK if none.
  int TakeError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return TakeErrorLocked();
  }
  int TakeErrorLocked() {
    const int rc = m_error;
    if (rc != SQLITE_OK) {
      m_reportedUpTo = m_queued;
      m_failureReported = true;
    }
    m_error = SQLITE_OK;
    return rc;
  }

  // Waits until the queue is empty and the writer idle. REQUIRES: lock holds
  // m_mutex.
  void WaitForWriterLocked(std::unique_lock<std::mutex>& lock) {
    RunWriterLocked();
    m_spaceCv.wait(lock, [&] { return m_pending.empty() && m_idle; });
  }

  // Sets the writer to work on the queued entries. REQUIRES: m_mutex held.
  void RunWriterLocked() {
    if (m_running || m_pending.empty()) return;
    m_running = true;
    m_workCv.notify_one();
  }

  // Removes the oldest entry and gives its ring bytes back. REQUIRES:
  // m_mutex held, an entry queued.
  void PopLocked() {
    const std::size_t span = m_pending.front().span;
    m_pending.pop_front();
    m_begin = (m_begin + span) % m_capacity;
    m_used -= span;
  }

  int RememberZeroTail(const unsigned char* data, std::size_t head, std::size_t amount,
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

  // Writes the zero tails not written yet that overlap [from, to), each in
  // full, in pieces of at most kLargestJoinedWrite bytes. Returns SQLite's
  // result code; a tail not written stays for the next time. REQUIRES:
  // drained.
  int WriteZeroTails(sqlite3_int64 from, sqlite3_int64 to) {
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

  // True when the read is settled without the file: answered from the
  // newest queued write that overlaps it (when that covers exactly the same
  // bytes) or from a zero tail, or failed with an earlier write's failure;
  // *rc says which.
  bool FromMemory(unsigned char* out, std::size_t amount, sqlite3_int64 offset, int* rc) {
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

  // Drains, then writes through to the file below (a write too large for the
  // queue).
  int WriteNow(const unsigned char* data, std::size_t amount, sqlite3_int64 offset) {
    if (const int rc = Drain()) return rc;
    return WriteFile(data, amount, offset);
  }

  // Writes amount bytes at offset to the file: with the descriptor of our
  // own, in one pwrite (repeated for what a short write left), else through
  // the VFS below in pieces it takes whole. Returns SQLite's result code as
  // the unix VFS gives it: SQLITE_FULL for a full disk (or a write that
  // stops short without an error), else SQLITE_IOERR_WRITE.
  int WriteFile(const unsigned char* data, std::size_t amount, sqlite3_int64 offset) {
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

  // Allocates blocks ahead of a write that goes beyond those allocated so
  // far: a range from there of at least the write, and of the file's size
  // (1 to 32 MiB), beyond the file's end (FALLOC_FL_KEEP_SIZE: the size
  // stays what the writes make it). Into allocated blocks ext4 copies without
  // reserving each block for a delayed allocation first (a gigabyte in 0.18
  // instead of 0.29 s), and ranges this large keep the file's blocks in
  // order on the disk. The bytes are the writes' either way; after a failure
  // (no support, a full disk) the writes go on without it and report what
  // they meet.
  void Allocate(sqlite3_int64 offset, std::size_t amount) {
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

 public:
  // Gives back the blocks allocated beyond the file's end (a truncation to
  // its size does that on ext4). REQUIRES: drained (a failed drain leaves the
  // queue empty too), and the connection still holds the lock it wrote under
  // (nobody else may have grown the file).
  void ReleaseAllocation() {
    if (!m_allocatedAhead) return;
    struct stat st;
    if (::fstat(m_ownFd.get(), &st) != 0 || ::ftruncate(m_ownFd.get(), st.st_size) != 0) return;
    m_allocatedEnd = st.st_size;
    m_allocatedAhead = false;
  }

 private:
  // Keeps the committed bytes that a write at offset is about to overwrite
  // (the first time in this transaction). Read from the file, where the
  // commit left every byte: beside the writer's writes to other pages through
  // a descriptor of our own, or once the queue is drained through the file
  // below. A transaction that overwrites more than kMostKeptBytes of the
  // committed file is not kept (nor put back). Returns SQLite's result code.
  int SaveCommitted(sqlite3_int64 offset, std::size_t amount) {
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

  void StopGuarding() {
    m_guarding = false;
    ForgetKept();
  }

  void ForgetKept() {
    m_committed.clear();
    m_committedBytes = 0;
  }

  // Writes the kept committed bytes back and cuts the file to its committed
  // size, after the writes queued so far are made (their failures are not
  // reported again). Nothing is put back when the transaction was not kept.
  void RestoreCommitted() {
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

  std::map<sqlite3_int64, ZeroTail>::iterator EraseZeroTail(
      std::map<sqlite3_int64, ZeroTail>::iterator it) {
    if (!it->second.written) --m_unwrittenTails;
    return m_zeroTails.erase(it);
  }

  void ForgetZeroTails(sqlite3_int64 offset, std::size_t amount) {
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

  // Reserves size bytes of the ring for *entry (pos, span). Returns false
  // when they are not free now. REQUIRES: m_mutex held.
  bool Allocate(std::size_t size, Entry* entry) {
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

  void WriterMain() {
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

  sqlite3_file* const m_real;
  // The file opened for writing by this VFS, or none: written by the writer
  // thread (and by the user once drained); closed only after the file below,
  // since closing any descriptor of a file drops the process's POSIX locks.
  UniqueFd m_ownFd;
  const std::size_t m_capacity;
  const std::size_t m_maxWrite;
  // Starts on a cache line (and is not zeroed first), so that the pages
  // queued in it, whose sizes are multiples of a line, fill whole lines.
  std::vector<unsigned char, DefaultInitAllocator<unsigned char> > m_ring;

  std::mutex m_mutex;
  std::condition_variable m_workCv;   // the writer waits for entries
  std::condition_variable m_spaceCv;  // the user waits for ring space or a drain
  // Guarded by m_mutex:
  std::deque<Entry> m_pending;
  std::size_t m_begin = 0;  // ring position of the oldest entry's span
  std::size_t m_used = 0;   // ring bytes held by entries
  int m_error = SQLITE_OK;  // the first failure not reported yet
  std::uint64_t m_queued = 0;        // entries queued so far
  std::uint64_t m_reportedUpTo = 0;  // m_queued when a failure was last reported
  bool m_idle = false;      // the writer waits with nothing to do
  bool m_running = false;   // the writer has been set to work (until the queue is empty)
  bool m_stop = false;
  std::size_t m_queuedSinceIdle = 0;  // bytes queued since the writer was last idle
  // Used where the file is written (the writer, or the user once drained):
  sqlite3_int64 m_allocatedEnd;  // blocks up to here are allocated, as far as known
  bool m_allocateAhead;            // on ext4 until fallocate fails once
  bool m_allocatedAhead = false;   // blocks may lie beyond the file's end
  // The user's own:
  sqlite3_int64 m_logicalEnd;  // the end of everything written, queued or remembered
  // The file's size at the last commit, and the bytes below it that the
  // transaction since has overwritten, as they were (by offset).
  sqlite3_int64 m_committedEnd;
  std::map<sqlite3_int64, std::string> m_committed;
  std::size_t m_committedBytes = 0;
  bool m_guarding = true;          // the transaction can be put back
  bool m_failureReported = false;  // a write's failure was reported since
  std::map<sqlite3_int64, ZeroTail> m_zeroTails;  // by offset
  std::size_t m_longestTail = 0;  // the largest amount of a zero tail so far
  std::size_t m_unwrittenTails = 0;  // zero tails not in the file yet
  std::unique_ptr<unsigned char[]> m_zeros;  // a zero tail's piece being written

  std::thread m_thread;
};

// ------------------------------------------------------------------ the VFS

struct VfsData {
  sqlite3_vfs* base;
  WriteBehindOptions options;
};

// Our file: the VFS below's file follows it in the same allocation.
struct ShimFile {
  sqlite3_file file;
  sqlite3_file* real;
  FileQueue* queue;  // main database files only
  int sectorSize;
  int deviceCharacteristics;
  int lock;  // the lock level last granted
};

constexpr std::size_t kRealOffset = (sizeof(ShimFile) + 15) & ~std::size_t{15};

ShimFile* Shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Shim(file)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return Real(file)->pMethods; }
VfsData* Data(sqlite3_vfs* vfs) { return static_cast<VfsData*>(vfs->pAppData); }
sqlite3_vfs* Base(sqlite3_vfs* vfs) { return Data(vfs)->base; }

// --- files forwarded unchanged

int FwdClose(sqlite3_file* f) { return RealMethods(f)->xClose(Real(f)); }
int FwdRead(sqlite3_file* f, void* out, int n, sqlite3_int64 o) {
  return RealMethods(f)->xRead(Real(f), out, n, o);
}
int FwdWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 o) {
  return RealMethods(f)->xWrite(Real(f), in, n, o);
}
int FwdTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return RealMethods(f)->xTruncate(Real(f), size);
}
int FwdSync(sqlite3_file* f, int flags) { return RealMethods(f)->xSync(Real(f), flags); }
int FwdFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return RealMethods(f)->xFileSize(Real(f), size);
}
int FwdLock(sqlite3_file* f, int level) { return RealMethods(f)->xLock(Real(f), level); }
int FwdUnlock(sqlite3_file* f, int level) { return RealMethods(f)->xUnlock(Real(f), level); }
int FwdCheckReservedLock(sqlite3_file* f, int* out) {
  return RealMethods(f)->xCheckReservedLock(Real(f), out);
}
int FwdFileControl(sqlite3_file* f, int op, void* arg) {
  return RealMethods(f)->xFileControl(Real(f), op, arg);
}
int FwdSectorSize(sqlite3_file* f) { return RealMethods(f)->xSectorSize(Real(f)); }
int FwdDeviceCharacteristics(sqlite3_file* f) {
  return RealMethods(f)->xDeviceCharacteristics(Real(f));
}
int FwdShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (RealMethods(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return RealMethods(f)->xShmMap(Real(f), page, size, extend, out);
}
int FwdShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (RealMethods(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return RealMethods(f)->xShmLock(Real(f), offset, n, flags);
}
void FwdShmBarrier(sqlite3_file* f) {
  if (RealMethods(f)->iVersion >= 2) RealMethods(f)->xShmBarrier(Real(f));
}
int FwdShmUnmap(sqlite3_file* f, int deleteFlag) {
  if (RealMethods(f)->iVersion < 2) return SQLITE_OK;
  return RealMethods(f)->xShmUnmap(Real(f), deleteFlag);
}
int FwdFetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
  if (RealMethods(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return RealMethods(f)->xFetch(Real(f), offset, n, out);
}
int FwdUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  if (RealMethods(f)->iVersion < 3) return SQLITE_OK;
  return RealMethods(f)->xUnfetch(Real(f), offset, p);
}

const sqlite3_io_methods kForwardMethods = {
    3,          FwdClose,  FwdRead,          FwdWrite,       FwdTruncate,
    FwdSync,    FwdFileSize, FwdLock,        FwdUnlock,      FwdCheckReservedLock,
    FwdFileControl, FwdSectorSize, FwdDeviceCharacteristics, FwdShmMap, FwdShmLock,
    FwdShmBarrier, FwdShmUnmap, FwdFetch, FwdUnfetch,
};

// --- main database files, writes queued

FileQueue* Queue(sqlite3_file* f) { return Shim(f)->queue; }

int WbClose(sqlite3_file* f) {
  const int queued = Queue(f)->Answer(Queue(f)->Stop());
  // Also after a failed write (a full disk): the blocks beyond the end go.
  if (Shim(f)->lock >= SQLITE_LOCK_RESERVED) Queue(f)->ReleaseAllocation();
  const int rc = RealMethods(f)->xClose(Real(f));
  delete Queue(f);  // closes our own descriptor after the file below's
  Shim(f)->queue = nullptr;
  return queued != SQLITE_OK ? queued : rc;
}
int WbRead(sqlite3_file* f, void* out, int n, sqlite3_int64 o) {
  return Queue(f)->Answer(
      Queue(f)->Read(static_cast<unsigned char*>(out), static_cast<std::size_t>(n), o));
}
int WbWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 o) {
  return Queue(f)->Answer(
      Queue(f)->Write(static_cast<const unsigned char*>(in), static_cast<std::size_t>(n), o));
}
int WbTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = Queue(f)->PrepareTruncate(size)) return Queue(f)->Answer(rc);
  const int rc = FwdTruncate(f, size);
  if (rc == SQLITE_OK) Queue(f)->Resized(size);
  return rc;
}
int WbSync(sqlite3_file* f, int flags) {
  if (const int rc = Queue(f)->Complete()) return Queue(f)->Answer(rc);
  const int rc = FwdSync(f, flags);
  if (rc == SQLITE_OK) Queue(f)->Committed();
  return rc;
}
int WbFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Queue(f)->Answer(Queue(f)->Size(size));
}
int WbLock(sqlite3_file* f, int level) {
  const int completed =
      Shim(f)->lock == SQLITE_LOCK_NONE ? Queue(f)->Complete() : Queue(f)->Drain();
  if (completed != SQLITE_OK) return Queue(f)->Answer(completed);
  const int rc = FwdLock(f, level);
  if (rc != SQLITE_OK) return rc;
  if (Shim(f)->lock == SQLITE_LOCK_NONE) {
    // Another connection may have changed the file while it was not locked.
    sqlite3_int64 size = 0;
    if (FwdFileSize(f, &size) == SQLITE_OK) Queue(f)->Reload(size);
  }
  Shim(f)->lock = level;
  return SQLITE_OK;
}
int WbUnlock(sqlite3_file* f, int level) {
  // Others must find every write in the file once the lock is gone, and no
  // blocks of ours beyond its end.
  const int drained = Queue(f)->Answer(Queue(f)->Complete());
  if (Shim(f)->lock >= SQLITE_LOCK_RESERVED && level < SQLITE_LOCK_RESERVED) {
    Queue(f)->ReleaseAllocation();  // also after a failed write
  }
  const int rc = FwdUnlock(f, level);
  if (rc == SQLITE_OK) Shim(f)->lock = level;
  return drained != SQLITE_OK ? drained : rc;
}
int WbCheckReservedLock(sqlite3_file* f, int* out) {
  Queue(f)->Settle();
  return FwdCheckReservedLock(f, out);
}
int WbFileControl(sqlite3_file* f, int op, void* arg) {
  // Only a hint; the VFS below uses it to grow a file in chunks, which is
  // not configured here. Answered without waiting for the queue.
  if (op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_NOTFOUND;
  if (op == SQLITE_FCNTL_SYNC) {
    // The commit: its pages must be in the file, and a failure fails it.
    if (const int rc = Queue(f)->Complete()) return Queue(f)->Answer(rc);
    Queue(f)->Committed();
  } else {
    // Others reach the file below as it stands; SQLite ignores the result
    // of some of them (hints), so a failure is left for a later call.
    Queue(f)->Settle();
  }
  return FwdFileControl(f, op, arg);
}
int WbSectorSize(sqlite3_file* f) { return Shim(f)->sectorSize; }
int WbDeviceCharacteristics(sqlite3_file* f) { return Shim(f)->deviceCharacteristics; }

const sqlite3_io_methods kWriteBehindMethods = {
    1,       WbClose,     WbRead,  WbWrite,   WbTruncate,          WbSync,
    WbFileSize, WbLock,   WbUnlock, WbCheckReservedLock, WbFileControl, WbSectorSize,
    WbDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// --- the VFS

// True when vfs is one of SQLite's unix VFSs, whose files are plain files
// that a write to another descriptor of the same file writes the same way.
// Any other VFS below (one that checks, counts or changes what is written)
// is given every write.
bool IsUnixVfs(const sqlite3_vfs* vfs) {
  const sqlite3_vfs* unixVfs = sqlite3_vfs_find("unix");
  return unixVfs != nullptr && vfs->xOpen == unixVfs->xOpen;
}

// Opens the main database file name, just opened as file by the VFS below,
// for writing once more, so that the writer thread can write more than the
// VFS below takes in one call. Returns no descriptor when the file is read
// only, cannot be opened, or the name may no longer lead to the file below
// (SQLITE_FCNTL_HAS_MOVED; the name is checked before and after the open).
UniqueFd OpenOwnDescriptor(sqlite3_vfs* base, sqlite3_file* file, const char* name, int flags) {
  if (name == nullptr || (flags & SQLITE_OPEN_READWRITE) == 0 || !IsUnixVfs(base)) {
    return UniqueFd();
  }
  auto moved = [file] {
    int hasMoved = 1;
    return FwdFileControl(file, SQLITE_FCNTL_HAS_MOVED, &hasMoved) != SQLITE_OK || hasMoved != 0;
  };
  if (moved()) return UniqueFd();
  UniqueFd fd(::open(name, O_WRONLY | O_CLOEXEC));
  struct stat byFd {};
  struct stat byName {};
  if (!fd || ::fstat(fd.get(), &byFd) != 0 || ::stat(name, &byName) != 0 ||
      byFd.st_dev != byName.st_dev || byFd.st_ino != byName.st_ino || moved()) {
    return UniqueFd();
  }
  return fd;
}

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  ShimFile* shim = Shim(file);
  shim->file.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  shim->queue = nullptr;
  shim->lock = SQLITE_LOCK_NONE;
  sqlite3_vfs* base = Base(vfs);
  const int rc = base->xOpen(base, name, shim->real, flags, outFlags);
  // A file whose methods are set must be closed even when its open failed.
  if (shim->real->pMethods != nullptr) shim->file.pMethods = &kForwardMethods;
  if (rc != SQLITE_OK || (flags & SQLITE_OPEN_MAIN_DB) == 0) return rc;

  sqlite3_int64 size = 0;
  if (FwdFileSize(file, &size) != SQLITE_OK) return SQLITE_OK;  // stays a plain file
  shim->sectorSize = FwdSectorSize(file);
  shim->deviceCharacteristics = FwdDeviceCharacteristics(file);
  try {
    std::unique_ptr<FileQueue> queue(new FileQueue(
        shim->real, OpenOwnDescriptor(base, file, name, flags), Data(vfs)->options, size));
    queue->Start();
    shim->queue = queue.release();
    shim->file.pMethods = &kWriteBehindMethods;
  } catch (const std::exception&) {
    // No memory or no thread: the file is used without a queue.
  }
  return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return Base(vfs)->xDelete(Base(vfs), name, syncDir);
}
int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Base(vfs)->xAccess(Base(vfs), name, flags, out);
}
int VfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Base(vfs)->xFullPathname(Base(vfs), name, size, out);
}
void* VfsDlOpen(sqlite3_vfs* vfs, const char* name) { return Base(vfs)->xDlOpen(Base(vfs), name); }
void VfsDlError(sqlite3_vfs* vfs, int size, char* out) { Base(vfs)->xDlError(Base(vfs), size, out); }
void (*VfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Base(vfs)->xDlSym(Base(vfs), handle, symbol);
}
void VfsDlClose(sqlite3_vfs* vfs, void* handle) { Base(vfs)->xDlClose(Base(vfs), handle); }
int VfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xRandomness(Base(vfs), size, out);
}
int VfsSleep(sqlite3_vfs* vfs, int microseconds) {
  return Base(vfs)->xSleep(Base(vfs), microseconds);
}
int VfsCurrentTime(sqlite3_vfs* vfs, double* out) {
  return Base(vfs)->xCurrentTime(Base(vfs), out);
}
int VfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xGetLastError(Base(vfs), size, out);
}
int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Base(vfs)->xCurrentTimeInt64(Base(vfs), out);
}
int VfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Base(vfs)->xSetSystemCall(Base(vfs), name, call);
}
sqlite3_syscall_ptr VfsGetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xGetSystemCall(Base(vfs), name);
}
const char* VfsNextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xNextSystemCall(Base(vfs), name);
}

}  // namespace

int RegisterWriteBehindVfs(const char* name, sqlite3_vfs* base,
                           const WriteBehindOptions& options) {
  if (const int rc = sqlite3_initialize()) return rc;
  if (base == nullptr) return SQLITE_ERROR;
  // Both live as long as the process: SQLite keeps pointers to them.
  VfsData* data = new VfsData{base, options};
  sqlite3_vfs* vfs = new sqlite3_vfs();
  vfs->iVersion = std::min(base->iVersion, 3);
  vfs->szOsFile = static_cast<int>(kRealOffset) + base->szOsFile;
  vfs->mxPathname = base->mxPathname;
  vfs->zName = name;
  vfs->pAppData = data;
  vfs->xOpen = VfsOpen;
  vfs->xDelete = VfsDelete;
  vfs->xAccess = VfsAccess;
  vfs->xFullPathname = VfsFullPathname;
  vfs->xDlOpen = base->xDlOpen != nullptr ? VfsDlOpen : nullptr;
  vfs->xDlError = base->xDlError != nullptr ? VfsDlError : nullptr;
  vfs->xDlSym = base->xDlSym != nullptr ? VfsDlSym : nullptr;
  vfs->xDlClose = base->xDlClose != nullptr ? VfsDlClose : nullptr;
  vfs->xRandomness = VfsRandomness;
  vfs->xSleep = VfsSleep;
  vfs->xCurrentTime = VfsCurrentTime;
  vfs->xGetLastError = VfsGetLastError;
  if (vfs->iVersion >= 2) vfs->xCurrentTimeInt64 = VfsCurrentTimeInt64;
  if (vfs->iVersion >= 3) {
    vfs->xSetSystemCall = VfsSetSystemCall;
    vfs->xGetSystemCall = VfsGetSystemCall;
    vfs->xNextSystemCall = VfsNextSystemCall;
  }
  const int rc = sqlite3_vfs_register(vfs, 0);
  if (rc != SQLITE_OK) {
    delete vfs;
    delete data;
  }
  return rc;
}

const char* WriteBehindVfsName() {
  static const char kName[] = "blobloader-write-behind";
  // sqlite3_vfs_find initialises SQLite: its allocator is chosen first.
  static const bool registered = [] {
    UseCachingAllocator();
    return RegisterWriteBehindVfs(kName, sqlite3_vfs_find(nullptr), WriteBehindOptions()) ==
           SQLITE_OK;
  }();
  return registered ? kName : nullptr;
}

}  // namespace sqlite
}  // namespace blobloader
