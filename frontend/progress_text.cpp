#include "frontend/progress_text.h"

#include <boost/format.hpp>

namespace blobloader {

std::string FormatBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  if (unit == 0) return (boost::format("%.0f B") % bytes).str();
  return (boost::format("%.1f %s") % bytes % units[unit]).str();
}

std::string FormatProgress(const ProgressSnapshot& progress, double elapsedSeconds,
                           const char* unit) {
  const double bytes = static_cast<double>(progress.bytes);
  const double rate = elapsedSeconds > 0.0 ? bytes / elapsedSeconds : 0.0;
  return (boost::format("%d %s, %s, %s/s, %.1f s") % progress.files % unit % FormatBytes(bytes) %
          FormatBytes(rate) % elapsedSeconds)
      .str();
}

}  // namespace blobloader
