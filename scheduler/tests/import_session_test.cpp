// CImportSession with real import jobs: delivery through the pump, "stop",
// a new "go" after "stop" (the old scheduler goes on its own worker thread)
// and Shutdown. Rows are checked through SQLite.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "testing/db_reader.h"
#include "testing/many_files.h"
#include "testing/temp_tree.h"
#include "scheduler/import_session.h"
#include "scheduler/tests/fake_job.h"

namespace blobloader {
namespace testing {
namespace {

using Events = std::vector<std::string>;

const Events kRejectedSource{"m:Invalid Import path.", "s:-2", "s:-1"};

// The owning thread's side of a session: records every delivered event and
// whether it arrived inside Pump() on this thread; counts wake-ups. The
// optional hook runs inside the wake-up, on the worker thread.
class SessionHarness {
 public:
  SessionHarness()
      : session(CImportSession::Slots{
            [this](const std::string& text) { Record("m:" + text); },
            [this](int code) { Record("s:" + std::to_string(code)); },
            [this]() {
              ++wakeups;
              if (hook) hook();
            }}) {}

  std::size_t Pump() {
    inPump = true;
    const std::size_t ran = session.Pump();
    inPump = false;
    return ran;
  }

  bool PumpUntil(const std::string& last) {
    return WaitFor([&]() {
      Pump();
      return !events.empty() && events.back() == last;
    });
  }

  // Makes the worker wait inside its first wake-up (not an interruption
  // point) until ReleaseWorker. Call before the first Go.
  void HoldWorkerAtFirstWakeup() {
    hook = [this]() {
      if (++m_wakeupsSeen != 1) return;
      m_held = true;
      while (!m_release) std::this_thread::yield();
    };
  }
  // Waits until the worker is held there; true when it is.
  bool WaitForHeldWorker() { return WaitFor([this]() { return m_held.load(); }); }
  void ReleaseWorker() { m_release = true; }

  std::function<void()> hook;  // set before the first Go
  std::atomic<int> wakeups{0};
  Events events;
  int strayCalls = 0;  // slot calls outside Pump() or off this thread
  bool inPump = false;
  const boost::thread::id owner = boost::this_thread::get_id();
  CImportSession session;  // last: destroyed first, while the rest is alive

 private:
  std::atomic<int> m_wakeupsSeen{0};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_release{false};

