// ProgressSnapshot: the live counters of a running operation as a progress
// display reads them, one type for the import, the update and the read side
// (list, extract, verify), so that both front ends draw them alike.
//
// Thread-safety: a plain value; whoever runs the operation fills it (see
// CBlobload::Progress and ReadProgress::Snapshot) and any thread may read
// its copy.
#ifndef BLOBLOADER_ENGINE_PROGRESS_SNAPSHOT_H_
#define BLOBLOADER_ENGINE_PROGRESS_SNAPSHOT_H_

#include <cstdint>

namespace blobloader {

struct ProgressSnapshot {
  // Files so far: regular files met by an import or update (RunReport's
  // filesMet), rows listed or written, or files compared by the read side.
  std::int64_t files = 0;
  std::uint64_t bytes = 0;         // bytes stored, listed, written or compared
  std::int64_t rowsCommitted = 0;  // an import's rows in the committed state; 0 otherwise
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_PROGRESS_SNAPSHOT_H_
