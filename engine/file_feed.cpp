#include "engine/file_feed.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace blobloader {

void UniqueFd::reset(int fd) noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

namespace {

// Buffers that come back from the consumer are kept for reuse up to this
// capacity; larger ones are freed so that idle slots hold little memory.
constexpr std::size_t kRecycleCapacity = 16u << 10;

// Raises the soft RLIMIT_NOFILE toward the hard limit (at most 65536), once
// per process. Returns true when the soft limit is (now) above its value at
// the first call, so that an EMFILE is worth a retry.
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
      if (target == RLIM_INFINITY || target > 65536) target = 65536;
      if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        limit.rlim_cur = target;
        raised = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
      }
    }
  }
  return raised;
}

bool IsTooManyFiles(int error) { return error == EMFILE || error == ENFILE; }

// openat retrying EINTR, and EMFILE once after raising the descriptor limit.
int OpenAt(int dirFd, const char* name, int flags) {
  bool retried = false;
  for (;;) {
    int fd = ::openat(dirFd, name, flags);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (IsTooManyFiles(errno) && !retried) {
      int error = errno;
      retried = true;
      if (RaiseFdLimit()) continue;
      errno = error;
    }
    return -1;
  }
}

// Status errors that mean "no such thing here": broken links, link loops,
// entries that vanished. Such entries are passed over silently.
bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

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
  void Put(ContentBuffer* buffer) {
    ContentBuffer taken;
    taken.swap(*buffer);
    const std::size_t capacity = taken.capacity();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (capacity > kRecycleCapacity && m_bytes + capacity <= m_maxBytes) {
      m_bytes += capacity;
      m_free.push_back(std::move(taken));
    }
  }

  // Replaces *buffer by the pooled buffer that best fits size bytes, if
  // there is one with at least that capacity.
  void Take(std::size_t size, ContentBuffer* buffer) {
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

 private:
  const std::size_t m_maxBytes;
  std::mutex m_mutex;
  std::vector<ContentBuffer> m_free;  // guarded by m_mutex
  std::size_t m_bytes = 0;                // their capacities; guarded
};

// Clears the item for reuse. The data keeps its size (not its contents)
// when it is small enough to stay: a reader then resizes it without
// zero-filling again the bytes it is about to overwrite. Larger data goes
// to the pool.
void ResetItem(FeedItem* item, BufferPool* pool) {
  item->kind = FeedItem::kFile;
  item->path.clear();
  if (item->data.capacity() > kRecycleCapacity) pool->Put(&item->data);
  item->size = 0;
  item->fd.reset();
  item->error = 0;
  item->dev = 0;
  item->ino = 0;
}

// An open directory shared by the walk and by the entries listed from it that
// still have to be opened. Reference counted; the last release closes it.
class DirRef {
 public:
  // Takes ownership of dir (may be null: then fd names the directory, e.g.
  // AT_FDCWD for a root that is a file).
  DirRef(DIR* dir, int fd, std::atomic<long>* openCount)
      : m_dir(dir), m_fd(fd), m_openCount(openCount) {
    if (m_dir != nullptr) m_openCount->fetch_add(1, std::memory_order_relaxed);
  }
  DirRef(const DirRef&) = delete;
  DirRef& operator=(const DirRef&) = delete;

  DIR* dir() const { return m_dir; }
  int fd() const { return m_fd; }
  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one closes the directory and deletes this.
  void Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  ~DirRef() {
    if (m_dir != nullptr) {
      ::closedir(m_dir);
      m_openCount->fetch_sub(1, std::memory_order_relaxed);
    }
  }

  DIR* m_dir;
  int m_fd;
  std::atomic<long>* m_openCount;
  std::atomic<int> m_refs{1};
};

