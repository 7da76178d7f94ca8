#include "engine/archive/extract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/archive/name_index.h"
#include "engine/archive/restore.h"
#include "engine/base/posix_io.h"
#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"
#include "engine/archive/safe_writer.h"
#include "engine/archive/selected_rows.h"

namespace blobloader {

namespace {

// Files are written, and large rows read, in pieces of this size; a cancel
// is noticed between pieces.
constexpr std::size_t kPiece = 1u << 20;

// True when db keeps the metadata table. Throws ReadError.
bool HasEntries(ArchiveDb& db) {
  try {
    return schema::HasEntriesTable(db.connection());
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
}

unsigned DefaultWriterThreads() { return std::max(2u, std::min(UsableProcessors(), 8u)); }

// One file for a writer thread: where it goes, and its contents or the row
// to read them from.
struct FileJob {
  DirHandle dir;
  std::string leaf;
  std::string path;  // DEST/relative, for problems
  std::string shownName;
  std::string data;        // the contents, unless readRow
  bool readRow = false;    // the writer reads the row's data itself
  std::int64_t rowid = 0;  // readRow: the row
  // With the metadata table: the file's mode, time and owner, set before
  // it is committed.
  bool hasFacts = false;
  EntryFacts facts;
  RestoreRules rules;
};

// What writing one file gave.
enum class WriteOutcome { kWritten, kSkipped, kFatal, kCancelled };

// Writes data into a new file leaf of dir in pieces, checking cancel between
// them. On kSkipped and kFatal *problem says why; nothing is left behind
// unless kWritten. feed(buffer) supplies the next piece into buffer (at most
// kPiece bytes) and returns false at the end.
template <typename Feed>
WriteOutcome WriteOne(const FileJob& job, bool overwrite, const CancelToken& cancel, Feed feed,
                      WriteProblem* problem) {
  FileWrite file(job.dir, job.leaf, job.path, overwrite);
  if (!file.ok()) {
    *problem = file.problem();
    return problem->Fatal() ? WriteOutcome::kFatal : WriteOutcome::kSkipped;
  }
  const char* piece = nullptr;
  std::size_t size = 0;
  while (feed(&piece, &size)) {
    if (cancel.IsCancelled()) return WriteOutcome::kCancelled;
    if (!file.Write(piece, size)) {
      *problem = file.problem();
      return problem->Fatal() ? WriteOutcome::kFatal : WriteOutcome::kSkipped;
    }
  }
  if (cancel.IsCancelled()) return WriteOutcome::kCancelled;
  // Its times last: writing would change them again.
  if (job.hasFacts) ApplyToDescriptor(file.fd(), job.facts, job.rules);
  if (!file.Commit()) {
    *problem = file.problem();
    return problem->Fatal() ? WriteOutcome::kFatal : WriteOutcome::kSkipped;
  }
  return WriteOutcome::kWritten;
}

// Files of one directory that one writer writes in a row. Two writers never
// create files in the same directory at the same time: they would only
// contend for its lock in the kernel.
struct Batch {
  DirHandle dir;
  std::vector<FileJob> jobs;
  std::size_t bytes = 0;
  // One large file alone: creating it is a small part of writing it, so it
  // may share its directory with another writer.
  bool shared = false;
};

// The writer threads, their queue of batches and what they report back. The
// thread that extracts pushes files and drains the reports; each writer takes
// the oldest batch whose directory no other writer is writing into (or a
// shared one). A writer given a row to read opens a connection of its own to
// the database (once), in a read transaction of its own: the extracting
// thread's transaction, open all along, keeps any writer from changing the
// file meanwhile, so every connection reads the same state.
class WriterPool {
 public:
  WriterPool(const ArchiveDb& db, unsigned threads, std::size_t maxBytes, bool overwrite,
             ReadProgress* progress, const CancelToken& cancel)
      : m_db(db),
        m_maxBytes(maxBytes),
        m_overwrite(overwrite),
        m_progress(progress),
        m_cancel(cancel) {
    try {
      for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Main(); });
    } catch (...) {
      Finish();
      throw;
    }
  }
  ~WriterPool() { Finish(); }
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // Adds job to the batch being filled, queuing that batch first when job
  // belongs elsewhere or it is full; may wait while the queue is full.
  // Returns false without taking the job when the pool stops (cancel or a
  // fatal failure).
  bool Push(FileJob&& job) {
    if (!m_filling.jobs.empty() &&
        (job.readRow || m_filling.dir != job.dir || m_filling.jobs.size() >= kBatchFiles ||
         m_filling.bytes >= kBatchBytes)) {
      if (!QueueFilling()) return false;
    }
    m_filling.dir = job.dir;
    m_filling.bytes += job.data.size();
    m_filling.shared = job.readRow;
    m_filling.jobs.push_back(std::move(job));
    if (m_filling.shared) return QueueFilling();
    return true;
  }

