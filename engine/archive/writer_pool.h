// WriterPool: the writer threads of an extraction. The extracting thread
// decides where each file goes and pushes it (a FileJob); the writers create
// and fill the files, which is where the time goes, and report back what
// became of each one. Files of one directory are queued together in batches,
// and two writers never create files in the same directory at the same time
// (they would only contend for its lock in the kernel); one large file alone
// may share its directory. A file whose data did not come with the scan is
// read by the writer itself, in pieces of 1 MiB, through a read-only
// connection of its own, so memory stays bounded whatever the BLOBs' sizes.
// A batch keeps its files' paths, names and data in one buffer, and emptied
// batches are reused: the extracting thread copies each row once, straight
// from SQLite's page, and allocates nothing per file; each writer reports
// what became of its files once per batch.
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

// One file for the pool: where it goes, and its contents or the row to read
// them from. Push copies what it keeps; the pointers need to stay valid only
// during the call.
struct FileJob {
  const DirHandle* dir = nullptr;          // the directory's handle (SafeTree::Parent)
  const std::string* relative = nullptr;   // the path below DEST
  const std::string* shownName = nullptr;  // how the row is named in messages
  const char* data = nullptr;              // the contents (size bytes), unless readRow
  std::size_t size = 0;
  bool readRow = false;    // the writer reads the row's data itself
  std::int64_t rowid = 0;  // readRow: the row
  // With the metadata table: the file's mode, time and owner, set on it
  // before it is committed (with the pool's RestoreRules); null: none.
  const EntryFacts* facts = nullptr;
};

class WriterPool {
 public:
  // Starts threads writers for the rows of db, writing below root (DEST's
  // handle; dest names DEST in problems). overwrite: replace existing files.
  // rules: how the facts of a job are applied. maxBytes bounds the names and
  // data held by queued batches and by those being written. Counts written
  // files and bytes in *progress when not null (once per batch). Throws
  // std::system_error when a thread cannot be started.
  WriterPool(const ArchiveDb& db, DirHandle root, const std::string& dest, unsigned threads,
             std::size_t maxBytes, bool overwrite, const RestoreRules& rules,
             ReadProgress* progress, const CancelToken& cancel);
  ~WriterPool();
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // Copies job into the batch being filled, queuing that batch first when
  // job belongs elsewhere or it is full; may wait while the queue is full.
  // Returns false without taking the job when the pool stops (cancel or a
  // fatal failure). Throws std::bad_alloc.
  bool Push(const FileJob& job);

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
  // One file of a batch; its texts and data lie in the batch's arena.
  struct Entry {
    std::size_t at = 0;  // the relative path, then the shown name, then the data
    std::size_t relativeSize = 0;
    std::size_t shownSize = 0;
    std::size_t dataSize = 0;
    std::int64_t rowid = 0;
    bool readRow = false;
    std::ptrdiff_t facts = -1;  // index into Batch::facts; -1: none
  };
  // Files of one directory that one writer writes in a row. The extracting
  // thread fills it; a writer hands it back, emptied, for reuse, so that
  // steady work allocates nothing per file.
  struct Batch {
    DirHandle dir;
    std::string arena;
    std::vector<Entry> entries;
    std::vector<EntryFacts> facts;
    // One large file alone: creating it is a small part of writing it, so it
    // may share its directory with another writer.
    bool shared = false;

    void Clear();
  };
  // What a writer met in one batch, handed on in one step when it is done.
  struct Tally {
    std::vector<std::string> messages;
    std::int64_t written = 0;
    std::uint64_t writtenBytes = 0;
    std::int64_t skipped = 0;
    std::int64_t lost = 0;
    std::uint64_t progressBytes = 0;  // written from the scan's data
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
  // its directory open. Rows come in directory order, so the queue must
  // span a directory per writer to keep them all busy: directories of a
  // thousand files need thousands of files queued (12288: a dozen of them,
  // about 7 MiB of small files).
  static constexpr std::size_t kMaxQueuedFiles = 12288;
  static constexpr std::size_t kMaxBatches = 1024;
  // Emptied batches kept for reuse, and the largest arena kept with one.
  static constexpr std::size_t kMaxSpareBatches = 16;
  static constexpr std::size_t kMaxSpareArena = 512u << 10;

  bool Stopping() const { return m_failed || m_cancel.IsCancelled(); }
  // Queues m_filling, waiting for room. Returns false when the pool stops.
  bool QueueFilling();
  bool IsBusy(const UniqueFd* dir) const;
  // Takes the oldest batch whose directory is free and marks it busy.
  // Returns false when there is nothing more to write.
  bool Pop(Batch* batch);
  // The batch is written: its directory is free again, its bytes leave the
  // bound, *tally goes to the reports (and is emptied), and *batch is kept
  // for reuse or released.
  void Done(Batch* batch, Tally* tally);
  // A writer thread.
  void Main();
  // Opens the writer's connection unless it is open. Throws ReadError.
  void OpenReader(Reader* reader);
  // Writes one file of batch (relative: the writer's scratch for its
  // path). Throws ReadError (its row could not be read).
  void Write(const Batch& batch, const Entry& entry, Reader* reader, std::string* relative,
             Tally* tally);
  // Writes the pieces that feed(piece, size) gives (false at the end) into
  // a new file at relative below batch's directory, checking the cancel
  // between them; facts, when not null, are set on it before the commit.
  // On kSkipped and kFatal *problem says why; nothing is left behind unless
  // kWritten.
  template <typename Feed>
  Outcome WriteOne(const Batch& batch, const std::string& relative, const EntryFacts* facts,
                   Feed feed, WriteProblem* problem);

  const ArchiveDb& m_db;
  const DirHandle m_root;
  const std::string m_dest;
  const std::size_t m_maxBytes;
  const bool m_overwrite;
  const RestoreRules m_rules;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;

  Batch m_filling;  // the extracting thread's; not shared

  std::mutex m_mutex;
  std::condition_variable m_workCv;   // a batch was queued or freed, or the pool stops
  std::condition_variable m_spaceCv;  // room in the queue, or the pool stops
  std::deque<Batch> m_batches;        // guarded by m_mutex
  std::size_t m_files = 0;            // files in m_batches; guarded
  std::size_t m_bytes = 0;            // arena bytes of queued and busy batches; guarded
  std::vector<Batch> m_spare;         // emptied batches for reuse; guarded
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
