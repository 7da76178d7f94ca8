// What a run did (RunReport, filled by the run and read once it is over) and
// its live counters (ProgressSnapshot, engine/base/progress_snapshot.h,
// readable while it runs).
//
// Thread-safety: plain values; see CBlobload for who fills and reads them.
#ifndef BLOBLOADER_ENGINE_RUN_REPORT_H_
#define BLOBLOADER_ENGINE_RUN_REPORT_H_

#include <cstdint>

#include "engine/base/progress_snapshot.h"

namespace blobloader {

// What a finished run did, beyond its file count. Filled by the run.
struct RunReport {
  int filesMet = 0;          // regular files met by the walk (the file count)
  int filesStored = 0;       // files that got a row
  int filesSkipped = 0;      // regular files that got no row (named in the log)
  int dirsSkipped = 0;       // directories that could not be listed
  std::uint64_t bytesStored = 0;
  bool completed = false;    // the run reached its statistics
  // An update's changes (all 0 for an import).
  int added = 0;      // rows of files that had none
  int replaced = 0;   // rows whose contents were rewritten
  int removed = 0;    // rows deleted: the file is gone, excluded or gets no row
  int unchanged = 0;  // files whose row already held them
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RUN_REPORT_H_