  // Queues the batch being filled, lets the writers finish the queue (or
  // drop it when the pool stops), then joins them. Never throws.
  void Finish() noexcept {
    try {
      if (!m_filling.jobs.empty()) QueueFilling();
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

  // Wakes a Push that waits, so that it sees a cancel.
  void WakeUp() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_spaceCv.notify_all();
    m_workCv.notify_all();
  }

  // Hands the messages and counts gathered since the last call to the
  // caller's report.
  void Drain(const std::function<void(const std::string&)>& onMessage, ExtractReport* report) {
    if (m_pending.load(std::memory_order_acquire) == 0) return;
    std::vector<std::string> messages;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      messages.swap(m_messages);
      report->filesWritten += m_written;
      report->bytesWritten += m_writtenBytes;
      report->skipped += m_skipped;
      m_written = 0;
      m_writtenBytes = 0;
      m_skipped = 0;
      m_pending.store(0, std::memory_order_release);
    }
    for (const std::string& message : messages) onMessage(message);
  }

  // The first fatal failure, if any.
  bool Failed(WriteProblem* problem) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failed) return false;
    *problem = m_fatal;
    return true;
  }
  bool Failing() const { return m_failing.load(std::memory_order_relaxed); }

  // Records a fatal failure (also one met outside the pool, by the
  // extracting thread's own writes), so that every writer stops.
  void Fail(const WriteProblem& problem) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_failed) {
        m_failed = true;
        m_fatal = problem;
      }
      m_failing.store(true, std::memory_order_relaxed);
    }
    m_spaceCv.notify_all();
    m_workCv.notify_all();
  }

 private:
  // A batch holds at most this many files or bytes (one larger file alone).
  static constexpr std::size_t kBatchFiles = 64;
  static constexpr std::size_t kBatchBytes = 4u << 20;
  // The queue holds at most this many files and batches; each batch holds
  // its directory open.
  static constexpr std::size_t kMaxQueuedFiles = 4096;
  static constexpr std::size_t kMaxBatches = 256;

  bool Stopping() const { return m_failed || m_cancel.IsCancelled(); }

  bool QueueFilling() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::size_t files = m_filling.jobs.size();
    const std::size_t bytes = m_filling.bytes;
    m_spaceCv.wait(lock, [&] {
      return Stopping() ||
             (m_batches.size() < kMaxBatches && m_files + files <= kMaxQueuedFiles &&
              (m_bytes == 0 || m_bytes + bytes <= m_maxBytes));
    });
    if (Stopping()) {
      m_filling = Batch();
      return false;
    }
    m_files += files;
    m_bytes += bytes;
    m_batches.push_back(std::move(m_filling));
    m_filling = Batch();
    m_workCv.notify_one();
    return true;
  }

  bool IsBusy(const UniqueFd* dir) const {
    return std::find(m_busy.begin(), m_busy.end(), dir) != m_busy.end();
  }

  // Takes the oldest batch whose directory is free and marks it busy.
  // Returns false when there is nothing more to write.
  bool Pop(Batch* batch) {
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
        if (!it->shared && IsBusy(it->dir.get())) continue;
        *batch = std::move(*it);
        m_batches.erase(it);
        m_files -= batch->jobs.size();
        m_bytes -= batch->bytes;
        if (!batch->shared) m_busy.push_back(batch->dir.get());
        m_spaceCv.notify_one();
        return true;
      }
      if (m_closed && m_batches.empty()) return false;
      m_workCv.wait(lock);
    }
  }

  // The batch's directory is free again.
  void Done(const Batch& batch) {
    if (batch.shared) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_busy.erase(std::find(m_busy.begin(), m_busy.end(), batch.dir.get()));
    }
    m_workCv.notify_all();  // a batch of that directory may be waiting
  }

  // A writer's own connection, opened for the first row it reads.
  struct Reader {
    std::unique_ptr<ArchiveDb> db;
    std::unique_ptr<ReadSnapshot> snapshot;
    std::string piece;
  };

  void Main() {
    Reader reader;
    try {
      Batch batch;
      while (Pop(&batch)) {
        for (const FileJob& job : batch.jobs) {
          if (Stopping()) break;
          Write(job, &reader);
        }
        Done(batch);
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

  // Opens the writer's connection unless it is open. Throws ReadError.
  void OpenReader(Reader* reader) {
    if (reader->db) return;
    reader->db.reset(new ArchiveDb(m_db.path()));
    if (!reader->db->SameFileAs(m_db)) {
      throw ReadError(ReadError::kFailed,
                      m_db.path() + ": the file was replaced while it was read");
    }
    reader->snapshot.reset(new ReadSnapshot(*reader->db));
    reader->piece.resize(kPiece);
  }

  void Write(const FileJob& job, Reader* reader) {
    WriteProblem problem;
    std::uint64_t written = 0;
    WriteOutcome outcome;
    if (!job.readRow) {
      outcome = WriteOne(
          job, m_overwrite, m_cancel,
          [&](const char** piece, std::size_t* size) {
            if (written >= job.data.size()) return false;
            *piece = job.data.data() + written;
            *size = std::min<std::size_t>(kPiece, job.data.size() - written);
            written += *size;
            return true;
          },
          &problem);
    } else {
      OpenReader(reader);
      RowDataReader row(*reader->db, job.rowid);
      const std::uint64_t size = static_cast<std::uint64_t>(row.Size());
      outcome = WriteOne(
          job, m_overwrite, m_cancel,
          [&](const char** piece, std::size_t* length) {
            if (written >= size) return false;
            *length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - written));
            row.Read(&reader->piece[0], *length, static_cast<std::int64_t>(written));
            *piece = reader->piece.data();
            written += *length;
            if (m_progress != nullptr) m_progress->Add(0, *length);
            return true;
          },
          &problem);
    }
    Report(job, outcome, problem, written);
  }

  void Report(const FileJob& job, WriteOutcome outcome, const WriteProblem& problem,
              std::uint64_t bytes) {
    if (outcome == WriteOutcome::kWritten && m_progress != nullptr) {
      m_progress->Add(1, job.readRow ? 0 : bytes);
    }
    if (outcome == WriteOutcome::kFatal) {
      Fail(problem);
      return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (outcome == WriteOutcome::kWritten) {
      ++m_written;
      m_writtenBytes += bytes;
    } else if (outcome == WriteOutcome::kSkipped) {
      ++m_skipped;
      m_messages.push_back(readmsg::Skipped(job.shownName, problem.text));
    } else {
      return;
    }
    m_pending.store(1, std::memory_order_release);
  }

  const ArchiveDb& m_db;
  const std::size_t m_maxBytes;
  const bool m_overwrite;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;

  Batch m_filling;  // the extracting thread's; not shared

  std::mutex m_mutex;
  std::condition_variable m_workCv;   // a batch was queued or freed, or the pool stops
  std::condition_variable m_spaceCv;  // room in the queue, or the pool stops
  std::deque<Batch> m_batches;        // guarded by m_mutex
  std::size_t m_files = 0;            // files in m_batches; guarded
  std::size_t m_bytes = 0;            // data bytes in m_batches; guarded
  std::vector<const UniqueFd*> m_busy;  // directories being written; guarded
  bool m_closed = false;              // guarded
  bool m_failed = false;              // guarded
  WriteProblem m_fatal;               // guarded
  std::atomic<bool> m_failing{false};
  // Reports for Drain; guarded by m_mutex, m_pending tells that there are some.
  std::vector<std::string> m_messages;
  std::int64_t m_written = 0;
  std::uint64_t m_writtenBytes = 0;
  std::int64_t m_skipped = 0;
  std::atomic<int> m_pending{0};

  std::vector<std::thread> m_threads;
};

// One extraction: the row loop on the calling thread.
class Extraction {
 public:
  Extraction(ArchiveDb& db, const ExtractOptions& options,
             const std::function<void(const std::string&)>& onMessage, ReadProgress* progress,
             const CancelToken& cancel)
      : m_db(db),
        m_options(options),
        m_onMessage(onMessage),
        m_progress(progress),
        m_cancel(cancel),
        m_selection(options.patterns),
        m_cursor(db, options.patterns, static_cast<std::int64_t>(options.inlineRowLimit)),
        m_earlier(db, -1) {
    if (options.metadata && HasEntries(db)) {
      m_rules = RestoreRules::For(options.sameOwner);
      m_restore.reset(new MetadataRestore(db, m_rules));
    }
  }

  ExtractReport Run() {
    WriteProblem problem;
    if (!m_tree.Open(m_options.destination, &problem)) {
      throw ReadError(problem.Fatal() ? ReadError::kFailed : ReadError::kUnusable, problem.text);
    }
    const unsigned threads =
        m_options.writerThreads > 0 ? m_options.writerThreads : DefaultWriterThreads();
    WriterPool pool(m_db, threads, m_options.maxBytesInFlight, m_options.overwrite, m_progress,
                    m_cancel);
    ArchiveRow row;
    try {
      while (!m_cancel.IsCancelled() && !pool.Failing() && m_cursor.Next(&row)) {
        pool.Drain(m_onMessage, &m_report);
        Take(row, pool);
      }
    } catch (...) {
      pool.Finish();  // the queued files are written; nothing more is queued
      throw;
    }
    pool.WakeUp();
    pool.Finish();
    pool.Drain(m_onMessage, &m_report);
    if (pool.Failed(&problem)) throw ReadError(ReadError::kFailed, problem.text);
    if (m_cancel.IsCancelled()) {
      m_report.cancelled = true;
      return m_report;
    }
    if (m_restore) {
      m_restore->Finish(
          m_tree, m_selection, m_options.stripComponents, m_options.overwrite,
          [&](const std::string& name, const std::string& reason) { Skip(name, reason); },
          [&]() { return m_cancel.IsCancelled(); });
      if (m_cancel.IsCancelled()) {
        m_report.cancelled = true;
        return m_report;
      }
    }
    m_report.unmatchedPatterns = m_selection.Unmatched();
    for (const std::string& pattern : m_report.unmatchedPatterns) {
      m_onMessage(readmsg::NotFound(pattern));
    }
    return m_report;
  }

 private:
  void Skip(const std::string& name, const std::string& reason) {
    ++m_report.skipped;
    m_onMessage(readmsg::Skipped(name, reason));
  }

  // Decides what becomes of one row and hands it on to pool.
  void Take(ArchiveRow& row, WriterPool& pool) {
    if (!row.hasName) {
      ++m_report.skipped;
      m_onMessage(readmsg::SkippedNamelessRow(row.rowid));
      return;
    }
    names::ShownNameOf(row.name.data(), row.name.size(), &m_shown);
    if (!m_selection.Select(m_shown)) return;
    const names::Refusal refusal =
        names::SplitForExtraction(row.name, m_options.stripComponents, &m_relative);
    if (refusal != names::Refusal::kNone) return Skip(m_shown, names::RefusalText(refusal));
    FileJob job;
    if (m_restore && m_restore->Find(row.name, &job.facts)) {
      // A link comes back as a link, made after the files.
      if (job.facts.kind == EntryFacts::kSymlink) return;
      job.hasFacts = job.facts.kind == EntryFacts::kFile;
      job.rules = m_rules;
    }
    if (row.dataType == ArchiveRow::kNull) return Skip(m_shown, readmsg::kNullData);
    if (row.dataType == ArchiveRow::kNumber) return Skip(m_shown, readmsg::kNumberData);
    std::int64_t earlier = 0;
    const std::uint64_t hash = NameIndex::HashOf(m_relative);
    if (m_paths.Find(hash, false, [&](std::int64_t rowid, bool) {
          ArchiveRow other;
          if (!m_earlier.Fetch(rowid, &other)) return false;
          std::string otherPath;
          names::SplitForExtraction(other.name, m_options.stripComponents, &otherPath);
          earlier = rowid;
          return otherPath == m_relative;
        })) {
      return Skip(m_shown, readmsg::DuplicatePath(earlier));
    }
    m_paths.Insert(hash, row.rowid);

    WriteProblem problem;
    std::string leaf;
    DirHandle dir = m_tree.Parent(m_relative, &leaf, &problem);
    if (!dir) {
      if (problem.Fatal()) return pool.Fail(problem);
      return Skip(m_shown, problem.text);
    }
    job.dir = std::move(dir);
    job.leaf = std::move(leaf);
    job.path = m_tree.PathOf(m_relative);
    job.shownName = m_shown;
    if (row.hasData) {
      job.data.swap(row.data);
    } else {  // large, or TEXT: the writer reads it
      job.readRow = true;
      job.rowid = row.rowid;
    }
    pool.Push(std::move(job));
  }

  ArchiveDb& m_db;
  const ExtractOptions& m_options;
  const std::function<void(const std::string&)>& m_onMessage;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;
  names::NameSelection m_selection;
  SelectedRows m_cursor;  // every row, or those the index gives for the patterns
  RowCursor m_earlier;  // rows looked up by rowid for the duplicate check
  SafeTree m_tree;
  RestoreRules m_rules;
  std::unique_ptr<MetadataRestore> m_restore;  // with the metadata table, unless ignored
  NameIndex m_paths;    // paths handed to a writer so far
  ExtractReport m_report;
  std::string m_shown;
  std::string m_relative;
};

}  // namespace

ExtractReport ExtractRows(ArchiveDb& db, const ExtractOptions& options,
                          const std::function<void(const std::string&)>& onMessage,
                          ReadProgress* progress, const CancelToken& cancel) {
  ReadSnapshot snapshot(db);
  Extraction extraction(db, options, onMessage, progress, cancel);
  return extraction.Run();
}

}  // namespace blobloader
