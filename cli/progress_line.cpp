#include "cli/progress_line.h"

#include <boost/format.hpp>

namespace blobloader {
namespace cli {

namespace {

// Carriage return, then "erase to end of line" (ANSI/VT100).
const char kClearLine[] = "\r\x1b[K";

std::string Bytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  if (unit == 0) return (boost::format("%.0f B") % bytes).str();
  return (boost::format("%.1f %s") % bytes % units[unit]).str();
}

}  // namespace

std::string FormatProgress(const ProgressSnapshot& progress, double elapsedSeconds,
                           const char* unit) {
  const double bytes = static_cast<double>(progress.bytes);
  const double rate = elapsedSeconds > 0.0 ? bytes / elapsedSeconds : 0.0;
  return (boost::format("%d %s, %s, %s/s, %.1f s") % progress.files % unit % Bytes(bytes) %
          Bytes(rate) % elapsedSeconds)
      .str();
}

CProgressLine::~CProgressLine() {
  try {
    Erase();
  } catch (...) {
    // Nothing sensible to do about a failing terminal at exit.
  }
}

void CProgressLine::Draw(const ProgressSnapshot& progress, double elapsedSeconds,
                         const char* unit) {
  m_out << kClearLine << FormatProgress(progress, elapsedSeconds, unit);
  m_out.flush();
  m_shown = true;
}

void CProgressLine::Erase() {
  if (!m_shown) return;
  m_out << kClearLine;
  m_out.flush();
  m_shown = false;
}

}  // namespace cli
}  // namespace blobloader
