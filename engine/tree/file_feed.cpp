#include "engine/tree/file_feed.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "engine/tree/dir_walker.h"
#include "engine/tree/feed_slot.h"
#include "engine/tree/private_fds.h"
#include "engine/base/posix_io.h"

namespace blobloader {

namespace {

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

// min(usable processors, most), at least 2.
unsigned HelperThreads(unsigned most) {
  unsigned cores = UsableProcessors();
  if (cores > most) cores = most;
  return cores < 2 ? 2 : cores;
}

// Reading files pays up to 8 readers.
constexpr unsigned kMostReaders = 8;
// Reading only the status, the listing and the status queries are the whole
// work: helpers list the directories ahead and query the status of their
// files with the listing (DirListAhead), one directory per helper at a time.
// The readers are left with the rare entries the listings did not examine;
// more of them would only contend for the ring, claiming slots one by one.
// The listings cost mostly status queries in the kernel: up to 8 helpers,
// one per usable processor (fewer left the walk waiting, more contended;
// figures in docs/performance.md).
constexpr unsigned kMostStatReaders = 2;
constexpr unsigned kMostStatListers = 8;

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
        m_walker(root, options.exclude, options.reportExcluded,
                 options.statOnly && options.readAhead ? HelperThreads(kMostStatListers) : 0,
                 options.statOnly) {
    m_walker.SetLinkPolicy(options.links);
    m_walker.SetReports(options.reportLinks, options.reportDirectories);
    if (!m_options.readAhead) return;
    UseOneMallocArena();  // before the readers start
    m_capacity = m_options.maxEntriesAhead > 0 ? m_options.maxEntriesAhead : 1;
    m_ring.reset(new FeedSlot[m_capacity]);
    // The walker waits for this many free slots and publishes in batches as
    // long as the consumer has a backlog, so that the readers are woken once
    // per batch, not once per file.
    m_walkerBatch = std::max<std::size_t>(1, std::min<std::size_t>(m_capacity / 4, 256));
    m_publishBatch = std::max<std::size_t>(1, std::min<std::size_t>(m_capacity / 4, 64));
    m_lowWater = std::max<std::size_t>(1, std::min<std::size_t>(m_capacity / 4, 64));
    // Each slot ahead may keep its directory open; make room for that.
    if (static_cast<std::size_t>(SoftFdLimit()) < 2 * m_capacity + 256) RaiseFdLimit();
    const long soft = SoftFdLimit();
    m_fdBudget = soft / 2 > 256 ? soft / 2 : 256;
    unsigned readers =
        m_options.readerThreads > 0
            ? m_options.readerThreads
            : HelperThreads(m_options.statOnly ? kMostStatReaders : kMostReaders);
    // Spinning pays only where the consumer does not take a reader's core.
    m_spins = UsableProcessors() > readers + 1 ? kSpins : 0;
    try {
      m_threads.emplace_back([this] { WalkerMain(); });
      ::pthread_setname_np(m_threads.back().native_handle(), "feed-walker");
      for (unsigned i = 0; i < readers; ++i) {
        m_threads.emplace_back([this] { ReaderMain(); });
        ::pthread_setname_np(m_threads.back().native_handle(), "feed-reader");
      }
    } catch (...) {  // a thread could not be started
      Shutdown();
      throw;
    }
  }

  ~Impl() { Shutdown(); }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool Next(FeedItem* item) { return m_options.readAhead ? NextAhead(item) : NextInline(item); }

  std::uint64_t EntriesSeen() const { return m_walker.EntriesSeen(); }

 private:
  // Walks and reads on the calling thread.
  bool NextInline(FeedItem* item) {
    FeedSlot& slot = m_inlineSlot;
    for (;;) {
      RecycleItem(&slot.item, &m_pool);  // the consumer's previous item
      if (!m_walker.Next(&slot.entry)) return false;
      FillFromEntry(&slot);
      if (slot.state == FeedSlot::kToRead) {
        slot.state = ReadSlot(&slot, slot.entry.dir->fd(), m_options.largeFileThreshold,
                              m_options.statOnly, &m_pool,
                              [](std::size_t) { return true; });
      }
      if (slot.state == FeedSlot::kLarge &&
          !OpenLarge(&slot.item, slot.entry.dir->fd(), slot.entry.name())) {
        slot.state = FeedSlot::kSkip;
      }
      KeepDirOfExamined(&slot.item, slot.entry.dir, slot.entry.nameOffset);
      slot.ReleaseDir();
      if (slot.state == FeedSlot::kSkip) continue;
      slot.item.path.swap(slot.entry.path);
      slot.item.viaLink = slot.entry.viaLink;
      std::swap(*item, slot.item);  // the old item's buffers are reused
      return true;
    }
  }

