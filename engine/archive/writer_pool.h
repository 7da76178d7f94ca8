// WriterPool: the writer threads of an extraction. The extracting thread
// decides where each file goes and pushes it (a FileJob); the writers create
// and fill the files, which is where the time goes, and report back what
// became of each one. Files of one directory are queued together in batches,
// and two writers never create files in the same directory at the same time
// (they would only contend for its lock in the kernel); one large file alone
// may share its directory. A file whose data did not come with the scan is
// read by the writer itself, in pieces of 1 MiB, through a read-only
// connection of its own, so memory stays bounded whatever the BLOBs' sizes.
//
// Thread-safety: construct, Push, Drain, Finish, WakeUp and destroy on the
// extracting thread; Fail, Failed and Failing may be called from any thread.
// The writer threads are internal and joined by Finish (and the destructor).
#ifndef BLOBLOADER_ENGINE_WRITER_POOL_H_
#define BLOBLOADER_ENGINE_WRITER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/archive_db.h"
#include "engine/archive/extract.h"
#include "engine/archive/read_control.h"
#include "engine/archive/restore.h"
#include "engine/archive/safe_writer.h"

namespace blobloader {

// Files are written, and large rows read, in pieces of this size; a cancel
// is noticed between pieces.
constexpr std::size_t kWritePiece = 1u << 20;

// One file for a writer thread: where it goes, and its contents or the row
// to read them from.
struct FileJob {
  DirHandle dir;         // the directory's handle (SafeTree::Parent)
  std::string relative;  // the path below DEST
  std::string shownName;
  std::string data;        // the contents, unless readRow
  bool readRow = false;    // the writer reads the row's data itself
  std::int64_t rowid = 0;  // readRow: the row
  // With the metadata table: the file's mode, time and owner, set on it
  // before it is committed.
  bool hasFacts = false;
  EntryFacts facts;
  RestoreRules rules;
};

class WriterPool {
 public:
  // Starts threads writers for the rows of db, writing below root (DEST's
  // handle; dest names DEST in problems). overwrite: replace existing files. Counts written files and
  // bytes in *progress when not null. Throws std::system_error when a
  // thread cannot be started.
  WriterPool(const ArchiveDb& db, DirHandle root, const std::string& dest, unsigned threads,
             std::size_t maxBytes, bool overwrite, ReadProgress* progress,
             const CancelToken& cancel);
  ~WriterPool();
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // Adds job to the batch being filled, queuing that batch first when job
  // belongs elsewhere or it is full; may wait while the queue is full.
  // Returns false without taking the job when the pool stops (cancel or a
  // fatal failure). Throws std::bad_alloc.
  bool Push(FileJob&& job);

  // Queues the batch being filled, lets the writers finish the queue (or
  // drop it when the pool stops), then joins them. Never throws.
  void Finish() noexcept;

  // Wakes a Push that waits, so that it sees a cancel.
  void WakeUp();

  // Hands the messages and counts gathered since the last call to the
  // caller's report (messages through onMessage, on the calling thread).
  void Drain(const std::function<void(const std::string&)>& onMessage, ExtractReport* report);

  // The first fatal failure, if any.
  bool Failed(WriteProblem* problem);
  bool Failing() const { return m_failing.load(std::memory_order_relaxed); }

  // Records a fatal failure (also one met outside the pool, by the
  // extracting thread's own writes), so that every writer stops.
  void Fail(const WriteProblem& problem);

 private:
  // Files of one directory that one writer writes in a row.
  struct Batch {
    DirHandle dir;
    std::vector<FileJob> jobs;
    std::size_t bytes = 0;
    // One large file alone: creating it is a small part of writing it, so it
    // may share its directory with another writer.
    bool shared = false;
  };
  // A writer's own connection, opened for the first row it reads.
  struct Reader {
    std::unique_ptr<ArchiveDb> db;
    std::unique_ptr<ReadSnapshot> snapshot;
    std::string piece;
  };
  // What writing one file gave.
  enum class Outcome { kWritten, kSkipped, kFatal, kCancelled };

  // A batch holds at most this many files or bytes (one larger file alone).
  static constexpr std::size_t kBatchFiles = 64;
  static constexpr std::size_t kBatchBytes = 4u << 20;
  // The queue holds at most this many files and batches; each batch holds
  // its directory open.
  static constexpr std::size_t kMaxQueuedFiles = 4096;
  static constexpr std::size_t kMaxBatches = 256;

  bool Stopping() const { return m_failed || m_cancel.IsCancelled(); }
  // Queues m_filling, waiting for room. Returns false when the pool stops.
  bool QueueFilling();
  bool IsBusy(const UniqueFd* dir) const;
  // Takes the oldest batch whose directory is free and marks it busy.
  // Returns false when there is nothing more to write.
  bool Pop(Batch* batch);
  // The batch's directory is free again.
  void Done(const Batch& batch);
  // A writer thread.
  void Main();
  // Opens the writer's connection unless it is open. Throws ReadError.
  void OpenReader(Reader* reader);
  // Writes one file. Throws ReadError (its row could not be read).
  void Write(const FileJob& job, Reader* reader);
  // Writes the pieces that feed(piece, size) gives (false at the end) into
  // a new file for job, checking the cancel between them. On kSkipped and
  // kFatal *problem says why; nothing is left behind unless kWritten.
  template <typename Feed>
  Outcome WriteOne(const FileJob& job, Feed feed, WriteProblem* problem);
  void Report(const FileJob& job, Outcome outcome, const WriteProblem& problem,
              std::uint64_t bytes);

  const ArchiveDb& m_db;
  const DirHandle m_root;
  const std::string m_dest;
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
  std::int64_t m_lost = 0;
  std::atomic<int> m_pending{0};

  std::vector<std::thread> m_threads;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_WRITER_POOL_H_
