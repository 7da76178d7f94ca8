// CReadRun: one read-side operation (list, extract, verify) run by the
// command line. The operation runs on a worker thread; the main thread runs a
// CMainLoop that writes the operation's messages to the log stream, redraws
// the progress line on the terminal and turns the first SIGINT or SIGTERM
// into a cancel of the operation's CancelToken (a second one is ignored).
//
// Thread-safety: construct, Run and destroy on the main thread. Message,
// cancel() and progress() are for the operation, on its worker thread.
#ifndef BLOBLOADER_CLI_READ_RUN_H_
#define BLOBLOADER_CLI_READ_RUN_H_

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/log_writer.h"
#include "cli/main_loop.h"
#include "cli/progress_line.h"
#include "engine/archive/read_control.h"

namespace blobloader {
namespace cli {

// True when text is a non-negative decimal integer that fits *value (digits
// only: no sign, no blanks); then *value holds it.
bool ReadCount(const std::string& text, unsigned* value);

// A PATTERN operand of list and extract may not be empty (it would select
// nothing, or everything): true when one is. kEmptyPattern says so.
bool HasEmptyPattern(const std::vector<std::string>& patterns);
extern const char kEmptyPattern[];

class CReadRun {
 public:
  // log: where messages go, one line each (null: nowhere). progress: the
  // terminal for the progress line (null: none); unit names its count
  // ("rows", "files"). Both streams must outlive the object.
  CReadRun(std::ostream* log, std::ostream* progress, const char* unit);
  CReadRun(const CReadRun&) = delete;
  CReadRun& operator=(const CReadRun&) = delete;

  // Runs operation on a worker thread until it returns, handling signals and
  // the progress line meanwhile, then writes the messages it left. Returns
  // true when a signal asked for a cancel. Rethrows, on this thread, what the
  // operation threw. Throws boost::system::system_error when the signals
  // cannot be set up. REQUIRES: called once.
  bool Run(const std::function<void()>& operation);

  // Writes line (and a newline) to the log on the main thread, in the order
  // of the calls. Thread-safe.
  void Message(const std::string& line);
  const CancelToken& cancel() const { return m_cancel; }
  ReadProgress* progress() { return &m_counters; }

 private:
  void Write(const std::string& line);
  void DrawProgress();

  CMainLoop m_loop;  // declared first, destroyed last: the worker posts to it
  std::unique_ptr<CLogWriter> m_log;
  std::unique_ptr<CProgressLine> m_progress;
  const char* m_unit;
  CancelToken m_cancel;
  ReadProgress m_counters;
  bool m_signalled = false;
  std::chrono::steady_clock::time_point m_started;
};

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_READ_RUN_H_
