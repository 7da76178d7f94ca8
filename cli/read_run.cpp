/*
 * Runs an operation on a worker thread while the calling thread serves the event loop. The worker
 * reaches the log only through posted handlers, so log and progress line are touched by one thread
 * and need no lock. The worker's last post stops the loop, and Run joins the thread before it
 * tidies the output and passes on a failure.
 */
#include "cli/read_run.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

namespace blobloader {
namespace cli {

const char kEmptyPattern[] = "a PATTERN may not be empty";

bool ReadCount(const std::string& text, unsigned* value) {
  // Ten digits cannot overflow the unsigned long long sum. Where unsigned has 32 bits, 4294967296
  // gets through here and is refused by the range check below.
  if (text.empty() || text.size() > 10) return false;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > std::numeric_limits<unsigned>::max()) return false;
  *value = static_cast<unsigned>(n);
  return true;
}

bool HasEmptyPattern(const std::vector<std::string>& patterns) {
  return std::find(patterns.begin(), patterns.end(), std::string()) != patterns.end();
}

CReadRun::CReadRun(std::ostream* log, std::ostream* progress, const char* unit)
    : m_log(log ? new CLogWriter(*log) : nullptr),
      m_progress(progress ? new CProgressLine(*progress) : nullptr),
      m_unit(unit) {}

bool CReadRun::Run(const std::function<void()>& operation) {
  m_loop.WatchSignals([this]() {
    m_signalled = true;
    m_cancel.Cancel();
  });
  m_started = std::chrono::steady_clock::now();
  if (m_progress) m_loop.StartTicks([this]() { DrawProgress(); });

  std::exception_ptr failure;
  // The last thing the worker posts: every message it posted runs before.
  std::thread worker([&]() {
    try {
      operation();
    } catch (...) {
      // An exception that left the thread's function would end the process, so it is kept for Run
      // to rethrow.
      failure = std::current_exception();
    }
    m_loop.Post([this]() { m_loop.Stop(); });
  });
  try {
    m_loop.Run();
  } catch (...) {
    // The cancel asks the operation to end early, so join need not wait for all its work. Leaving
    // without the join would destroy a joinable thread, which terminates the process.
    m_cancel.Cancel();
    worker.join();
    throw;
  }
  // Only after the join may failure be read, as the worker writes it.
  worker.join();
  if (m_progress) m_progress->Erase();
  if (m_log) m_log->Finish();
  if (failure) std::rethrow_exception(failure);
  return m_signalled;
}

void CReadRun::Message(const std::string& line) {
  m_loop.Post([this, line]() { Write(line); });
}

void CReadRun::Write(const std::string& line) {
  if (!m_log) return;
  if (m_progress) m_progress->Erase();
  m_log->Write(line + "\n");
}

void CReadRun::DrawProgress() {
  if (m_log && !m_log->AtLineStart()) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_started;
  m_progress->Draw(m_counters.Snapshot(), elapsed.count(), m_unit);
}

}  // namespace cli
}  // namespace blobloader
