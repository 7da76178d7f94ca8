/*
 * Rows reach the caller by one of two routes: stepped directly on the caller's connection, or read
 * on a second thread that fills batches and hands them over through a bounded queue. Emptied
 * batches travel back to the reader, so row buffers circulate instead of being allocated anew. One
 * mutex guards the queue, the spare batches and the end, stop and failure state; the batch being
 * filled and the one being drained each belong to a single thread and need no lock.
 */
#include "engine/archive/row_prefetch.h"

#include <charconv>
#include <string>
#include <utility>

#include "engine/archive/name_index.h"

namespace blobloader {

namespace {

// Whether text is "<length> bytes", the length in decimal, without building
// the string for every row.
bool IsSizeTextOf(const std::string& text, std::int64_t length) {
  static const char kUnit[] = " bytes";
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, length);
  const std::size_t count = static_cast<std::size_t>(end.ptr - digits);
  const std::size_t unit = sizeof kUnit - 1;
  // For length 1234, count is 4 and unit 6, so text must have exactly 10 characters; a leading
  // zero or trailing text already fails on the size.
  return text.size() == count + unit && text.compare(0, count, digits, count) == 0 &&
         text.compare(count, unit, kUnit, unit) == 0;
}

}  // namespace

RowPrefetch::RowPrefetch(ArchiveDb& db, std::int64_t dataLimit, bool ahead)
    : m_inline(ahead ? nullptr : new RowCursor(db, dataLimit, false)),
      m_thread(ahead ? std::thread([this, &db, dataLimit] { Main(db, dataLimit); })
                     : std::thread()) {}

RowPrefetch::~RowPrefetch() {
  {
    // Set under the mutex, so a reader that has just tested its wait condition cannot miss the
    // wakeup and leave join waiting forever.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_room.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool RowPrefetch::Next(PrefetchedRow* row) {
  if (m_inline) {
    // A statement stepped past its end would start over.
    if (m_inlineDone || !m_inline->Next(&row->row)) {
      m_inlineDone = true;
      return false;
    }
    row->nameHash = NameIndex::HashOf(row->row.name);
    row->sizeTextOk = IsSizeTextOf(row->row.sizeText, row->row.length);
    return true;
  }
  for (;;) {
    if (m_next < m_current.count) {
      // The caller's previous row goes into the batch, which carries its buffers back to the
      // reader.
      std::swap(*row, m_current.rows[m_next++]);
      // A short string's bytes live inside it: the pointer does not move
      // with a swap.
      row->row.dataBytes = row->row.hasData ? row->row.data.data() : nullptr;
      return true;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_current.rows.empty()) {
      m_current.count = 0;
      m_spare.push_back(std::move(m_current));
      m_current = Batch();
    }
    m_next = 0;
    m_filled.wait(lock, [this] { return !m_queue.empty() || m_end; });
    // The wait ended with nothing queued, so m_end is set; it stays set, and a further call gives
    // the same result again.
    if (m_queue.empty()) {
      if (m_failure) std::rethrow_exception(m_failure);
      return false;
    }
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    m_room.notify_one();
  }
}

bool RowPrefetch::Push(Batch* batch) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stop also ends the wait when the queue is full; the batch is then dropped.
    m_room.wait(lock, [this] { return m_stop || m_queue.size() < kQueuedBatches; });
    if (m_stop) return false;
    m_queue.push_back(std::move(*batch));
    *batch = Batch();
    if (!m_spare.empty()) {
      *batch = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  m_filled.notify_one();
  return true;
}

void RowPrefetch::Main(const ArchiveDb& db, std::int64_t dataLimit) {
  std::exception_ptr failure;
  Batch batch;
  try {
    ArchiveDb own(db.path());
    // The path is opened a second time and may by now name another file, whose rows would not
    // match the caller's connection.
    if (!own.SameFileAs(db)) {
      throw ReadError(ReadError::kFailed, db.path() + ": the file was replaced while it was read");
    }
    ReadSnapshot snapshot(own);
    RowCursor scan(own, dataLimit, true);
    std::size_t bytes = 0;
    for (;;) {
      if (batch.count == batch.rows.size()) batch.rows.emplace_back();
      PrefetchedRow& next = batch.rows[batch.count];
      if (!scan.Next(&next.row)) break;
      next.row.dataBytes = nullptr;  // into the statement's value, gone at the next step
      next.nameHash = NameIndex::HashOf(next.row.name);
      next.sizeTextOk = IsSizeTextOf(next.row.sizeText, next.row.length);
      // Counted only once complete: a row whose step throws is not handed over.
      ++batch.count;
      // Rows keep their buffers for reuse: what a batch holds is their
      // capacities.
      bytes += next.row.data.capacity();
      if (batch.count == kBatchRows || bytes >= kBatchBytes) {
        if (!Push(&batch)) return;
        bytes = 0;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The rows read before a failure come first.
  if (batch.count > 0 && !Push(&batch)) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = failure;
    m_end = true;
  }
  m_filled.notify_one();
}

}  // namespace blobloader
