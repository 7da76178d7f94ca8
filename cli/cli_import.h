// CCliImport: one import run by the command-line front end. Its main thread
// runs a CMainLoop that waits for three things: the session's wake-up
// (posted from the worker thread; it runs the session's pump), a SIGINT or
// SIGTERM (a cancel), and a tick that redraws the progress line.
// The import itself, its events and their order are CImportSession's.
//
// Thread-safety: construct and Run on one thread (the main thread); the only
// thing the worker thread calls is the wake-up, which only posts.
#ifndef BLOBLOADER_CLI_CLI_IMPORT_H_
#define BLOBLOADER_CLI_CLI_IMPORT_H_

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "cli/log_writer.h"
#include "cli/main_loop.h"
#include "cli/progress_line.h"
#include "engine/import/blobload.h"
#include "scheduler/import_session.h"

namespace blobloader {
namespace cli {

// Exit statuses of blobloader-cli.
enum ExitStatus : int {
  kExitStored = 0,       // every regular file got its row
  kExitFailed = 1,       // the run failed (-5) or the database is busy (-7)
  kExitRejected = 2,     // a path or the database was refused (-2, -3, -4, -6, -8), or
                         // a usage error
  kExitIncomplete = 3,   // completed, but some files or directories got no row
  kExitCancelled = 130,  // SIGINT or SIGTERM
};

class CCliImport {
 public:
  // log: where the log texts go (null: nowhere, --quiet). progress: the
  // terminal for the progress line (null: no progress line). Both must
  // outlive the object.
  CCliImport(std::ostream* log, std::ostream* progress);
  CCliImport(const CCliImport&) = delete;
  CCliImport& operator=(const CCliImport&) = delete;

  // Writes the start text, runs the import of paths (the update, when
  // options.mode says so) to its end (-1) or to a cancel by SIGINT/SIGTERM,
  // and returns the exit status. A second signal
  // during a cancel is ignored. Throws boost::system::system_error when the
  // signals cannot be set up or the UI queue cannot be polled.
  // REQUIRES: called once.
  // A rejected path or a refused or failed database is also written to
  // stderr ("blobloader-cli: TEXT"), whatever the log does. SIGPIPE is
  // ignored from then on: a closed log ends the log, not the run.
  int Run(const ImportPaths& paths, const RunOptions& options = RunOptions());

 private:
  // Writes one log text (unless quiet), erasing the progress line first.
  // The first time the log's stream fails, says so on stderr; the run goes on.
  void WriteLog(const std::string& text);
  // The session's text slot: notes the text (a failure's text comes just
  // before its code) and writes it.
  void OnMessage(const std::string& text);
  // The session's code slot: writes the code's text, notes rejections and
  // failures, and ends the main loop at -1.
  void OnStatus(int status);
  // Posted by the wake-up: runs the session's pump unless the run is over.
  void OnWakeup();
  // SIGINT or SIGTERM: cancels a run that has not ended yet.
  void OnSignal();
  // Redraws the progress line from the job's counters. REQUIRES: m_progress.
  void DrawProgress();
  // The cancel: Stop, the cancel text, Shutdown (waits for the worker),
  // ReleaseJob (closes the database), then ends the main loop.
  void Cancel();
  // The exit status of a run that reached its -1.
  int ExitStatusOfRun() const;

  // Declared first, destroyed last: the session's wake-up posts to it.
  CMainLoop m_loop;
  std::unique_ptr<CLogWriter> m_log;
  std::unique_ptr<CProgressLine> m_progress;
  std::chrono::steady_clock::time_point m_started;
  bool m_finished = false;
  bool m_cancelled = false;
  bool m_rejected = false;
  bool m_failed = false;
  bool m_logClosedTold = false;
  std::string m_lastMessage;  // the latest text of the run
  // Declared last, destroyed first: its destructor waits for the worker.
  CImportSession m_session;
};

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_CLI_IMPORT_H_