// One listed entry on its way to the consumer. Aligned so that neighbouring
// slots, worked on by different threads, share no cache line.
struct alignas(64) Slot {
  enum State {
    kToRead,   // a regular file (by its listing): open and read it
    kReading,  // a reader works on it
    kReady,    // item complete
    kSkip,     // turned out not to be a regular file: no item
    kLarge,    // too large to read ahead: the consumer opens it
  };
  State state = kReady;  // as the walker filled it (and the inline mode)
  // With read-ahead: the entry's sequence number times 8 plus its State, so
  // that a reader can claim exactly this entry with one compare-exchange.
  std::atomic<std::uint64_t> word{0};
  FeedItem item;
  DirRef* dir = nullptr;       // kToRead..kLarge: directory holding the entry
  std::size_t nameOffset = 0;  // the entry's name within item.path
  std::size_t reserved = 0;    // bytes of memory in flight counted for item

  void ReleaseDir() {
    if (dir != nullptr) {
      dir->Release();
      dir = nullptr;
    }
  }
  const char* name() const { return item.path.c_str() + nameOffset; }
};

// Opens the entry name (relative to dirFd) for reading and reads its status
// into *st. O_NONBLOCK: an entry swapped for a FIFO since it was listed must
// not block the open. On failure marks *item kUnreadableFile with the errno,
// clears its data and returns an empty descriptor.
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

// Opens the regular file of slot (kToRead) relative to its directory and,
// unless it is larger than threshold, reads it whole into slot->item. Returns
// the slot's next state: kReady (item kFile or kUnreadableFile), kSkip or
// kLarge; the caller stores it. reserve(bytes) is called once the size is
// known and may block; when it returns false the read is abandoned (kSkip).
template <typename Reserve>
Slot::State ReadEntry(Slot* slot, std::size_t threshold, BufferPool* pool, Reserve reserve) {
  FeedItem& item = slot->item;
  struct stat st;
  const UniqueFd fd = OpenEntry(&item, slot->dir->fd(), slot->name(), &st);
  if (!fd) return Slot::kReady;
  if (!S_ISREG(st.st_mode)) return Slot::kSkip;  // replaced since it was listed
  std::uint64_t statSize = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (statSize > threshold) return Slot::kLarge;
  item.dev = st.st_dev;
  item.ino = st.st_ino;
  if (!reserve(static_cast<std::size_t>(statSize))) return Slot::kSkip;
  // One byte more than the size shows growth at once. The data is what was
  // read, whatever the size said: the loop reads until read() returns 0, or
  // until a read ends short exactly at the size fstat gave (the end of a
  // regular file; this saves a system call per file).
  ContentBuffer& data = item.data;
  const std::size_t wanted = static_cast<std::size_t>(statSize) + 1;
  if (wanted > data.capacity()) pool->Take(wanted, &data);
  data.resize(wanted);
  std::size_t total = 0;
  for (;;) {
    if (total == data.size()) {
      if (data.size() > threshold) {  // grew beyond the threshold: stream it
        data.clear();
        return Slot::kLarge;
      }
      std::size_t grown = data.size() < 4096 ? 4096 : data.size() * 2;
      data.resize(grown < threshold + 1 ? grown : threshold + 1);
    }
    ssize_t n = ::read(fd.get(), data.data() + total, data.size() - total);
    if (n > 0) {
      const std::size_t asked = data.size() - total;
      total += static_cast<std::size_t>(n);
      if (total == statSize && static_cast<std::size_t>(n) < asked) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      item.kind = FeedItem::kUnreadableFile;
      item.error = errno;
      data.clear();
      return Slot::kReady;
    }
  }
  data.resize(total);
  item.kind = FeedItem::kFile;
  item.size = total;
  return Slot::kReady;
}

// Opens a kLarge entry (name relative to dirFd) into *item: kLargeFile with an
// fd at offset 0, or kUnreadableFile. Returns false if it is no longer a
// regular file (then it is no item).
bool OpenLarge(FeedItem* item, int dirFd, const char* name) {
  item->data.clear();
  struct stat st;
  UniqueFd fd = OpenEntry(item, dirFd, name, &st);
  if (!fd) return true;
  if (!S_ISREG(st.st_mode)) return false;
  item->kind = FeedItem::kLargeFile;
  item->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  item->dev = st.st_dev;
  item->ino = st.st_ino;
  item->fd = std::move(fd);
  return true;
}

