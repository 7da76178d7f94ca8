// The figures of a running import as both front ends show them (the CLI's
// progress line, the dialog's status text): files met, bytes stored, the byte
// rate and the elapsed time, with byte counts in binary units
// (frontend/number_text.h).
//
// Thread-safety: plain functions; any thread.
#ifndef BLOBLOADER_FRONTEND_PROGRESS_TEXT_H_
#define BLOBLOADER_FRONTEND_PROGRESS_TEXT_H_

#include <string>

#include "engine/base/progress_snapshot.h"
#include "frontend/number_text.h"

namespace blobloader {

// "12345 files, 98.8 MiB, 45.1 MiB/s, 2.2 s": the snapshot's counters (the
// count followed by unit: "files" for an import, "rows" for a read), the byte
// rate over the elapsed time (0 when no time has passed) and the time.
std::string FormatProgress(const ProgressSnapshot& progress, double elapsedSeconds,
                           const char* unit = "files");

}  // namespace blobloader

#endif  // BLOBLOADER_FRONTEND_PROGRESS_TEXT_H_
