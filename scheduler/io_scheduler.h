// TIOScheduler: runs tasks one after another on worker threads and carries
// their events, and the end of each task, to the thread that owns a UI queue.
//
// A task is a callable without arguments returning Result. The worker queue is
// a Boost.Asio io_service run by a Boost.Thread thread_group; the UI queue is an
// io_service that the owner polls on its own thread (see import_session.h).
//
// Thread-safety: construct, Schedule and Stop on the owning (UI) thread.
// ForwardMessage and ForwardStatus may be called on any thread. SigMessage and
// SigStatus are raised on the thread that polls the UI queue; SigPosted on the
// forwarding thread. The destructor may run on any thread, one of the
// scheduler's own worker threads included.
#ifndef BLOBLOADER_SCHEDULER_IO_SCHEDULER_H_
#define BLOBLOADER_SCHEDULER_IO_SCHEDULER_H_

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "scheduler/task_codes.h"

namespace blobloader {

// Text of the event that reports a task ended by an unexpected exception;
// what (the exception's text) is escaped as a log name (log_names.h).
std::string TaskFailedText(const std::string& what);

template <typename Task, typename Result>
class TIOScheduler : private boost::noncopyable {
 public:
  typedef boost::asio::io_service IoService;

  // Starts min(max(threadCount, 1), processors) worker threads waiting for
  // tasks. uiService is the queue that forwarded events are posted to; it may
  // be null, in which case forwarded events are dropped.
  // Throws boost::thread_resource_error when a thread cannot be created.
  TIOScheduler(int threadCount, boost::shared_ptr<IoService> uiService)
      : m_threadCount(threadCount), m_uiService(std::move(uiService)) {
    Start();
  }

  // Stops the worker queue and joins the worker threads; a running task is
  // finished first. When the destructor runs on one of the scheduler's own
  // threads, that thread is detached instead of joined. Never throws.
  ~TIOScheduler() {
    m_work.reset();
    if (m_ioService) m_ioService->stop();
    m_ioService.reset();
    DetachOrJoinThreads();
  }

  // Queues task on the worker queue and returns at once. Tasks run in
  // scheduling order; with one thread, never overlapping.
  template <typename T>
  void Schedule(T task) {
    if (!m_ioService) return;
    TIOScheduler* self = this;
    m_ioService->post([self, task]() mutable { self->Execute(std::move(task)); });
  }

  // Wires a job to scheduler and runs it: connects job's SigMessage and
  // SigStatus to the scheduler's ForwardMessage and ForwardStatus, then
  // queues task (which normally holds job) as Schedule does. The connections
  // hold the scheduler, so that it lives as long as the job's slots can be
  // raised. REQUIRES: scheduler not null.
  template <typename T>
  static void ScheduleJob(const boost::shared_ptr<TIOScheduler>& scheduler, Task& job, T task) {
    job.SigMessage.connect(
        boost::bind(&TIOScheduler::ForwardMessage, scheduler, boost::placeholders::_1));
    job.SigStatus.connect(
        boost::bind(&TIOScheduler::ForwardStatus, scheduler, boost::placeholders::_1));
    scheduler->Schedule(std::move(task));
  }

  // Posts the text to the UI queue, then raises SigPosted on this thread.
  void ForwardMessage(const std::string& text) {
    if (!m_uiService) return;
    TIOScheduler* self = this;
    // One copy of the text, moved along with the handler from then on.
    m_uiService->post([self, copy = text]() { self->SigMessage(copy); });
    SigPosted();
  }

  // Posts the code to the UI queue, then raises SigPosted on this thread.
  void ForwardStatus(int status) {
    if (!m_uiService) return;
    TIOScheduler* self = this;
    m_uiService->post([self, status]() { self->SigStatus(status); });
    SigPosted();
  }

  // Asks every worker thread to stop at its running task's next interruption
  // point. Does not wait and does not remove queued tasks; an interrupted
  // thread ends and is not replaced. A request made while no task runs fires
  // in the next task this thread runs.
  void Stop() {
    try {
      m_threads.interrupt_all();
    } catch (const boost::thread_interrupted&) {
    }
  }

