// RowPrefetch: the rows of Resources in rowid order, read ahead on a thread
// of its own through a second read-only connection, so that the thread that
// takes them spends no time in SQLite: stepping the scan (reading and
// decoding every page of the table) took half of verify's comparing thread.
// Each row comes with the hash of its name and whether its size text is
// "<length> bytes", both worked out on the reading thread too.
//
// The second connection holds a read transaction of its own. While the
// caller's connection holds one (ReadSnapshot), no writer can change a
// database in rollback-journal mode, so both see the same rows.
//
// Memory: at most kQueuedBatches batches of up to kBatchRows rows or
// kBatchBytes bytes of data buffers (plus one row) wait at any time, and
// about as many are being filled, taken or kept for reuse.
//
// Thread-safety: construct, call Next and destroy on one thread; the
// reading thread is internal and joined by the destructor.
#ifndef BLOBLOADER_ENGINE_ROW_PREFETCH_H_
#define BLOBLOADER_ENGINE_ROW_PREFETCH_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/archive/archive_db.h"

namespace blobloader {

struct PrefetchedRow {
  ArchiveRow row;  // as RowCursor gives it; data copied, dataBytes into data
  std::uint64_t nameHash = 0;  // NameIndex::HashOf(row.name)
  bool sizeTextOk = false;     // row.sizeText == "<row.length> bytes"
};

class RowPrefetch {
 public:
  static constexpr std::size_t kBatchRows = 256;
  static constexpr std::size_t kBatchBytes = 512u << 10;
  static constexpr std::size_t kQueuedBatches = 4;

  // Starts reading the rows of the database at db's path, with the data of
  // BLOBs up to dataLimit bytes (see RowCursor). Does not throw for the
  // database's errors: Next rethrows them where the scan met them.
  // Without ahead, starts no thread: Next steps a scan on db itself, on
  // the calling thread, and the data it gives stays in the statement (valid
  // until the next call) instead of being copied; where rows are large,
  // copying them costs more than stepping the scan (throws ReadError as
  // RowCursor). REQUIRES: db outlives this object.
  RowPrefetch(ArchiveDb& db, std::int64_t dataLimit, bool ahead = true);
  // Stops the reading thread and joins it. Never throws.
  ~RowPrefetch();
  RowPrefetch(const RowPrefetch&) = delete;
  RowPrefetch& operator=(const RowPrefetch&) = delete;

  // Moves the next row into *row (its previous strings are kept for reuse).
  // Returns false after the last row. Throws the ReadError the scan met at
  // this point (also when the second connection could not be opened).
  bool Next(PrefetchedRow* row);

 private:
  struct Batch {
    std::vector<PrefetchedRow> rows;  // the first count are filled; the rest
    std::size_t count = 0;            // keep their strings for reuse
  };

  void Main(const ArchiveDb& db, std::int64_t dataLimit);
  // Hands a filled batch to the consumer, waiting for room; false once
  // stopped.
  bool Push(Batch* batch);

  std::mutex m_mutex;
  std::condition_variable m_filled;  // a batch queued, or the end
  std::condition_variable m_room;    // a batch taken, or a stop
  std::deque<Batch> m_queue;         // guarded
  std::vector<Batch> m_spare;        // batches taken back for reuse; guarded
  bool m_end = false;                // guarded: no batch follows the queue
  bool m_stop = false;               // guarded
  std::exception_ptr m_failure;      // guarded: thrown after the queue
  std::unique_ptr<RowCursor> m_inline;  // without ahead: the scan
  bool m_inlineDone = false;             // it gave its last row
  Batch m_current;                   // the consumer's
  std::size_t m_next = 0;            // the consumer's position in m_current
  std::thread m_thread;              // last: starts once the members exist
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_ROW_PREFETCH_H_
