/*
 * Formats a snapshot's counters and the average byte rate since the start as one line.
 */
#include "frontend/progress_text.h"

#include <boost/format.hpp>

#include "frontend/number_text.h"

namespace blobloader {

std::string FormatProgress(const ProgressSnapshot& progress, double elapsedSeconds,
                           const char* unit) {
  const double bytes = static_cast<double>(progress.bytes);
  // Without the guard, zero elapsed time would divide to infinity or NaN.
  const double rate = elapsedSeconds > 0.0 ? bytes / elapsedSeconds : 0.0;
  return (boost::format("%d %s, %s, %s/s, %.1f s") % progress.files % unit % FormatBytes(bytes) %
          FormatBytes(rate) % elapsedSeconds)
      .str();
}

}  // namespace blobloader