  static bool IsComplete(FeedSlot::State state) {
    return state != FeedSlot::kToRead && state != FeedSlot::kReading;
  }

  // The head slot's state if it is published and complete, else kToRead.
  FeedSlot::State HeadState(std::uint64_t head) const {
    if (head >= m_tail.load()) return FeedSlot::kToRead;
    FeedSlot::State state = StateOf(m_ring[head % m_capacity].seqState.load());
    return IsComplete(state) ? state : FeedSlot::kToRead;
  }

  bool NextAhead(FeedItem* item) {
    for (;;) {
      const std::uint64_t head = m_head.load(std::memory_order_relaxed);
      FeedSlot::State state = HeadState(head);
      if (state == FeedSlot::kToRead) {
        if (m_walkDone.load(std::memory_order_acquire) &&
            head == m_tail.load(std::memory_order_acquire)) {
          return false;
        }
        if (m_failed.load(std::memory_order_acquire)) RethrowFailure();
        if (SpinForHead(head)) continue;
        boost::unique_lock<boost::mutex> lock(m_mutex);
        WaitCount waiting(&m_consumerWaiting);
        while (HeadState(head) == FeedSlot::kToRead && !m_failed.load() &&
               !(m_walkDone.load() && head == m_tail.load())) {
          m_consumerCv.wait(lock);  // interruption point
        }
        continue;
      }
      FeedSlot& slot = m_ring[head % m_capacity];
      const DirPtr dir = std::move(slot.entry.dir);
      const std::size_t nameOffset = slot.entry.nameOffset;
      // The slot gets the consumer's previous item, reset at once: its small
      // buffers wait there for reuse, large ones and an fd are let go now
      // (the slot may not be refilled for a long time).
      if (state != FeedSlot::kSkip) {
        std::swap(*item, slot.item);
        item->path.swap(slot.entry.path);
        item->viaLink = slot.entry.viaLink;
      }
      RecycleItem(&slot.item, &m_pool);
      const std::size_t reserved = slot.reserved;
      slot.reserved = 0;
      const std::size_t inFlight = m_bytesInFlight.fetch_sub(reserved) - reserved;
      m_head.store(head + 1);  // the walker may refill the slot from here on
      if (m_budgetWaiters.load() > 0 && BudgetWaitersMayGoOn(head + 1, inFlight)) {
        Notify(&m_budgetCv, true);
      }
      if (m_walkerWaiting.load() > 0) {
        std::uint64_t tail = m_tail.load();
        if (m_capacity - (tail - head - 1) >= m_walkerBatch || tail == head + 1) {
          Notify(&m_walkerCv, false);
        }
      }
      if (state == FeedSlot::kReady) KeepDirOfExamined(item, dir, nameOffset);
      bool isItem = state == FeedSlot::kReady ||
                    (state == FeedSlot::kLarge &&
                     OpenLarge(item, dir->fd(), item->path.c_str() + nameOffset));
      if (isItem) return true;
    }
  }

