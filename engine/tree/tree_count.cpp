#include "engine/tree/tree_count.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/tree/dir_walker.h"

namespace blobloader {

bool CountTree(const std::string& root, const std::atomic<bool>& stop, TreeTotals* totals,
               const ExcludeRules* exclude) {
  *totals = TreeTotals();
  DirWalker walker(root, exclude);
  // Declared after the walker, so its directory reference goes first.
  WalkEntry entry;
  while (!stop.load(std::memory_order_relaxed)) {
    if (!walker.Next(&entry)) return true;
    if (entry.kind != WalkEntry::kFile) continue;
    ++totals->files;
    struct stat st;
    // The walk follows links to decide what is a regular file; so does this.
    if (::fstatat(entry.dir->fd(), entry.name(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
      totals->bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return false;
}

}  // namespace blobloader