// The depth-first walk itself, on one thread: lists directories with
// openat/fdopendir/readdir and classifies entries by d_type, querying the
// status only of links and entries of unknown type. Fills one slot per
// regular file (kToRead) and per error (kReady).
class Walker {
 public:
  Walker(const std::string& root, std::atomic<long>* openDirs, std::atomic<std::uint64_t>* seen,
         BufferPool* pool)
      : m_root(root), m_openDirs(openDirs), m_seen(seen), m_pool(pool) {
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
  }
  ~Walker() {
    while (!m_levels.empty()) PopLevel();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Fills *slot with the next entry for the consumer. Returns false at the end.
  // beforeOpenDir() is called before each directory is opened (may block).
  template <typename BeforeOpenDir>
  bool Next(Slot* slot, BeforeOpenDir beforeOpenDir) {
    if (!m_started) {
      m_started = true;
      if (Start(slot)) return true;
    }
    while (!m_levels.empty()) {
      Level& level = m_levels.back();
      errno = 0;
      dirent* entry = ::readdir(level.dir->dir());
      if (entry == nullptr) {
        int error = errno;
        if (error == 0) {
          PopLevel();
          continue;
        }
        // A listing that fails mid-way keeps what it gave; the directory is
        // reported and the walk goes on with its parent.
        std::string path = CurrentDirPath();
        PopLevel();
        FillReady(slot, FeedItem::kUnlistableDir, error, path);
        return true;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      m_seen->fetch_add(1, std::memory_order_relaxed);
      if (Classify(slot, name, entry->d_type, beforeOpenDir)) return true;
    }
    return false;
  }

 private:
  struct Level {
    DirRef* dir;
    std::size_t prefixLength;  // m_path's length while this level is listed
  };

  // Opens the root. Returns true when that already filled *slot.
  bool Start(Slot* slot) {
    int fd = OpenAt(AT_FDCWD, m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      int error = errno;
      struct stat st;
      if (error == ENOTDIR && ::stat(m_root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        m_seen->fetch_add(1, std::memory_order_relaxed);
        DirRef* cwd = new DirRef(nullptr, AT_FDCWD, m_openDirs);
        FillRead(slot, cwd, m_root, 0);
        cwd->Release();
        return true;
      }
      FillReady(slot, FeedItem::kUnlistableDir, error, m_root);
      return true;
    }
    m_path = m_root == "/" ? m_root : m_root + "/";
    int error = PushLevel(fd);
    if (error != 0) {
      FillReady(slot, FeedItem::kUnlistableDir, error, m_root);
      return true;
    }
    return false;
  }

  // Decides what the entry name of the current directory is. Returns true when
  // it filled *slot; descends into sub-directories.
  template <typename BeforeOpenDir>
  bool Classify(Slot* slot, const char* name, unsigned char type, BeforeOpenDir beforeOpenDir) {
    int dirFd = m_levels.back().dir->fd();
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return StatFailed(slot, name, errno);
      }
      if (S_ISLNK(st.st_mode)) type = DT_LNK;
      else if (S_ISDIR(st.st_mode)) type = DT_DIR;
      else if (S_ISREG(st.st_mode)) type = DT_REG;
      else return false;
    }
    if (type == DT_REG) {
      FillRead(slot, m_levels.back().dir, m_path, std::strlen(name), name);
      return true;
    }
    if (type == DT_DIR) {
      beforeOpenDir();
      int fd = OpenAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      int error = fd < 0 ? errno : 0;
      if (fd >= 0) {
        std::size_t parentLength = m_path.size();
        m_path.append(name).push_back('/');
        error = PushLevel(fd);
        if (error == 0) return false;
        m_path.resize(parentLength);
      }
      if (error == ENOENT) return false;  // vanished since it was listed
      if (error == ENOTDIR || error == ELOOP) {
        type = DT_LNK;  // replaced by a file or a link since it was listed
      } else {
        FillReady(slot, FeedItem::kUnlistableDir, error, m_path + name);
        return true;
      }
    }
    if (type == DT_LNK) {
      if (::fstatat(dirFd, name, &st, 0) != 0) return StatFailed(slot, name, errno);
      if (S_ISREG(st.st_mode)) {
        FillRead(slot, m_levels.back().dir, m_path, std::strlen(name), name);
        return true;
      }
    }
    return false;  // FIFO, socket, device, link to a directory or to such
  }

  bool StatFailed(Slot* slot, const char* name, int error) {
    if (IsAbsence(error)) return false;
    FillReady(slot, FeedItem::kBadEntry, error, m_path + name);
    return true;
  }

  // Wraps the open directory fd in a new level. Returns 0 or an errno.
  int PushLevel(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int error = errno;
      ::close(fd);
      return error;
    }
    // The DirRef owns the stream from here on (released by PopLevel).
    m_levels.push_back(Level{new DirRef(dir, fd, m_openDirs), m_path.size()});
    // cppcheck-suppress resourceLeak
    return 0;
  }