  // Stops the worker queue (queued tasks will not run) and waits until every
  // worker thread other than the calling one has ended; a running task is
  // finished first, so call Stop before to make that prompt. Used when the
  // owner goes away and must know that no task is left running.
  // Then releases the worker queue with the tasks that will never run: each
  // holds its job, whose slots hold this scheduler, so kept they would keep
  // both alive for good. Later Schedule calls drop their task.
  // REQUIRES: the caller holds a reference to the scheduler (a released task
  // may drop the last of the others).
  void Shutdown() {
    if (m_ioService) m_ioService->stop();
    DetachOrJoinThreads();
    m_work.reset();
    m_ioService.reset();
  }

  // The number of worker threads that were started.
  int ThreadCount() const { return m_threadCount; }

 private:
  void Start() {
    const int processors = static_cast<int>(boost::thread::hardware_concurrency());
    if (processors > 0 && processors < m_threadCount) m_threadCount = processors;
    if (m_threadCount < 1) m_threadCount = 1;
    m_ioService.reset(new IoService());
    m_work.reset(new IoService::work(*m_ioService));
    for (int i = 0; i < m_threadCount; ++i) {
      boost::shared_ptr<IoService> queue = m_ioService;
      boost::thread* thread = new boost::thread([queue]() { queue->run(); });
      m_threads.add_thread(thread);
      m_threadHandles.push_back(thread);
    }
  }

  // Runs one task on a worker thread. thread_interrupted passes through and
  // ends the worker thread: nothing is stored and no -1 is posted. Any other
  // exception is reported as a text event and kTaskFailed, then -1.
  template <typename T>
  void Execute(T task) {
    Result result;
    try {
      result = task();
    } catch (const boost::thread_interrupted&) {
      throw;
    } catch (const std::exception& e) {
      ReportFailure(e.what());
      return;
    } catch (...) {
      ReportFailure("unknown exception");
      return;
    }
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_results.push_back(result);
    if (m_uiService) ForwardStatus(kTaskEnded);
  }

  void ReportFailure(const std::string& what) noexcept {
    try {
      ForwardMessage(TaskFailedText(what));
      ForwardStatus(kTaskFailed);
      boost::lock_guard<boost::mutex> lock(m_mutex);
      if (m_uiService) ForwardStatus(kTaskEnded);
    } catch (...) {
      // Nothing more can be reported; the worker thread keeps running.
    }
  }

  // Joins every worker thread except the calling one, which is detached (a
  // thread cannot join itself). Idempotent.
  void DetachOrJoinThreads() noexcept {
    const boost::thread::id self = boost::this_thread::get_id();
    for (boost::thread*& thread : m_threadHandles) {
      if (thread == nullptr) continue;
      if (thread->get_id() == self) {
        m_threads.remove_thread(thread);
        thread->detach();
        delete thread;
        thread = nullptr;
      }
    }
    try {
      m_threads.join_all();
    } catch (...) {
    }
  }

  // Members in this order: the destructor's work relies on it (the result
  // list and the signals go before the UI queue, the threads before the
  // worker queue).
  int m_threadCount;
  boost::shared_ptr<IoService> m_ioService;
  boost::shared_ptr<IoService::work> m_work;
  boost::thread_group m_threads;
  boost::shared_ptr<IoService> m_uiService;

 public:
  boost::signals2::signal<void(const std::string&)> SigMessage;
  boost::signals2::signal<void(int)> SigStatus;
  boost::signals2::signal<void()> SigPosted;

 private:
  boost::mutex m_mutex;
  std::vector<Result> m_results;
  // The group's threads, to tell the calling thread apart when the
  // scheduler is released on one of them. Owned by m_threads.
  std::vector<boost::thread*> m_threadHandles;
};

}  // namespace blobloader

#endif  // BLOBLOADER_SCHEDULER_IO_SCHEDULER_H_