  void Record(const std::string& event) {
    if (!inPump || boost::this_thread::get_id() != owner) ++strayCalls;
    events.push_back(event);
  }
};

ImportPaths MissingSource(const TempTree& tree) {
  return ImportPaths{tree.Path("no such dir"), tree.Path("out.sqlite3")};
}

TEST(ImportSessionTest, RejectedJobDeliversTextThenCodeThenEndMarkInsidePump) {
  TempTree tree;
  SessionHarness h;
  h.session.Go(MissingSource(tree));
  EXPECT_TRUE(h.session.IsRunning());
  ASSERT_TRUE(h.PumpUntil("s:-1"));
  EXPECT_EQ(h.events, kRejectedSource);
  EXPECT_EQ(h.strayCalls, 0);
  EXPECT_EQ(h.wakeups, 3);
  EXPECT_FALSE(h.session.IsRunning());
}

// Two "go" in a row: the second job's events only after the first one's -1;
// the rows in the file are the first run's.
TEST(ImportSessionTest, SecondGoIsDeliveredAfterTheFirstJobsEndMark) {
  TempTree tree;
  for (int i = 0; i < 3; ++i) tree.WriteFile("src/f" + std::to_string(i), std::string(10, 'x'));
  const std::string db = tree.Path("out.sqlite3");
  SessionHarness h;
  h.session.Go(ImportPaths{tree.Path("src"), db});
  h.session.Go(MissingSource(tree));
  ASSERT_TRUE(WaitFor([&]() {
    h.Pump();
    return std::count(h.events.begin(), h.events.end(), "s:-1") == 2;
  }));
  ASSERT_GE(h.events.size(), 5u);
  const auto firstEnd = std::find(h.events.begin(), h.events.end(), "s:-1");
  EXPECT_EQ(*(firstEnd - 1), "s:3") << "the first run's total comes right before its -1";
  EXPECT_EQ(Events(firstEnd + 1, h.events.end()), kRejectedSource);
  EXPECT_EQ(h.strayCalls, 0);
  EXPECT_FALSE(h.session.IsRunning());
  EXPECT_EQ(DbReader(db).TryRowCount(), 3);
}

TEST(ImportSessionTest, StopWritesNothingAndDropsQueuedEvents) {
  TempTree tree;
  SessionHarness h;
  h.session.Go(MissingSource(tree));
  ASSERT_TRUE(WaitFor([&]() { return h.wakeups == 3; }));  // all three queued
  h.session.Stop();
  EXPECT_FALSE(h.session.IsRunning());
  EXPECT_EQ(h.Pump(), 0u);
  EXPECT_TRUE(h.events.empty());

  h.session.Go(MissingSource(tree));  // a fresh queue and scheduler
  ASSERT_TRUE(h.PumpUntil("s:-1"));
  EXPECT_EQ(h.events, kRejectedSource);
}

// "stop" and a new "go" while the old task still runs: the old task holds the
// last reference to the old job, whose slots hold the old scheduler, so that
// scheduler's destructor runs on its own worker thread. The wake-up is held
// on the old worker until the new "go" has been made.
TEST(ImportSessionTest, NewGoAfterStopReleasesTheOldSchedulerOnItsWorker) {
  TempTree tree;
  SessionHarness h;
  h.HoldWorkerAtFirstWakeup();
  h.session.Go(MissingSource(tree));
  ASSERT_TRUE(h.WaitForHeldWorker());
  boost::weak_ptr<CBlobload> oldJob = h.session.CurrentJob();
  h.session.Stop();
  h.session.Go(MissingSource(tree));
  ASSERT_FALSE(oldJob.expired()) << "the old task should still hold its job";
  h.ReleaseWorker();
  ASSERT_TRUE(WaitFor([&]() { return oldJob.expired(); }));
  ASSERT_TRUE(h.PumpUntil("s:-1"));
  EXPECT_EQ(h.events, kRejectedSource) << "only the new job's events are shown";
  EXPECT_EQ(h.strayCalls, 0);
}

// Shutdown returns only when the worker has ended; afterwards no slot and no
// wake-up is called, and the job's database closes cleanly.
TEST(ImportSessionTest, ShutdownWaitsForTheWorkerAndSilencesEverything) {
  TempTree tree;
  WriteManyFiles(tree.Path("src"), 300, 4096, 4096);
  const std::string db = tree.Path("out.sqlite3");
  SessionHarness h;
  h.session.Go(ImportPaths{tree.Path("src"), db});
  h.session.Shutdown();
  EXPECT_FALSE(h.session.IsRunning());
  const int wakeups = h.wakeups;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(h.wakeups, wakeups) << "a worker still runs after Shutdown";
  EXPECT_EQ(h.Pump(), 0u);
  EXPECT_TRUE(h.events.empty());

  boost::weak_ptr<CBlobload> job = h.session.CurrentJob();
  h.session.ReleaseJob();
  EXPECT_TRUE(job.expired()) << "something still holds the job after Shutdown";
  // Interrupted, the run's only batch is rolled back (or the file not even
  // created yet); a run that got to its end first stored all 300.
  const DbReader reader(db);
  const std::int64_t rows = reader.TryRowCount();
  EXPECT_TRUE(rows == -1 || rows == 0 || rows == 300) << rows;
  if (rows >= 0) {
    EXPECT_EQ(reader.Integrity(), "ok");
  }
}

// After "stop" the job ends without waiting on this thread: once the worker
// has left it, releasing it closes the database at once (the committed
// batches stay, the open one is rolled back), with no Shutdown.
TEST(ImportSessionTest, AStoppedJobEndsAndReleasingItFreesTheDatabase) {
  TempTree tree;
  for (int i = 0; i < 6000; ++i) {
    tree.WriteFile("src/d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x");
  }
  const std::string db = tree.Path("out.sqlite3");
  SessionHarness h;
  // The first wake-up comes with the first batch's " 5000 ": the worker is
  // held there until "stop" has been made, and is interrupted right after.
  h.HoldWorkerAtFirstWakeup();
  h.session.Go(ImportPaths{tree.Path("src"), db});
  EXPECT_FALSE(h.session.HasJobEnded()) << "the task holds its job while it runs";
  ASSERT_TRUE(h.WaitForHeldWorker());
  h.session.Stop();
  EXPECT_FALSE(h.session.HasJobEnded()) << "the worker is still inside the job";
  h.ReleaseWorker();
  ASSERT_TRUE(WaitFor([&]() { return h.session.HasJobEnded(); }));
  EXPECT_EQ(DbReader(db).TryRowCount(), -1) << "the job's connection holds the file";
  boost::weak_ptr<CBlobload> job = h.session.CurrentJob();
  h.session.ReleaseJob();
  EXPECT_TRUE(job.expired());
  const DbReader reader(db);
  EXPECT_EQ(reader.TryRowCount(), 5000);
  EXPECT_EQ(reader.Integrity(), "ok");
  EXPECT_FALSE(h.session.HasJobEnded()) << "no job is left";
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
