// CBackgroundCount: counts a source tree (CountTree, the import's own walk,
// with the import's exclusion globs) on a thread of its own while the import
// runs, so that the dialog can show how far the import has got as a real
// percentage.
//
// Thread-safety: Start, Cancel, Result and the destructor on one thread (the
// GUI thread). The counting thread touches nothing outside the object, and
// the totals only until it publishes them.
#ifndef BLOBLOADER_UI_BACKGROUND_COUNT_H_
#define BLOBLOADER_UI_BACKGROUND_COUNT_H_

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/tree/tree_count.h"

namespace blobloader {

class CBackgroundCount {
 public:
  CBackgroundCount() = default;
  // Cancel(). Never throws.
  ~CBackgroundCount();
  CBackgroundCount(const CBackgroundCount&) = delete;
  CBackgroundCount& operator=(const CBackgroundCount&) = delete;

  // Cancels a count still running, then starts counting root, leaving out
  // what the globs exclude (exclude_rules.h; none: the whole tree). Throws
  // std::system_error when the thread cannot be started.
  void Start(const std::string& root, const std::vector<std::string>& excludes = {});
  // Asks a running count to stop and waits for its thread (it stops at its
  // next directory entry). Its result is dropped. Does nothing when no count
  // runs.
  void Cancel() noexcept;
  // True when the latest count has gone through the whole tree; *totals
  // then holds what it found. REQUIRES: totals not null.
  bool Result(TreeTotals* totals) const;

 private:
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_complete{false};
  TreeTotals m_totals;  // written by the thread before m_complete is set
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_BACKGROUND_COUNT_H_
