#include "cli/read_run.h"

#include <exception>
#include <thread>

namespace blobloader {
namespace cli {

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
      failure = std::current_exception();
    }
    m_loop.Post([this]() { m_loop.Stop(); });
  });
  try {
    m_loop.Run();
  } catch (...) {
    m_cancel.Cancel();
    worker.join();
    throw;
  }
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