  // While a reader works on the head slot, its completion is usually a few
  // microseconds away: waiting for it briefly costs less than sleeping and
  // being woken. Returns true when the head became complete.
  bool SpinForHead(std::uint64_t head) const {
    for (int i = 0; i < m_spins; ++i) {
      if (head >= m_tail.load(std::memory_order_acquire)) return false;
      FeedSlot::State state =
          StateOf(m_ring[head % m_capacity].seqState.load(std::memory_order_acquire));
      if (state != FeedSlot::kReading) return IsComplete(state);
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
    *filled = 0;
    // Readers are woken only for files to read: entries complete as listed
    // (errors, files examined with their listing) are the consumer's alone.
    const std::size_t toRead = m_unpublishedToRead;
    m_unpublishedToRead = 0;
    if (toRead > 0 && m_readersIdle.load() > 0) Notify(&m_readerCv, toRead > 1);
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
      const DirWalker::BeforeOpenDir beforeOpenDir = [&] {
        // Bound the open directories: wait until the consumer catches up.
        if (m_walker.OpenDirs() < m_fdBudget) return;
        Publish(&filled);
        boost::unique_lock<boost::mutex> lock(m_mutex);
        WaitCount waiting(&m_walkerWaiting);
        while (!m_stop.load() && m_walker.OpenDirs() >= m_fdBudget &&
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
        FeedSlot& slot = m_ring[seq % m_capacity];
        if (!m_walker.Next(&slot.entry, beforeOpenDir)) break;
        FillFromEntry(&slot);
        if (slot.state == FeedSlot::kToRead) ++m_unpublishedToRead;
        slot.seqState.store(PackSeqState(seq, slot.state), std::memory_order_release);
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
        std::uint64_t expected = PackSeqState(cursor, FeedSlot::kToRead);
        if (m_ring[cursor % m_capacity].seqState.compare_exchange_strong(
                expected, PackSeqState(cursor, FeedSlot::kReading),
                std::memory_order_acq_rel)) {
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
      PrivateFds fds(m_options.privateFdTables && !m_options.statOnly);
      std::uint64_t seq = 0;
      while (Claim(&seq)) {
        FeedSlot& slot = m_ring[seq % m_capacity];
        std::size_t reserved = 0;
        auto reserve = [&](std::size_t bytes) {
          if (!Reserve(seq, bytes)) return false;
          reserved = bytes;
          return true;
        };
        // A directory this reader's table has no copy of: the consumer
        // opens the file in the shared table.
        const int dirFd = fds.DirFd(slot.entry.dir);
        FeedSlot::State state =
            dirFd == -1 ? FeedSlot::kLarge
                        : ReadSlot(&slot, dirFd, m_options.largeFileThreshold,
                                   m_options.statOnly, &m_pool, reserve);
        // Count what is held now: files may have grown or shrunk while read.
        // The buffer's capacity is the memory it holds, not its size.
        std::size_t held = state == FeedSlot::kReady && slot.item.kind == FeedItem::kFile
                               ? slot.item.data.capacity()
                               : 0;
        if (held > reserved) m_bytesInFlight.fetch_add(held - reserved);
        if (held < reserved) m_bytesInFlight.fetch_sub(reserved - held);
        slot.reserved = held;
        slot.seqState.store(PackSeqState(seq, state));
        if (m_consumerWaiting.load() > 0 && m_head.load() == seq) Notify(&m_consumerCv, false);
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // Whether bytes more fit the budget with inFlight bytes in flight: one
  // file may always be in flight, however large.
  bool FitsBudget(std::size_t inFlight, std::size_t bytes) const {
    return inFlight == 0 || inFlight + bytes <= m_options.maxBytesInFlight;
  }

  // Whether readers waiting for the budget are to be woken now that the
  // consumer's next slot is `next` and inFlight bytes are in flight: when
  // next's reader waits, or when there is room for any file read ahead.
  // Waking them all for every slot taken cost the consumer a few
  // microseconds per waiting reader.
  bool BudgetWaitersMayGoOn(std::uint64_t next, std::size_t inFlight) const {
    const std::size_t room =
        std::min(m_options.largeFileThreshold, m_options.maxBytesInFlight / 4);
    return FitsBudget(inFlight, room) || m_ring[next % m_capacity].waitsForBudget.load();
  }

  // Counts bytes of the slot seq as in flight, waiting while that would pass
  // the bound, unless nothing is in flight or the consumer waits for this
  // very slot. Returns false when the feed stops.
  bool Reserve(std::uint64_t seq, std::size_t bytes) {
    std::size_t current = m_bytesInFlight.load(std::memory_order_relaxed);
    while (FitsBudget(current, bytes)) {
      if (m_bytesInFlight.compare_exchange_weak(current, current + bytes)) return true;
    }
    boost::unique_lock<boost::mutex> lock(m_mutex);
    WaitCount waiting(&m_budgetWaiters);
    // Set before the head is looked at: the consumer that makes this slot
    // its next sees the flag, or this reader sees the new head.
    std::atomic<bool>& flag = m_ring[seq % m_capacity].waitsForBudget;
    flag.store(true);
    while (!m_stop.load()) {
      current = m_bytesInFlight.load();
      if (FitsBudget(current, bytes) || m_head.load() == seq) {
        m_bytesInFlight.fetch_add(bytes);
        flag.store(false);
        return true;
      }
      m_budgetCv.wait(lock);
    }
    flag.store(false);
    return false;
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
  BufferPool m_pool;  // buffers outlive the slots and items that hold them
  // Used by NextInline, or by the walker thread only. Outlives the slots:
  // the directories they hold count in its OpenDirs.
  DirWalker m_walker;
  FeedSlot m_inlineSlot;

  std::unique_ptr<FeedSlot[]> m_ring;
  std::size_t m_capacity = 0;
  std::size_t m_walkerBatch = 1;   // free slots the walker waits for
  std::size_t m_publishBatch = 1;  // slots the walker publishes at once
  std::size_t m_lowWater = 1;      // a backlog shorter than this is urgent
  int m_spins = 0;                 // pauses the consumer spins for the head
  long m_fdBudget = 256;          // open directories before the walker waits
  std::size_t m_unpublishedToRead = 0;  // kToRead slots filled, not published (walker)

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
