/*
 * Restores files to disk on several writer threads. Push gathers files of one directory into a
 * batch that carries their data, while a readRow job travels alone and its writer reads the row
 * itself. Each thread runs Main, which takes a batch with Pop, writes its entries through Write
 * and WriteOne, and hands its counts back in Done. One mutex guards the queue, its totals, the
 * busy directories and the results; m_filling is used outside it, so Push and Finish must not run
 * at the same time. Counts and messages wait for Drain, so a last Drain belongs after Finish,
 * which queues the partial batch and joins the writers.
 */
#include "engine/archive/writer_pool.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "engine/names/read_messages.h"

namespace blobloader {

WriterPool::WriterPool(const ArchiveDb& db, DirHandle root, const std::string& dest,
                       unsigned threads, std::size_t maxBytes, bool overwrite,
                       const RestoreRules& rules, ReadProgress* progress,
                       const CancelToken& cancel)
    : m_db(db),
      m_root(std::move(root)),
      m_dest(dest),
      m_maxBytes(maxBytes),
      m_overwrite(overwrite),
      m_rules(rules),
      m_progress(progress),
      m_cancel(cancel) {
  try {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Main(); });
  } catch (...) {
    // The destructor does not run for a constructor that throws, and destroying a joinable
    // std::thread ends the process, so the threads already started are joined here.
    Finish();
    throw;
  }
}

WriterPool::~WriterPool() { Finish(); }

void WriterPool::Batch::Clear() {
  dir.reset();
  arena.clear();
  entries.clear();
  facts.clear();
  shared = false;
}

// Returns false once the pool is stopping. True means only that the job was accepted: its file may
// still sit in m_filling until a later Push or Finish queues it.
bool WriterPool::Push(const FileJob& job) {
  // The limits are tested before the job is added, so a batch can pass kBatchBytes by its last
  // file.
  if (!m_filling.entries.empty() &&
      (job.readRow || m_filling.dir != *job.dir || m_filling.entries.size() >= kBatchFiles ||
       m_filling.arena.size() >= kBatchBytes)) {
    if (!QueueFilling()) return false;
  }
  if (m_filling.entries.empty()) m_filling.dir = *job.dir;
  Entry entry;
  // Offsets are kept instead of pointers because the arena may move as it grows. With a relative
  // name of 7 bytes, a shown name of 7 and 5 bytes of data, the first entry is at 0, its data at
  // 14, and the next entry at 19.
  entry.at = m_filling.arena.size();
  entry.relativeSize = job.relative->size();
  entry.shownSize = job.shownName->size();
  entry.dataSize = job.readRow ? 0 : job.size;
  entry.rowid = job.rowid;
  entry.readRow = job.readRow;
  if (job.facts != nullptr) {
    entry.facts = static_cast<std::ptrdiff_t>(m_filling.facts.size());
    m_filling.facts.push_back(*job.facts);
  }
  m_filling.arena.append(*job.relative);
  m_filling.arena.append(*job.shownName);
  if (entry.dataSize > 0) m_filling.arena.append(job.data, entry.dataSize);
  m_filling.entries.push_back(entry);
  m_filling.shared = job.readRow;
  if (m_filling.shared) return QueueFilling();
  return true;
}

// May run twice, as when the destructor follows an explicit call: the second time there is no
// batch left to queue and no thread to join.
void WriterPool::Finish() noexcept {
  try {
    if (!m_filling.entries.empty()) QueueFilling();
  } catch (...) {
    // Out of memory queuing the last batch: it is dropped with the rest.
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_workCv.notify_all();
  m_spaceCv.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  m_threads.clear();
}

// Taking and releasing the mutex closes a gap: a waiter that has tested its condition but does not
// sleep yet still holds it, and would miss a notification sent at that moment.
void WriterPool::WakeUp() {
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_spaceCv.notify_all();
  m_workCv.notify_all();
}

void WriterPool::Drain(const std::function<void(const std::string&)>& onMessage,
                       ExtractReport* report) {
  // Spares the lock when no writer has reported since the last call.
  if (m_pending.load(std::memory_order_acquire) == 0) return;
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    messages.swap(m_messages);
    // The counters are added and then zeroed, so each call passes on only what is new and may be
    // repeated on the same report.
    report->filesWritten += m_written;
    report->bytesWritten += m_writtenBytes;
    report->skipped += m_skipped;
    report->lost += m_lost;
    m_written = 0;
    m_writtenBytes = 0;
    m_skipped = 0;
    m_lost = 0;
    m_pending.store(0, std::memory_order_release);
  }
  // Called with the mutex released, so a slow onMessage does not hold up the writers.
  for (const std::string& message : messages) onMessage(message);
}

bool WriterPool::Failed(WriteProblem* problem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_failed) return false;
  *problem = m_fatal;
  return true;
}

