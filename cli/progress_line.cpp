#include "cli/progress_line.h"

#include "frontend/progress_text.h"

namespace blobloader {
namespace cli {

namespace {

// Carriage return, then "erase to end of line" (ANSI/VT100).
const char kClearLine[] = "\r\x1b[K";

}  // namespace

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
