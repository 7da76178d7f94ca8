// CImportSession: the front end's half of the event delivery, with no user
// interface in it. It owns the UI queue with its work guard, the scheduler
// and the latest job; it starts imports ("go"), drains the UI queue on the
// owning thread (the pump), and takes the chain down ("stop").
//
// The front end supplies three things: where log texts go (appendLog), where
// code events go (onStatus) and a wake-up (wakeup) that makes the owning
// thread call Pump() soon. appendLog and onStatus run only inside Pump(), on
// the owning thread. wakeup runs on the worker thread and must be cheap and
// thread-safe (post an event, write to a pipe).
//
// Thread-safety: every member function must be called on the owning thread.
#ifndef BLOBLOADER_SCHEDULER_IMPORT_SESSION_H_
#define BLOBLOADER_SCHEDULER_IMPORT_SESSION_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "engine/import/blobload.h"
#include "scheduler/io_scheduler.h"

namespace blobloader {

typedef TIOScheduler<CBlobload, boost::shared_ptr<CBlobloadResult> > CImportScheduler;

class CWakeup;

class CImportSession {
 public:
  struct Slots {
    std::function<void(const std::string&)> appendLog;
    std::function<void(int)> onStatus;
    std::function<void()> wakeup;
  };

  explicit CImportSession(Slots slots);
  // Shutdown(), then releases the scheduler, the UI queue and the job (whose
  // destructor closes a connection that a cancelled run left open).
  ~CImportSession();
  CImportSession(const CImportSession&) = delete;
  CImportSession& operator=(const CImportSession&) = delete;

  // "go": creates the UI queue and the scheduler if there are none, creates a
  // new job (replacing the latest) with options, connects its events to the
  // scheduler's forwarding slots and schedules its import (its update when
  // options.mode says so). Returns at once with the job. Does not write the
  // start text; the front end does.
  boost::shared_ptr<CBlobload> Go(const ImportPaths& paths,
                                  const RunOptions& options = RunOptions());

  // Runs every handler that is ready in the current UI queue, including those
  // posted while it runs. Returns how many ran; 0 when there is no queue.
  // Throws boost::system::system_error if polling fails.
  std::size_t Pump();

  // "stop": asks the running import to end at its next interruption point,
  // then gives up the scheduler and the UI queue at once, so that no further
  // event of that run reaches the slots. Does not wait and does not write the
  // cancel text; the front end does.
  void Stop();

  // Stops as Stop() does when a scheduler is set, then waits until every
  // worker thread that this session started has ended, and disables the
  // wake-up: afterwards no slot of the front end is called again. The latest
  // job is kept (call ReleaseJob to close its database).
  void Shutdown();

  // Lets go of the latest job; when no task holds it any more, its
  // destructor runs here and closes a connection a cancelled run left open.
  void ReleaseJob();

  // True when there is a latest job and no task holds it any more: its run
  // has returned, or a Stop has taken effect (the worker has left the job's
  // code and let go of its task). ReleaseJob then closes its database on
  // this thread at once: the committed batches stay, the open one is rolled
  // back, and other programs can open the file.
  bool HasJobEnded() const;

  // True between Go and the -1 of the latest job (or Stop/Shutdown).
  bool IsRunning() const { return m_running; }
  const boost::shared_ptr<CBlobload>& CurrentJob() const { return m_import; }

 private:
  void CreateScheduler();
  void OnStatus(int status);

  Slots m_slots;
  boost::shared_ptr<CWakeup> m_wakeup;
  boost::shared_ptr<CBlobload> m_import;
  boost::shared_ptr<boost::asio::io_service> m_uiService;
  boost::shared_ptr<boost::asio::io_service::work> m_uiWork;
  boost::shared_ptr<CImportScheduler> m_scheduler;
  // Every scheduler this session created, to wait for their threads.
  std::vector<boost::weak_ptr<CImportScheduler> > m_allSchedulers;
  int m_pendingTasks = 0;
  bool m_running = false;
};

}  // namespace blobloader

#endif  // BLOBLOADER_SCHEDULER_IMPORT_SESSION_H_