void WriterPool::Fail(const WriteProblem& problem) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first problem is kept; later ones, often from writers failing for the same reason, do
    // not replace it.
    if (!m_failed) {
      m_failed = true;
      m_fatal = problem;
    }
    m_failing.store(true, std::memory_order_relaxed);
  }
  m_spaceCv.notify_all();
  m_workCv.notify_all();
}

// Moves m_filling into the queue, blocking while the queue is full. When the pool is stopping the
// batch is dropped and false returned.
bool WriterPool::QueueFilling() {
  std::unique_lock<std::mutex> lock(m_mutex);
  const std::size_t files = m_filling.entries.size();
  const std::size_t bytes = m_filling.arena.size();
  // A batch larger than m_maxBytes is let in when m_bytes is 0, or it would wait forever. With a
  // bound of 100 and 90 in use, a batch of 20 waits; one of 150 enters once the count is 0.
  m_spaceCv.wait(lock, [&] {
    return Stopping() ||
           (m_batches.size() < kMaxBatches && m_files + files <= kMaxQueuedFiles &&
            (m_bytes == 0 || m_bytes + bytes <= m_maxBytes));
  });
  if (Stopping()) {
    m_filling.Clear();
    return false;
  }
  m_files += files;
  m_bytes += bytes;
  m_batches.push_back(std::move(m_filling));
  if (m_spare.empty()) {
    m_filling = Batch();
  } else {
    m_filling = std::move(m_spare.back());
    m_spare.pop_back();
  }
  lock.unlock();
  m_workCv.notify_one();
  return true;
}

// The caller must hold m_mutex.
bool WriterPool::IsBusy(const UniqueFd* dir) const {
  return std::find(m_busy.begin(), m_busy.end(), dir) != m_busy.end();
}

// Blocks until a batch may be written; false tells the writer to end, either because the pool is
// stopping or because it is closed and drained.
bool WriterPool::Pop(Batch* batch) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (Stopping()) {
      m_batches.clear();
      m_files = 0;
      m_bytes = 0;
      m_spaceCv.notify_all();
      return false;
    }
    for (auto it = m_batches.begin(); it != m_batches.end(); ++it) {
      // Batches of one directory are written one at a time, except shared ones, which neither wait
      // for a directory nor mark it busy. With A, A, B queued and A busy, B is taken first.
      if (!it->shared && IsBusy(it->dir.get())) continue;
      std::swap(*batch, *it);  // the emptied batch keeps the queue's slot
      m_batches.erase(it);
      // Only the file count drops here. The bytes stay counted until Done, since the batch still
      // holds its memory while it is written.
      m_files -= batch->entries.size();
      if (!batch->shared) m_busy.push_back(batch->dir.get());
      lock.unlock();
      m_spaceCv.notify_one();
      return true;
    }
    if (m_closed && m_batches.empty()) return false;
    m_workCv.wait(lock);
  }
}

void WriterPool::Done(Batch* batch, Tally* tally) {
  if (m_progress != nullptr) {
    m_progress->Add(tally->written, tally->progressBytes);
  }
  bool waiting = false;  // a batch of the directory freed here is queued
  bool over = false;     // nothing more will come: every waiting writer ends
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Must come before Clear, which resets dir and shared.
    if (!batch->shared) {
      m_busy.erase(std::find(m_busy.begin(), m_busy.end(), batch->dir.get()));
      for (const Batch& queued : m_batches) {
        if (queued.dir == batch->dir) {
          waiting = true;
          break;
        }
      }
    }
    over = m_closed && m_batches.empty();
    // Pop sets m_bytes to 0 when stopping, while other writers still hold batches; the minimum
    // keeps the unsigned count from wrapping below zero.
    m_bytes -= std::min(m_bytes, batch->arena.size());
    if (tally->written > 0 || tally->skipped > 0 || tally->lost > 0) {
      m_written += tally->written;
      m_writtenBytes += tally->writtenBytes;
      m_skipped += tally->skipped;
      m_lost += tally->lost;
      for (std::string& message : tally->messages) m_messages.push_back(std::move(message));
      m_pending.store(1, std::memory_order_release);
    }
    batch->Clear();
    // A cleared batch keeps its arena's capacity for QueueFilling to reuse; the two limits bound
    // the memory held that way.
    if (m_spare.size() < kMaxSpareBatches && batch->arena.capacity() <= kMaxSpareArena) {
      m_spare.push_back(std::move(*batch));
    }
    *batch = Batch();
  }
  *tally = Tally();
  // A writer that waits for work has seen the queue not empty: when it has
  // become empty after the close, it must look again to end.
  if (over) {
    m_workCv.notify_all();
  } else if (waiting) {
    m_workCv.notify_one();
  }
  m_spaceCv.notify_one();  // its bytes left the bound
}

