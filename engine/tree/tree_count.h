// CountTree: how many regular files a source tree holds and how many bytes,
// walked by DirWalker (the import's own walk: the same rules, the same
// entries), so that a front end can tell how far a running import has got.
// Sizes are the files' sizes now; the import may later meet other sizes.
//
// Thread-safety: any thread; stop may be set from another thread.
#ifndef BLOBLOADER_ENGINE_TREE_COUNT_H_
#define BLOBLOADER_ENGINE_TREE_COUNT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/names/exclude_rules.h"

namespace blobloader {

struct TreeTotals {
  std::int64_t files = 0;   // regular files (an import's file count)
  std::uint64_t bytes = 0;  // their sizes added up
};

// Walks root (native path bytes, not empty) and counts its regular files and
// their sizes into *totals (which it resets first). A file whose status
// cannot be read counts with 0 bytes; directories that cannot be listed add
// nothing. Returns true when the walk was complete, false when it ended early
// because stop became true (checked at every entry; *totals then holds what
// was counted). With exclude (may be null) the walk leaves out what the
// import with those rules leaves out. Throws only std::bad_alloc.
// REQUIRES: totals not null; exclude outlives the call.
bool CountTree(const std::string& root, const std::atomic<bool>& stop, TreeTotals* totals,
               const ExcludeRules* exclude = nullptr);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TREE_COUNT_H_
