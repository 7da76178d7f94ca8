// ReadWorker: runs one read-side operation (extract, verify, a count of the
// rows) on a thread of its own, with a cancel request and live counters the
// window polls for its progress area. When the operation returns, the thread
// is joined and `done` runs on the GUI thread.
//
// Thread-safety: GUI thread only; the work function runs on the worker
// thread and must reach the GUI only through what it captured (it is done
// before `done` runs). Destroying the object cancels and joins: a `done`
// that has not run yet never runs.
#ifndef BLOBLOADER_UI_READ_WORKER_H_
#define BLOBLOADER_UI_READ_WORKER_H_

#include <functional>
#include <memory>
#include <thread>

#include <QObject>

#include "engine/archive/read_control.h"

namespace blobloader {

class ReadWorker : public QObject {
  Q_OBJECT

 public:
  using Work = std::function<void(const CancelToken& cancel, ReadProgress* progress)>;

  explicit ReadWorker(QObject* parent = nullptr);
  // Cancels a running operation and waits for its thread; never throws.
  ~ReadWorker() override;

  // Starts work on a new thread with fresh counters; done runs on the GUI
  // thread once work has returned. work must not throw. REQUIRES: !Running().
  void Start(Work work, std::function<void()> done);
  // Asks the running operation to stop; idempotent, inert when idle.
  void Cancel();
  bool Running() const { return m_thread.joinable(); }
  // The counters of the running (or last) operation.
  ProgressSnapshot Progress() const { return m_progress->Snapshot(); }

 private:
  // On the GUI thread after work returned: joins and runs done.
  void Finish(const std::function<void()>& done);

  std::unique_ptr<CancelToken> m_cancel;
  std::unique_ptr<ReadProgress> m_progress;
  std::thread m_thread;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_READ_WORKER_H_