void WriterPool::Main() {
  Reader reader;
  // An exception leaving a thread's function would end the process, so it is turned into a fatal
  // problem that stops the pool.
  try {
    Batch batch;
    Tally tally;
    std::string relative;
    while (Pop(&batch)) {
      for (const Entry& entry : batch.entries) {
        if (Stopping()) break;
        Write(batch, entry, &reader, &relative, &tally);
      }
      Done(&batch, &tally);
    }
  } catch (const ReadError& e) {
    WriteProblem problem;
    problem.error = EIO;
    problem.text = e.what();
    Fail(problem);
  } catch (const std::exception& e) {
    WriteProblem problem;
    problem.error = ENOMEM;
    problem.text = std::string("a writer thread failed: ") + e.what();
    Fail(problem);
  }
}

// Runs at a thread's first readRow entry, so writers that meet none open no connection. The path
// is opened anew, hence the test that it still leads to the same file as m_db.
void WriterPool::OpenReader(Reader* reader) {
  if (reader->db) return;
  reader->db.reset(new ArchiveDb(m_db.path()));
  if (!reader->db->SameFileAs(m_db)) {
    throw ReadError(ReadError::kFailed, m_db.path() + ": the file was replaced while it was read");
  }
  reader->snapshot.reset(new ReadSnapshot(*reader->db));
  reader->piece.resize(kWritePiece);
}

// Calls feed for one piece after another until it returns false; an empty file gets no piece but
// is still committed. Every early return leaves before Commit.
template <typename Feed>
WriterPool::Outcome WriterPool::WriteOne(const Batch& batch, const std::string& relative,
                                         const EntryFacts* facts, Feed feed,
                                         WriteProblem* problem) {
  FileWrite file(m_root, batch.dir, relative, m_dest, m_overwrite);
  if (!file.ok()) {
    *problem = file.problem();
    return problem->Fatal() ? Outcome::kFatal : Outcome::kSkipped;
  }
  const char* piece = nullptr;
  std::size_t size = 0;
  while (feed(&piece, &size)) {
    if (m_cancel.IsCancelled()) return Outcome::kCancelled;
    if (!file.Write(piece, size)) {
      *problem = file.problem();
      return problem->Fatal() ? Outcome::kFatal : Outcome::kSkipped;
    }
  }
  if (m_cancel.IsCancelled()) return Outcome::kCancelled;
  // Its times last: writing would change them again.
  if (facts != nullptr) ApplyToDescriptor(file.fd(), *facts, m_rules);
  if (!file.Commit()) {
    *problem = file.problem();
    return problem->Fatal() ? Outcome::kFatal : Outcome::kSkipped;
  }
  return Outcome::kWritten;
}

void WriterPool::Write(const Batch& batch, const Entry& entry, Reader* reader,
                       std::string* relative, Tally* tally) {
  const char* const texts = batch.arena.data() + entry.at;
  relative->assign(texts, entry.relativeSize);
  const EntryFacts* facts = entry.facts >= 0 ? &batch.facts[static_cast<std::size_t>(entry.facts)]
                                             : nullptr;
  WriteProblem problem;
  // Advanced by the feed callbacks below, serving both as the read position and as the size
  // counted at the end.
  std::uint64_t written = 0;
  Outcome outcome;
  if (!entry.readRow) {
    const char* const data = texts + entry.relativeSize + entry.shownSize;
    outcome = WriteOne(
        batch, *relative, facts,
        [&](const char** piece, std::size_t* size) {
          if (written >= entry.dataSize) return false;
          *piece = data + written;
          *size = std::min<std::size_t>(kWritePiece, entry.dataSize - written);
          written += *size;
          return true;
        },
        &problem);
  } else {
    OpenReader(reader);
    RowDataReader row(*reader->db, entry.rowid);
    const std::uint64_t size = static_cast<std::uint64_t>(row.Size());
    outcome = WriteOne(
        batch, *relative, facts,
        [&](const char** piece, std::size_t* length) {
          if (written >= size) return false;
          *length = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, size - written));
          row.Read(&reader->piece[0], *length, static_cast<std::int64_t>(written));
          *piece = reader->piece.data();
          written += *length;
          // Counted piece by piece so that progress moves during a large row; the file itself is
          // added in Done. That is why progressBytes leaves these bytes out below.
          if (m_progress != nullptr) m_progress->Add(0, *length);
          return true;
        },
        &problem);
  }
  switch (outcome) {
    case Outcome::kWritten:
      ++tally->written;
      tally->writtenBytes += written;
      if (!entry.readRow) tally->progressBytes += written;
      break;
    case Outcome::kSkipped:
      ++(problem.leftDest ? tally->lost : tally->skipped);
      tally->messages.push_back(
          readmsg::Skipped(std::string(texts + entry.relativeSize, entry.shownSize), problem.text));
      break;
    case Outcome::kFatal:
      // Not tallied: the problem reaches the caller through Failed, and the entries left in the
      // batch are given up.
      Fail(problem);
      break;
    case Outcome::kCancelled:
      break;
  }
}

}  // namespace blobloader