  void PopLevel() {
    m_levels.back().dir->Release();
    m_levels.pop_back();
    m_path.resize(m_levels.empty() ? 0 : m_levels.back().prefixLength);
  }

  // Path of the directory being listed.
  std::string CurrentDirPath() const {
    if (m_levels.size() <= 1) return m_root;
    return m_path.substr(0, m_path.size() - 1);
  }

  void FillReady(Slot* slot, FeedItem::Kind kind, int error, const std::string& path) {
    ResetItem(&slot->item, m_pool);
    slot->ReleaseDir();
    slot->item.data.clear();
    slot->item.kind = kind;
    slot->item.error = error;
    slot->item.path.assign(path);
    slot->state = Slot::kReady;
    slot->reserved = 0;
  }

  void FillRead(Slot* slot, DirRef* dir, const std::string& prefix, std::size_t nameLength,
                const char* name = nullptr) {
    ResetItem(&slot->item, m_pool);
    slot->ReleaseDir();
    slot->item.path.assign(prefix);
    if (name != nullptr) slot->item.path.append(name, nameLength);
    slot->nameOffset = name != nullptr ? prefix.size() : 0;
    dir->AddRef();
    slot->dir = dir;
    slot->state = Slot::kToRead;
    slot->reserved = 0;
  }

  std::string m_root;
  std::string m_path;  // current directory's path with a trailing "/"
  std::vector<Level> m_levels;
  bool m_started = false;
  std::atomic<long>* m_openDirs;
  std::atomic<std::uint64_t>* m_seen;
  BufferPool* m_pool;
};

// Counts a waiting thread while it waits (also when the wait throws).
class WaitCount {
 public:
  explicit WaitCount(std::atomic<int>* count) : m_count(count) { m_count->fetch_add(1); }
  ~WaitCount() { m_count->fetch_sub(1); }
  WaitCount(const WaitCount&) = delete;
  WaitCount& operator=(const WaitCount&) = delete;

 private:
  std::atomic<int>* m_count;
};

// The processors this process may run on (affinity, container limits), not
// those of the machine.
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int usable = CPU_COUNT(&set);
    if (usable > 0) return static_cast<unsigned>(usable);
  }
  return boost::thread::hardware_concurrency();
}

// min(usable processors, 8), at least 2.
unsigned DefaultReaderThreads() {
  unsigned cores = UsableProcessors();
  if (cores > 8) cores = 8;
  return cores < 2 ? 2 : cores;
}

constexpr std::uint64_t Word(std::uint64_t seq, Slot::State state) {
  return seq << 3 | static_cast<std::uint64_t>(state);
}
Slot::State StateOf(std::uint64_t word) { return static_cast<Slot::State>(word & 7); }

}  // namespace

