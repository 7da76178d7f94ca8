// CProgressLine: one line on a terminal that shows how far a running import
// (or list, extract, verify) has got (files or rows, bytes, rate, elapsed
// time), redrawn in place and erased before the log writes a line, so it
// never ends up in the log. The figures are FormatProgress's
// (frontend/progress_text.h).
//
// Thread-safety: one thread (the CLI's main thread).
#ifndef BLOBLOADER_CLI_PROGRESS_LINE_H_
#define BLOBLOADER_CLI_PROGRESS_LINE_H_

#include <ostream>
#include <string>

#include "engine/import/blobload.h"

namespace blobloader {
namespace cli {

class CProgressLine {
 public:
  // Draws on out (a terminal), which must outlive the object.
  explicit CProgressLine(std::ostream& out) : m_out(out) {}
  // Erases a line still shown. Never throws.
  ~CProgressLine();
  CProgressLine(const CProgressLine&) = delete;
  CProgressLine& operator=(const CProgressLine&) = delete;

  // Replaces the line shown (if any) by the current figures.
  void Draw(const ProgressSnapshot& progress, double elapsedSeconds,
            const char* unit = "files");
  // Removes the line and leaves the cursor at the start of the empty line.
  // Does nothing when no line is shown.
  void Erase();

 private:
  std::ostream& m_out;
  bool m_shown = false;
};

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_PROGRESS_LINE_H_
