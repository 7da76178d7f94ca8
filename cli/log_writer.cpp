/*
 * Converts each text into a local buffer and hands it to the stream in one piece; m_pendingCr
 * carries a trailing "\r" from one Write to the next, and Finish, which the destructor also runs,
 * lets it out.
 */
#include "cli/log_writer.h"

namespace blobloader {
namespace cli {

CLogWriter::~CLogWriter() {
  try {
    Finish();
  } catch (...) {
    // A failing stream at exit has nowhere to report to.
  }
}

void CLogWriter::Write(const std::string& text) {
  if (text.empty() || m_closed) return;
  std::string out;
  out.reserve(text.size() + 1);
  std::string::size_type i = 0;
  if (m_pendingCr) {
    m_pendingCr = false;
    if (text[0] == '\n') {
      out += '\n';
      i = 1;
    } else {
      out += '\r';
    }
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 == text.size()) {
        m_pendingCr = true;
        break;
      }
      if (text[i + 1] == '\n') continue;  // the '\n' is written next
    }
    out += c;
  }
  // A text that is just "\r" leaves out empty, so the line state stays as it was.
  if (!out.empty()) m_atLineStart = out.back() == '\n';
  m_out << out;
  m_out.flush();
  if (!m_out) m_closed = true;
}

void CLogWriter::Finish() {
  if (m_closed) return;
  if (m_pendingCr) {
    m_pendingCr = false;
    m_out << '\r';
    m_atLineStart = false;
  }
  m_out.flush();
  if (!m_out) m_closed = true;
}

}  // namespace cli
}  // namespace blobloader