// Read-ahead: one walker thread fills a ring of slots in walk order; reader
// threads claim the slots to read and read them in parallel; the consumer
// takes the ring's head when it is complete. Positions are sequence numbers:
//   [m_head, m_tail)        published slots; a kToRead one belongs to the
//                           reader whose compare-exchange made it kReading,
//                           a complete one at m_head to the consumer
//   [m_tail, m_head + cap)  free slots, which the walker fills and publishes
//                           by advancing m_tail
// The hand-offs are atomic stores and loads (release/acquire, sequentially
// consistent where a waiting flag is checked); m_mutex and the condition
// variables serve only to sleep: a waiter counts itself, re-checks its
// condition under the mutex and waits; a notifier changes the condition,
// then, if the count is not zero, takes the mutex and notifies.
class FileFeed::Impl {
 public:
  Impl(const std::string& root, const FeedOptions& options)
      : m_options(options),
        m_pool(std::max(options.maxBytesInFlight / 2, options.largeFileThreshold + 1)),
        m_walker(root, &m_openDirs, &m_seen, &m_pool) {
    if (!m_options.readAhead) return;
    m_capacity = m_options.maxEntriesAhead > 0 ? m_options.maxEntriesAhead : 1;
    m_ring.reset(new Slot[m_capacity]);
    // The walker waits for this many free slots and publishes in batches as
    // long as the consumer has a backlog, so that the readers are woken once
    // per batch, not once per file.
    m_walkerBatch = std::max<std::size_t>(1, std::min<std::size_t>(m_capacity / 4, 256));
    m_publishBatch = std::max<std::size_t>(1, std::min<std::size_t>(m_capacity / 4, 64));
    m_lowWater = std::max<std::size_t>(1, std::min<std::size_t>(m_capacity / 4, 64));
    // Each slot ahead may keep its directory open; make room for that.
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < 2 * m_capacity + 256) {
      RaiseFdLimit();
      ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    long soft = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536
                    ? 65536
                    : static_cast<long>(limit.rlim_cur);
    m_fdBudget = soft / 2 > 256 ? soft / 2 : 256;
    unsigned readers = m_options.readerThreads > 0 ? m_options.readerThreads
                                                   : DefaultReaderThreads();
    // Spinning pays only where the consumer does not take a reader's core.
    m_spins = UsableProcessors() > readers + 1 ? kSpins : 0;
    try {
      m_threads.emplace_back([this] { WalkerMain(); });
      for (unsigned i = 0; i < readers; ++i) m_threads.emplace_back([this] { ReaderMain(); });
    } catch (...) {  // a thread could not be started
      Shutdown();
      throw;
    }
  }

  ~Impl() { Shutdown(); }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool Next(FeedItem* item) { return m_options.readAhead ? NextAhead(item) : NextInline(item); }

  std::uint64_t EntriesSeen() const { return m_seen.load(std::memory_order_relaxed); }

 private:
  // Walks and reads on the calling thread.
  bool NextInline(FeedItem* item) {
    Slot& slot = m_inlineSlot;
    for (;;) {
      if (!m_walker.Next(&slot, [] {})) return false;
      if (slot.state == Slot::kToRead) {
        slot.state = ReadEntry(&slot, m_options.largeFileThreshold, &m_pool,
                               [](std::size_t) { return true; });
      }
      if (slot.state == Slot::kLarge &&
          !OpenLarge(&slot.item, slot.dir->fd(), slot.name())) {
        slot.state = Slot::kSkip;
      }
      slot.ReleaseDir();
      if (slot.state == Slot::kSkip) continue;
      std::swap(*item, slot.item);  // the old item's buffers are reused
      return true;
    }
  }

  static bool IsComplete(Slot::State state) {
    return state != Slot::kToRead && state != Slot::kReading;
  }

  // The head slot's state if it is published and complete, else kToRead.
  Slot::State HeadState(std::uint64_t head) const {
    if (head >= m_tail.load()) return Slot::kToRead;
    Slot::State state = StateOf(m_ring[head % m_capacity].word.load());
    return IsComplete(state) ? state : Slot::kToRead;
  }

