#include "cli/cli_import.h"

#include <csignal>
#include <iostream>

#include "engine/names/messages.h"
#include "engine/import/result.h"
#include "scheduler/task_codes.h"
#include "frontend/log_text.h"

namespace blobloader {
namespace cli {

CCliImport::CCliImport(std::ostream* log, std::ostream* progress)
    : m_log(log ? new CLogWriter(*log) : nullptr),
      m_progress(progress ? new CProgressLine(*progress) : nullptr),
      m_session(CImportSession::Slots{
          [this](const std::string& text) { OnMessage(text); },
          [this](int status) { OnStatus(status); },
          [this]() { m_loop.Post([this]() { OnWakeup(); }); }}) {}

int CCliImport::Run(const ImportPaths& paths, const RunOptions& options) {
  m_loop.WatchSignals([this]() { OnSignal(); });
  // A closed stdout (a pager quit, "| head") fails the write instead.
  std::signal(SIGPIPE, SIG_IGN);

  WriteLog(options.mode == RunMode::kUpdate ? messages::kUpdateStartText
                                            : messages::kStartText);
  m_started = std::chrono::steady_clock::now();
  m_session.Go(paths, options);
  if (m_progress) {
    DrawProgress();
    m_loop.StartTicks([this]() {
      if (!m_finished) DrawProgress();
    });
  }
  m_loop.Run();

  if (m_progress) m_progress->Erase();
  if (m_log) m_log->Finish();
  return m_cancelled ? kExitCancelled : ExitStatusOfRun();
}

void CCliImport::WriteLog(const std::string& text) {
  if (!m_log || text.empty()) return;
  if (m_progress) m_progress->Erase();
  m_log->Write(text);
  if (m_log->Closed() && !m_logClosedTold) {
    m_logClosedTold = true;
    std::cerr << "blobloader-cli: the log's output was closed; the run went on" << std::endl;
  }
}

void CCliImport::OnMessage(const std::string& text) {
  m_lastMessage = text;
  WriteLog(text);
}

void CCliImport::OnStatus(int status) {
  const bool failed = status == kDatabaseFailed || status == kDatabaseBusy;
  const bool rejected = (status <= kInvalidImportPath && status >= kInvalidCombination) ||
                        status == kDatabaseRefused || status == kForeignDatabase;
  if (failed) m_failed = true;
  if (rejected) m_rejected = true;
  if (failed || rejected) {
    // Also with --quiet or the log sent elsewhere: the user learns why.
    std::string text = m_lastMessage;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    if (m_progress) m_progress->Erase();
    std::cerr << "blobloader-cli: " << text << std::endl;
  }
  WriteLog(StatusText(status));
  if (status == kTaskEnded) {
    m_finished = true;
    m_loop.Stop();
  }
}

void CCliImport::OnWakeup() {
  if (!m_finished) m_session.Pump();
}

void CCliImport::OnSignal() {
  if (m_finished) return;
  // Events the worker has already queued come first: when the run's end is
  // among them, the import is complete and is reported as such.
  m_session.Pump();
  if (m_finished) return;
  Cancel();
}

void CCliImport::Cancel() {
  m_finished = true;
  m_cancelled = true;
  if (m_progress) m_progress->Erase();
  m_session.Stop();
  WriteLog(messages::kCancelText);
  // The worker ends at its next interruption point. Signals that arrive
  // meanwhile stay with the signal set and are never handled: ignored.
  m_session.Shutdown();
  m_session.ReleaseJob();  // closes the database: the open batch is rolled back
  m_loop.Stop();
}

void CCliImport::DrawProgress() {
  const boost::shared_ptr<CBlobload>& job = m_session.CurrentJob();
  // Drawn only at the start of a line, so that a log text that has not
  // ended its line yet is not broken apart on a shared terminal.
  if (!job || (m_log && !m_log->AtLineStart())) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_started;
  m_progress->Draw(job->Progress(), elapsed.count());
}

int CCliImport::ExitStatusOfRun() const {
  if (m_failed) return kExitFailed;
  if (m_rejected) return kExitRejected;
  const boost::shared_ptr<CBlobload>& job = m_session.CurrentJob();
  if (!job) return kExitFailed;
  const RunReport& report = job->Report();
  if (report.filesSkipped + report.dirsSkipped > 0) return kExitIncomplete;
  return kExitStored;
}

}  // namespace cli
}  // namespace blobloader
