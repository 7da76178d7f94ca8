/*
 * Runs one tree count on a worker thread and hands its totals over through an atomic flag, set
 * only after a full walk, so that Result reads them without a lock.
 */
#include "ui/background_count.h"

namespace blobloader {

CBackgroundCount::~CBackgroundCount() { Cancel(); }

void CBackgroundCount::Start(const std::string& root, const std::vector<std::string>& excludes) {
  // Joins the old thread first: assigning over a joinable std::thread would end the program.
  Cancel();
  m_stop.store(false);
  m_complete.store(false);
  m_thread = std::thread([this, root, excludes]() {
    TreeTotals totals;
    try {
      const ExcludeRules rules(excludes);
      if (!CountTree(root, m_stop, &totals, &rules)) return;
    } catch (const std::bad_alloc&) {
      return;  // no percentage then; the import goes on
    }
    m_totals = totals;
    m_complete.store(true, std::memory_order_release);
  });
}

void CBackgroundCount::Cancel() noexcept {
  if (!m_thread.joinable()) return;
  m_stop.store(true);
  m_thread.join();
  m_complete.store(false);
}

bool CBackgroundCount::Result(TreeTotals* totals) const {
  if (!m_complete.load(std::memory_order_acquire)) return false;
  *totals = m_totals;
  return true;
}

}  // namespace blobloader