  bool NextAhead(FeedItem* item) {
    for (;;) {
      const std::uint64_t head = m_head.load(std::memory_order_relaxed);
      Slot::State state = HeadState(head);
      if (state == Slot::kToRead) {
        if (m_walkDone.load(std::memory_order_acquire) &&
            head == m_tail.load(std::memory_order_acquire)) {
          return false;
        }
        if (m_failed.load(std::memory_order_acquire)) RethrowFailure();
        if (SpinForHead(head)) continue;
        boost::unique_lock<boost::mutex> lock(m_mutex);
        WaitCount waiting(&m_consumerWaiting);
        while (HeadState(head) == Slot::kToRead && !m_failed.load() &&
               !(m_walkDone.load() && head == m_tail.load())) {
          m_consumerCv.wait(lock);  // interruption point
        }
        continue;
      }
      Slot& slot = m_ring[head % m_capacity];
      DirRef* dir = slot.dir;
      slot.dir = nullptr;
      const std::size_t nameOffset = slot.nameOffset;
      // The slot gets the consumer's previous item, reset at once: its small
      // buffers wait there for reuse, large ones and an fd are let go now
      // (the slot may not be refilled for a long time).
      if (state != Slot::kSkip) std::swap(*item, slot.item);
      ResetItem(&slot.item, &m_pool);
      const std::size_t reserved = slot.reserved;
      slot.reserved = 0;
      m_bytesInFlight.fetch_sub(reserved);
      m_head.store(head + 1);  // the walker may refill the slot from here on
      if (m_budgetWaiters.load() > 0) Notify(&m_budgetCv, true);
      if (m_walkerWaiting.load() > 0) {
        std::uint64_t tail = m_tail.load();
        if (m_capacity - (tail - head - 1) >= m_walkerBatch || tail == head + 1) {
          Notify(&m_walkerCv, false);
        }
      }
      bool isItem = state == Slot::kReady ||
                    (state == Slot::kLarge &&
                     OpenLarge(item, dir->fd(), item->path.c_str() + nameOffset));
      if (dir != nullptr) dir->Release();
      if (isItem) return true;
    }
  }

  // While a reader works on the head slot, its completion is usually a few
  // microseconds away: waiting for it briefly costs less than sleeping and
  // being woken. Returns true when the head became complete.
  bool SpinForHead(std::uint64_t head) const {
    for (int i = 0; i < m_spins; ++i) {
      if (head >= m_tail.load(std::memory_order_acquire)) return false;
      Slot::State state =
          StateOf(m_ring[head % m_capacity].word.load(std::memory_order_acquire));
      if (state != Slot::kReading) return IsComplete(state);
      CpuRelax();
    }
    return false;
  }

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  void Notify(boost::condition_variable* cv, bool all) {
    { boost::lock_guard<boost::mutex> lock(m_mutex); }
    if (all) {
      cv->notify_all();
    } else {
      cv->notify_one();
    }
  }

  // Makes the slots filled from m_tail on visible to readers and consumer.
  void Publish(std::uint64_t* filled) {
    if (*filled == 0) return;
    m_tail.store(m_tail.load(std::memory_order_relaxed) + *filled);
    const bool one = *filled == 1;
    *filled = 0;
    if (m_readersIdle.load() > 0) Notify(&m_readerCv, !one);
    if (m_consumerWaiting.load() > 0) Notify(&m_consumerCv, false);
  }

