// Test doubles for the scheduler tests: a job with the same two events as the
// import job and a body the test chooses, and a harness that plays the owning
// thread (a UI queue with its work guard, the scheduler, recording slots and
// the pump).
//
// Thread-safety: FakeJob::Run runs on a worker thread; everything in
// UiHarness except the SigPosted counters is used on the test's thread only.
#ifndef BLOBLOADER_SCHEDULER_TESTS_FAKE_JOB_H_
#define BLOBLOADER_SCHEDULER_TESTS_FAKE_JOB_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include "scheduler/io_scheduler.h"

namespace blobloader {
namespace testing {

// Calls a function when destroyed. Put first in a class to learn when all of
// the class's other members are gone.
class OnDestroy {
 public:
  OnDestroy() = default;
  OnDestroy(const OnDestroy&) = delete;
  OnDestroy& operator=(const OnDestroy&) = delete;
  ~OnDestroy() {
    if (fn) fn();
  }
  std::function<void()> fn;
};

// A job: the two events of the import job, a body that raises them, and a
// result record (an int) that the scheduler keeps.
class FakeJob {
 public:
  typedef std::function<int(FakeJob&)> Body;

  explicit FakeJob(Body body) : m_body(std::move(body)) {}

  // The task's work: runs the body on the calling (worker) thread and
  // returns its value in a new record. Exceptions of the body pass through.
  boost::shared_ptr<int> Run() {
    boost::shared_ptr<int> result = boost::make_shared<int>(m_body(*this));
    m_lastResult = result;
    return result;
  }

  // Destroyed after every other member, the signals (and so the scheduler
  // pointers in their slots) included.
  OnDestroy destroyed;
  boost::signals2::signal<void(const std::string&)> SigMessage;
  boost::signals2::signal<void(int)> SigStatus;
  // The record that Run returned last; alive while someone keeps it.
  boost::weak_ptr<int> m_lastResult;

 private:
  Body m_body;
};

typedef TIOScheduler<FakeJob, boost::shared_ptr<int> > FakeScheduler;

// Waits until pred() holds, polling every millisecond, at most timeout.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The owning thread's side: a UI queue held open by a work guard, a scheduler
// posting to it, and slots that record each delivered event as "m:<text>" or
// "s:<code>" together with the thread it arrived on.
class UiHarness {
 public:
  typedef boost::asio::io_service IoService;

  explicit UiHarness(int threadCount = 1)
      : ui(new IoService()), work(new IoService::work(*ui)),
        scheduler(new FakeScheduler(threadCount, ui)) {
    scheduler->SigMessage.connect([this](const std::string& text) { Record("m:" + text); });
    scheduler->SigStatus.connect([this](int code) { Record("s:" + std::to_string(code)); });
    scheduler->SigPosted.connect([this]() { ++posted; });
  }

  // Ends every task still running (at its next interruption point) and
  // waits for the worker threads, so that no slot outlives the harness.
  ~UiHarness() {
    if (scheduler) {
      scheduler->Stop();
      scheduler->Shutdown();
    }
  }
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // Creates a job and wires and schedules it as the front ends do.
  boost::shared_ptr<FakeJob> Go(FakeJob::Body body) {
    boost::shared_ptr<FakeJob> job = boost::make_shared<FakeJob>(std::move(body));
    FakeScheduler::ScheduleJob(scheduler, *job, boost::bind(&FakeJob::Run, job));
    return job;
  }

  // Runs every ready handler of the UI queue; returns how many ran.
  std::size_t Pump() {
    std::size_t ran = 0;
    while (ui->poll_one() > 0) ++ran;
    return ran;
  }

  // Pumps until the last delivered event is `last` (or the timeout).
  bool PumpUntil(const std::string& last,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor([&]() {
      Pump();
      return !events.empty() && events.back() == last;
    }, timeout);
  }

  boost::shared_ptr<IoService> ui;
  boost::shared_ptr<IoService::work> work;
  boost::shared_ptr<FakeScheduler> scheduler;
  std::vector<std::string> events;
  std::vector<boost::thread::id> eventThreads;
  std::atomic<int> posted{0};

 private:
  void Record(const std::string& event) {
    events.push_back(event);
    eventThreads.push_back(boost::this_thread::get_id());
  }
};

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_SCHEDULER_TESTS_FAKE_JOB_H_
