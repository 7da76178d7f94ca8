// What a caller holds to steer one read-side operation (list, extract,
// verify) while it runs: a cancel request and live counters. Both are plain
// atomics, so any thread may use them (a Qt window's UI thread, a CLI's
// signal handling on its main thread); nothing here depends on signals.
//
// Thread-safety: every member may be called from any thread at any time.
#ifndef BLOBLOADER_ENGINE_READ_CONTROL_H_
#define BLOBLOADER_ENGINE_READ_CONTROL_H_

#include <atomic>
#include <cstdint>

#include "engine/base/progress_snapshot.h"

namespace blobloader {

// A cancel request. The operation polls it between rows or files and
// inside large ones between pieces of at most 1 MiB, and then ends early
// with its report's `cancelled` set.
class CancelToken {
 public:
  // Asks the operation to end as soon as it can. Idempotent.
  void Cancel() noexcept { m_cancelled.store(true, std::memory_order_relaxed); }
  bool IsCancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_cancelled{false};
};

// Counters of a running operation, for progress displays: items are rows
// listed or written, or files compared; bytes those of the items.
class ReadProgress {
 public:
  void Add(std::int64_t items, std::uint64_t bytes) noexcept {
    m_items.fetch_add(items, std::memory_order_relaxed);
    m_bytes.fetch_add(bytes, std::memory_order_relaxed);
  }
  // The counters as a progress display reads them (their files are the items).
  ProgressSnapshot Snapshot() const noexcept {
    ProgressSnapshot snapshot;
    snapshot.files = m_items.load(std::memory_order_relaxed);
    snapshot.bytes = m_bytes.load(std::memory_order_relaxed);
    return snapshot;
  }

 private:
  std::atomic<std::int64_t> m_items{0};
  std::atomic<std::uint64_t> m_bytes{0};
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_READ_CONTROL_H_