  void WalkerMain() {
    try {
      std::uint64_t filled = 0;  // filled slots from m_tail on, not yet published
      // Only this thread writes m_tail, so it reads it relaxed.
      auto freeSlots = [this] {
        return m_capacity - static_cast<std::size_t>(m_tail.load(std::memory_order_relaxed) -
                                                     m_head.load());
      };
      auto beforeOpenDir = [&] {
        // Bound the open directories: wait until the consumer catches up.
        if (m_openDirs.load(std::memory_order_relaxed) < m_fdBudget) return;
        Publish(&filled);
        boost::unique_lock<boost::mutex> lock(m_mutex);
        WaitCount waiting(&m_walkerWaiting);
        while (!m_stop.load() && m_openDirs.load() >= m_fdBudget &&
               m_head.load() < m_tail.load()) {
          m_walkerCv.wait(lock);
        }
      };
      for (;;) {
        if (freeSlots() == filled) {
          Publish(&filled);
          boost::unique_lock<boost::mutex> lock(m_mutex);
          WaitCount waiting(&m_walkerWaiting);
          while (!m_stop.load() && freeSlots() < m_walkerBatch) m_walkerCv.wait(lock);
        }
        if (m_stop.load(std::memory_order_relaxed)) return;
        const std::uint64_t seq = m_tail.load(std::memory_order_relaxed) + filled;
        Slot& slot = m_ring[seq % m_capacity];
        if (!m_walker.Next(&slot, beforeOpenDir)) break;
        slot.word.store(Word(seq, slot.state), std::memory_order_release);
        ++filled;
        // Publish in batches, but at once when the consumer is about to
        // starve: it waits with nothing published, or the readers sleep with
        // nothing to read and the consumer's backlog is short.
        const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        if (filled >= m_publishBatch ||
            (m_readersIdle.load() > 0 && m_readCursor.load() >= tail &&
             tail - m_head.load() < m_lowWater) ||
            (m_consumerWaiting.load() > 0 && m_head.load() == tail)) {
          Publish(&filled);
        }
      }
      Publish(&filled);
      m_walkDone.store(true);
      if (m_consumerWaiting.load() > 0) Notify(&m_consumerCv, false);
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // Claims the next published kToRead slot. Returns its sequence number, or
  // false when the feed stops.
  bool Claim(std::uint64_t* seq) {
    for (;;) {
      std::uint64_t cursor = m_readCursor.load();
      if (cursor < m_tail.load(std::memory_order_acquire)) {
        if (!m_readCursor.compare_exchange_weak(cursor, cursor + 1)) continue;
        // Entries the consumer has passed (errors listed by the walker) and
        // slots refilled since fail the exchange; they are not ours.
        std::uint64_t expected = Word(cursor, Slot::kToRead);
        if (m_ring[cursor % m_capacity].word.compare_exchange_strong(
                expected, Word(cursor, Slot::kReading), std::memory_order_acq_rel)) {
          *seq = cursor;
          return true;
        }
        continue;
      }
      boost::unique_lock<boost::mutex> lock(m_mutex);
      WaitCount idle(&m_readersIdle);
      while (!m_stop.load() && m_readCursor.load() >= m_tail.load()) m_readerCv.wait(lock);
      if (m_stop.load()) return false;
    }
  }

  void ReaderMain() {
    try {
      std::uint64_t seq = 0;
      while (Claim(&seq)) {
        Slot& slot = m_ring[seq % m_capacity];
        std::size_t reserved = 0;
        auto reserve = [&](std::size_t bytes) {
          if (!Reserve(seq, bytes)) return false;
          reserved = bytes;
          return true;
        };
        Slot::State state = ReadEntry(&slot, m_options.largeFileThreshold, &m_pool, reserve);
        // Count what is held now: files may have grown or shrunk while read.
        std::size_t held =
            state == Slot::kReady && slot.item.kind == FeedItem::kFile ? slot.item.data.size() : 0;
        if (held > reserved) m_bytesInFlight.fetch_add(held - reserved);
        if (held < reserved) m_bytesInFlight.fetch_sub(reserved - held);
        slot.reserved = held;
        slot.word.store(Word(seq, state));
        if (m_consumerWaiting.load() > 0 && m_head.load() == seq) Notify(&m_consumerCv, false);
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // Counts bytes of the slot seq as in flight, waiting while that would pass
  // the bound, unless nothing is in flight or the consumer waits for this
  // very slot. Returns false when the feed stops.
  bool Reserve(std::uint64_t seq, std::size_t bytes) {
    const std::size_t bound = m_options.maxBytesInFlight;
    std::size_t current = m_bytesInFlight.load(std::memory_order_relaxed);
    while (current == 0 || current + bytes <= bound) {
      if (m_bytesInFlight.compare_exchange_weak(current, current + bytes)) return true;
    }
    boost::unique_lock<boost::mutex> lock(m_mutex);
    WaitCount waiting(&m_budgetWaiters);
    for (;;) {
      if (m_stop.load()) return false;
      current = m_bytesInFlight.load();
      if (current == 0 || current + bytes <= bound || m_head.load() == seq) {
        m_bytesInFlight.fetch_add(bytes);
        return true;
      }
      m_budgetCv.wait(lock);
    }
  }

  // Records a helper's failure (rethrown by Next) and stops the feed.
  void Fail(std::exception_ptr failure) {
    {
      boost::lock_guard<boost::mutex> lock(m_mutex);
      if (!m_failure) m_failure = std::move(failure);
    }
    m_failed.store(true);
    RequestStop();
  }

  void RethrowFailure() {
    std::exception_ptr failure;
    {
      boost::lock_guard<boost::mutex> lock(m_mutex);
      failure = m_failure;
    }
    std::rethrow_exception(failure);
  }

  void RequestStop() {
    m_stop.store(true);
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_consumerCv.notify_all();
    m_readerCv.notify_all();
    m_budgetCv.notify_all();
    m_walkerCv.notify_all();
  }

  // Stops and joins the helpers, then lets go of the directories that
  // slots still hold. Never throws.
  void Shutdown() noexcept {
    Stop();
    m_inlineSlot.ReleaseDir();
    for (std::size_t i = 0; i < m_capacity; ++i) m_ring[i].ReleaseDir();
  }

  // Stops and joins the helpers. Never throws.
  void Stop() noexcept {
    RequestStop();
    for (std::thread& thread : m_threads) {
      if (thread.joinable()) thread.join();
    }
    m_threads.clear();
  }

  static constexpr int kSpins = 200;  // CPU pauses: a few microseconds

  FeedOptions m_options;
  std::atomic<long> m_openDirs{0};
  std::atomic<std::uint64_t> m_seen{0};
  BufferPool m_pool;  // buffers outlive the slots and items that hold them
  Walker m_walker;  // used by NextInline, or by the walker thread only
  Slot m_inlineSlot;

  std::unique_ptr<Slot[]> m_ring;
  std::size_t m_capacity = 0;
  std::size_t m_walkerBatch = 1;   // free slots the walker waits for
  std::size_t m_publishBatch = 1;  // slots the walker publishes at once
  std::size_t m_lowWater = 1;      // a backlog shorter than this is urgent
  int m_spins = 0;                 // pauses the consumer spins for the head
  long m_fdBudget = 256;          // open directories before the walker waits

  alignas(64) std::atomic<std::uint64_t> m_head{0};  // written by the consumer
  alignas(64) std::atomic<std::uint64_t> m_tail{0};  // written by the walker
  alignas(64) std::atomic<std::uint64_t> m_readCursor{0};
  alignas(64) std::atomic<std::size_t> m_bytesInFlight{0};
  // Each waiting count on its own cache line: they change whenever a thread
  // sleeps and are read after every hand-off.
  alignas(64) std::atomic<int> m_consumerWaiting{0};
  alignas(64) std::atomic<int> m_readersIdle{0};
  alignas(64) std::atomic<int> m_budgetWaiters{0};
  std::atomic<int> m_walkerWaiting{0};
  alignas(64) std::atomic<bool> m_walkDone{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_failed{false};

  boost::mutex m_mutex;
  boost::condition_variable m_consumerCv;
  boost::condition_variable m_readerCv;
  boost::condition_variable m_budgetCv;
  boost::condition_variable m_walkerCv;
  std::exception_ptr m_failure;  // guarded by m_mutex

  std::vector<std::thread> m_threads;
};

FileFeed::FileFeed(const std::string& root, const FeedOptions& options)
    : m_impl(new Impl(root, options)) {}

FileFeed::~FileFeed() = default;

bool FileFeed::Next(FeedItem* item) { return m_impl->Next(item); }

std::uint64_t FileFeed::EntriesSeen() const { return m_impl->EntriesSeen(); }

}  // namespace blobloader
