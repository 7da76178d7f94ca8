// CLogWriter: writes the texts of the log to a stream the way a terminal or a
// file wants them: every "\r\n" becomes "\n", everything else is written
// unchanged, and the stream is flushed after each text so that the log and
// the progress line on stderr keep their order.
//
// A "\r" at the very end of one text is held back until the next text shows
// whether a "\n" follows, so a "\r\n" split across two texts is converted too.
//
// A stream that fails (its pipe closed, its disk full) ends the log: nothing
// more is written to it (see Closed).
//
// Thread-safety: one thread (the CLI's main thread).
#ifndef BLOBLOADER_CLI_LOG_WRITER_H_
#define BLOBLOADER_CLI_LOG_WRITER_H_

#include <ostream>
#include <string>

namespace blobloader {
namespace cli {

class CLogWriter {
 public:
  // Writes to out, which must outlive the writer.
  explicit CLogWriter(std::ostream& out) : m_out(out) {}
  // Writes a "\r" still held back.
  ~CLogWriter();
  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

  // Appends one text of the log (converted) and flushes.
  void Write(const std::string& text);
  // Writes a "\r" still held back and flushes.
  void Finish();
  // True when nothing was written yet or the last text ended a line: a
  // progress line drawn now would not break a line of the log apart.
  bool AtLineStart() const { return m_atLineStart; }
  // True once a write or flush failed (a closed pipe, a full disk): the log
  // has ended, and Write and Finish write nothing more.
  bool Closed() const { return m_closed; }

 private:
  std::ostream& m_out;
  bool m_pendingCr = false;
  bool m_atLineStart = true;
  bool m_closed = false;
};

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_LOG_WRITER_H_
