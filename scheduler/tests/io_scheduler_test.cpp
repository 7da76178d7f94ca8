// TIOScheduler with fake jobs and a test-owned UI queue: thread count, task
// order, the end mark -1, stopping, the forwarding chain, failing tasks and a
// scheduler that is released on its own worker thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/exception.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "engine/import/result.h"
#include "testing/case_name.h"
#include "scheduler/tests/fake_job.h"

namespace blobloader {
namespace testing {
namespace {

using Events = std::vector<std::string>;

// Not an interruption point (see WaitInterruptibly).
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sets a flag when the scope is left, by return or by exception.
class LeftScope {
 public:
  explicit LeftScope(std::atomic<bool>& flag) : m_flag(flag) {}
  // Also runs while boost::thread_interrupted unwinds the body, which gives a test something to
  // wait for when the task ends without posting -1.
  ~LeftScope() { m_flag = true; }
  LeftScope(const LeftScope&) = delete;
  LeftScope& operator=(const LeftScope&) = delete;

 private:
  std::atomic<bool>& m_flag;
};

// Waits, at interruption points, until `release` is set.
void WaitInterruptibly(const std::atomic<bool>& release) {
  while (!release) {
    // Throws boost::thread_interrupted once Stop has been requested for this worker. The sleep
    // below does not notice such a request, so without this check only release could end the loop.
    boost::this_thread::interruption_point();
    SleepMs(1);
  }
}

struct ThreadCountCase {
  int requested;
  int expected;  // -1: the processor count
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints the parameter, so
// a failing case shows its requested count instead of raw bytes.
void PrintTo(const ThreadCountCase& c, std::ostream* os) { *os << c.requested; }


class ThreadCountTest : public ::testing::TestWithParam<ThreadCountCase> {};

// The clamped count is both reported and real: exactly that many tasks run
// at once, the next one waits for a free thread.
TEST_P(ThreadCountTest, ClampsAndRunsThatManyTasksAtOnce) {
  const int processors = static_cast<int>(boost::thread::hardware_concurrency());
  // The clamp's upper limit depends on the machine: with 8 processors a request of 1 << 20 must
  // give 8 threads, while requests of 0 and -3 give 1 everywhere.
  const int expected = GetParam().expected < 0 ? processors : GetParam().expected;
  UiHarness h(GetParam().requested);
  EXPECT_EQ(h.scheduler->ThreadCount(), expected);

  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  // Queues one task more than there are threads. With expected 1 that makes two tasks: started
  // stays at 1 until release is set and then reaches 2.
  for (int i = 0; i <= expected; ++i) {
    h.Go([&](FakeJob&) {
      ++started;
      WaitInterruptibly(release);
      return 0;
    });
  }
  ASSERT_TRUE(WaitFor([&]() { return started == expected; }));
  // The wait above returns as soon as the count is reached. This pause gives a surplus thread, if
  // there were one, time to start the extra task and push the count past expected.
  SleepMs(50);
  EXPECT_EQ(started, expected) << "more tasks ran at once than there are threads";
  release = true;
  EXPECT_TRUE(WaitFor([&]() { return started == expected + 1; }));
}

INSTANTIATE_TEST_SUITE_P(Counts, ThreadCountTest,
                         ::testing::Values(ThreadCountCase{0, 1}, ThreadCountCase{-3, 1},
                                           ThreadCountCase{1, 1},
                                           ThreadCountCase{1 << 20, -1}));

TEST(IoSchedulerTest, TasksRunOneAfterAnotherInSchedulingOrder) {
  UiHarness h;
  // Guards log, which the worker thread appends to and the test thread reads at the end.
  boost::mutex logMutex;
  Events log;
  auto note = [&](const std::string& entry) {
    boost::lock_guard<boost::mutex> lock(logMutex);
    log.push_back(entry);
  };
  for (int i = 0; i < 3; ++i) {
    h.Go([&, i](FakeJob& job) {
      note(std::to_string(i) + "+");
      // Keeps each task running for a while, so that an overlapping task would put its "+" entry
      // before this one's "-".
      SleepMs(20);
      job.SigMessage(std::to_string(i));
      note(std::to_string(i) + "-");
      return i;
    });
  }
  // Each of the three tasks forwards one text and one end mark, which makes 6. SigPosted is raised
  // after the post, so at 6 every handler is queued and a single Pump delivers them all. The last
  // "-" entry is noted before the last end mark, so log is complete too.
  ASSERT_TRUE(WaitFor([&]() { return h.posted == 6; }));
  h.Pump();
  EXPECT_EQ(h.events, (Events{"m:0", "s:-1", "m:1", "s:-1", "m:2", "s:-1"}));
  boost::lock_guard<boost::mutex> lock(logMutex);
  EXPECT_EQ(log, (Events{"0+", "0-", "1+", "1-", "2+", "2-"}));
}

// -1 comes after every event of the task, a rejected-looking task included;
// an empty text is delivered like any other; the record is kept until the
// scheduler goes.
TEST(IoSchedulerTest, EndMarkFollowsEveryEventOfTheTask) {
  UiHarness h;
  boost::shared_ptr<FakeJob> job = h.Go([](FakeJob& j) {
    j.SigMessage("first");
    j.SigStatus(5);
    j.SigMessage("");
    j.SigStatus(0);
    j.SigMessage("Invalid Import path.");
    j.SigStatus(kInvalidImportPath);
    return 0;
  });
  ASSERT_TRUE(h.PumpUntil("s:-1"));
  EXPECT_EQ(h.events,
            (Events{"m:first", "s:5", "m:", "s:0", "m:Invalid Import path.", "s:-2", "s:-1"}));
  EXPECT_EQ(h.posted, 7);
  for (const boost::thread::id& id : h.eventThreads) EXPECT_EQ(id, boost::this_thread::get_id());

  // Watches the record without keeping it alive. Execute stores the record in m_results before it
  // posts -1, so once that mark has been delivered the scheduler must be holding it.
  boost::weak_ptr<int> record = job->m_lastResult;
  ASSERT_FALSE(record.expired()) << "the finished task's record was not kept";
  h.scheduler->Shutdown();  // the worker has let go of its copy of the task
  job.reset();              // the job's slots held the scheduler
  // Drops the last reference on this thread, after Shutdown has joined the worker. The harness's
  // destructor tests the pointer for null and then skips its own Stop and Shutdown.
  h.scheduler.reset();
  EXPECT_TRUE(record.expired()) << "the record outlived the scheduler";
}

TEST(IoSchedulerTest, StopWhileIdleShowsNothingAndInterruptsTheNextTask) {
  UiHarness h;
  // The idle worker waits inside the io_service, which is not a Boost interruption point, so the
  // request stays pending on the thread until a task reaches one.
  h.scheduler->Stop();
  SleepMs(20);
  EXPECT_EQ(h.Pump(), 0u);
  EXPECT_EQ(h.posted, 0);
  EXPECT_EQ(h.scheduler->ThreadCount(), 1);

  std::atomic<bool> left{false};
  std::atomic<bool> passed{false};
  h.Go([&](FakeJob& job) {
    LeftScope guard(left);
    job.SigMessage("before");
    // The pending request fires here. Execute rethrows thread_interrupted, so it leaves run() and
    // ends the harness's only worker; neither "after" nor -1 is posted.
    boost::this_thread::interruption_point();
    passed = true;
    job.SigMessage("after");
    return 1;
  });
  ASSERT_TRUE(WaitFor([&]() { return left.load(); }));
  std::atomic<bool> laterRan{false};
  // This task is queued with no worker left to run it; it stays in the queue until the harness
  // shuts the scheduler down.
  h.Go([&](FakeJob&) {
    laterRan = true;
    return 2;
  });
  // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
  // surviving worker time to run the second task.
  SleepMs(100);
  h.Pump();
  EXPECT_FALSE(passed) << "the pending interruption did not fire in the next task";
  EXPECT_EQ(h.events, (Events{"m:before"}));
  EXPECT_FALSE(laterRan) << "the interrupted worker thread went on";
}

// Two tasks, then Stop while the first runs: the first ends at its next
// interruption point with no -1 and no record, the second never runs.
TEST(IoSchedulerTest, StopDuringARunQueuesNoEndMarkAndDropsTheQueuedTask) {
  UiHarness h;
  std::atomic<bool> left{false};
  std::atomic<bool> release{false};
  boost::shared_ptr<FakeJob> first = h.Go([&](FakeJob& job) {
    LeftScope guard(left);
    job.SigMessage("running");
    WaitInterruptibly(release);
    job.SigMessage("not interrupted");
    return 1;
  });
  std::atomic<bool> secondRan{false};
  h.Go([&](FakeJob& job) {
    secondRan = true;
    job.SigMessage("second");
    return 2;
  });
  // Delivery of "running" proves that the first task is under way, so the Stop below hits a
  // running task and not an idle worker, which the test above covers.
  ASSERT_TRUE(h.PumpUntil("m:running"));
  h.scheduler->Stop();
  ASSERT_TRUE(WaitFor([&]() { return left.load(); }));
  SleepMs(100);
  h.Pump();
  EXPECT_EQ(h.events, (Events{"m:running"}));
  EXPECT_FALSE(secondRan);
  // The one post is "running": the interruption skips the rest of the body as well as the end mark
  // in Execute, and the second task never gets a thread.
  EXPECT_EQ(h.posted, 1);
  release = true;  // unused by then; keeps the body finite if Stop failed
  h.scheduler->Shutdown();
  // Run sets m_lastResult only after the body has returned, so an interrupted body leaves the weak
  // pointer empty, which counts as expired.
  EXPECT_TRUE(first->m_lastResult.expired()) << "an interrupted task stored a record";
}

TEST(IoSchedulerTest, EventsWaitForThePollAndSigPostedFiresOnTheForwardingThread) {
  UiHarness h;
  boost::mutex idsMutex;
  std::vector<boost::thread::id> postedOn;
  // Joins the harness's own counting slot on the same signal; both run for each post.
  h.scheduler->SigPosted.connect([&]() {
    boost::lock_guard<boost::mutex> lock(idsMutex);
    postedOn.push_back(boost::this_thread::get_id());
  });
  boost::thread::id forwarder;
  // A thread that is neither the test's nor a worker, so the recorded ids can tell the forwarding
  // thread apart from both.
  boost::thread thread([&]() {
    forwarder = boost::this_thread::get_id();
    h.scheduler->ForwardMessage("hello");
    h.scheduler->ForwardStatus(42);
  });
  // The join orders the thread's write to forwarder before the comparison below and guarantees
  // that both posts are in the UI queue.
  thread.join();
  {
    boost::lock_guard<boost::mutex> lock(idsMutex);
    EXPECT_EQ(postedOn, (std::vector<boost::thread::id>{forwarder, forwarder}));
  }
  EXPECT_TRUE(h.events.empty()) << "a slot ran before the queue was polled";
  EXPECT_EQ(h.Pump(), 2u);
  EXPECT_EQ(h.events, (Events{"m:hello", "s:42"}));
  for (const boost::thread::id& id : h.eventThreads) EXPECT_EQ(id, boost::this_thread::get_id());
}

TEST(IoSchedulerTest, ABurstIsDeliveredInOnePassInOrder) {
  const int pairs = 5000;
  UiHarness h;
  h.Go([&](FakeJob& job) {
    for (int i = 1; i <= pairs; ++i) {
      job.SigMessage(std::to_string(i));
      job.SigStatus(i);
    }
    return pairs;
  });
  // Two events per pair plus the end mark: 2 * 5000 + 1 = 10001. Waiting for all of them before
  // the first Pump makes the whole burst fall into one pass.
  ASSERT_TRUE(WaitFor([&]() { return h.posted == 2 * pairs + 1; }));
  EXPECT_EQ(h.Pump(), static_cast<std::size_t>(2 * pairs + 1));
  Events expected;
  for (int i = 1; i <= pairs; ++i) {
    expected.push_back("m:" + std::to_string(i));
    expected.push_back("s:" + std::to_string(i));
  }
  expected.push_back("s:-1");
  EXPECT_EQ(h.events, expected);
}

// One way for a task to fail, together with the text that the report must contain.
struct FailureCase {
  const char* name;
  std::function<void(FakeJob&)> fail;  // raises "before" and then fails
  std::string inText;                  // part of the failure text
};

// Names the case in test output.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


class FailingTaskTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingTaskTest, ReportsTheFailureThenMinusFiveAndMinusOneAndGoesOn) {
  const FailureCase failure = GetParam();
  UiHarness h;
  // The job keeps its own copy of the case, so the body does not depend on a local of the test.
  boost::shared_ptr<FakeJob> failing = h.Go([failure](FakeJob& job) {
    failure.fail(job);
    return 1;
  });
  // With a single worker thread, this task can run only if that thread survived the failure before
  // it.
  boost::shared_ptr<FakeJob> next = h.Go([](FakeJob& job) {
    job.SigMessage("next");
    return 2;
  });
  // Waits for a number of events instead of using PumpUntil, because "s:-1" comes twice and the
  // first one could end the wait early. The six are "before", the failure text, -5, -1, "next" and
  // -1.
  ASSERT_TRUE(WaitFor([&]() {
    h.Pump();
    return h.events.size() >= 6;
  })) << "the worker thread did not run the next task";
  ASSERT_EQ(h.events.size(), 6u);
  EXPECT_EQ(h.events[0], "m:before");
  // Searching backwards from position 0 can match only at the start, so this checks that the event
  // is a text.
  EXPECT_EQ(h.events[1].rfind("m:", 0), 0u);
  EXPECT_NE(h.events[1].find(failure.inText), std::string::npos) << h.events[1];
  EXPECT_EQ((Events(h.events.begin() + 2, h.events.end())),
            (Events{"s:-5", "s:-1", "m:next", "s:-1"}));
  // The body threw before Run could create a record, whereas the next task's record is held by the
  // scheduler.
  EXPECT_TRUE(failing->m_lastResult.expired());
  EXPECT_FALSE(next->m_lastResult.expired());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingTaskTest,
    ::testing::Values(
        FailureCase{"RuntimeError",
                    [](FakeJob& job) {
                      job.SigMessage("before");
                      throw std::runtime_error("disk on fire");
                    },
                    "disk on fire"},
        FailureCase{"BadAlloc",
                    [](FakeJob& job) {
                      job.SigMessage("before");
                      throw std::bad_alloc();
                    },
                    "bad_alloc"},
        FailureCase{"FilesystemError",
                    [](FakeJob& job) {
                      job.SigMessage("before");
                      // Boost builds what() from the message, the path and the error's text, so
                      // finding the path shows that the report carries the whole text.
                      throw boost::filesystem::filesystem_error(
                          "cannot list", boost::filesystem::path("/gone"),
                          boost::system::errc::make_error_code(
                              boost::system::errc::no_such_file_or_directory));
                    },
                    "/gone"},
        FailureCase{"PathThatBreaksTheLogLine",
                    [](FakeJob& job) {
                      job.SigMessage("before");
                      // The path holds a line break and a lone 0xE9 byte, which is not valid
                      // UTF-8. The report must show them as the visible escapes \n and \xE9, so
                      // that the path cannot begin a log line of its own.
                      throw boost::filesystem::filesystem_error(
                          "cannot list", boost::filesystem::path("/gone\nStarting import.. caf\xe9"),
                          boost::system::errc::make_error_code(
                              boost::system::errc::filename_too_long));
                    },
                    "/gone\\nStarting import.. caf\\xE9"},
        FailureCase{"ThrowingSlot",
                    [](FakeJob& job) {
                      const std::string what = "slot failed";
                      // ScheduleJob connected the forwarding slot earlier and slots run in
                      // connection order, so "before" is forwarded first and then this slot's
                      // exception leaves SigMessage into the body. The failure report calls
                      // ForwardMessage directly and does not reach this slot again.
                      job.SigMessage.connect(
                          [what](const std::string&) { throw std::logic_error(what); });
                      job.SigMessage("before");
                    },
                    "slot failed"},
        FailureCase{"NotAnException",
                    [](FakeJob& job) {
                      job.SigMessage("before");
                      // An int is not a std::exception, so it lands in Execute's catch-all, which
                      // reports the fixed text "unknown exception".
                      throw 42;
                    },
                    ""}),
    CaseName());

class SelfReleaseTest : public ::testing::TestWithParam<bool> {};

// The running task holds the last reference to its job, and the job's slots
// the last references to the scheduler: the scheduler's destructor then runs
// on its own worker thread, once the task ends normally or by interruption.
TEST_P(SelfReleaseTest, SchedulerReleasedOnItsOwnWorkerThread) {
  const bool interrupted = GetParam();
  UiHarness h;
  std::atomic<bool> release{false};
  boost::shared_ptr<FakeJob> job = h.Go([&](FakeJob& j) {
    j.SigMessage("running");
    // No interruption point until the test has let go of everything.
    while (!release) boost::this_thread::yield();
    // A Stop made during the loop above takes effect here, after the test has dropped its
    // references. Otherwise the body returns and Execute still stores the record and posts -1
    // before the task is released.
    if (interrupted) boost::this_thread::interruption_point();
    return 1;
  });
  std::atomic<bool> destroyed{false};
  boost::thread::id destroyedOn;
  job->destroyed.fn = [&]() {
    // Written before the atomic flag is set, so the test may read the id once it has seen the
    // flag.
    destroyedOn = boost::this_thread::get_id();
    destroyed = true;
  };
  ASSERT_TRUE(h.PumpUntil("m:running"));
  // Must come before the harness's pointer is reset; the request then stays pending while the body
  // spins without an interruption point.
  if (interrupted) h.scheduler->Stop();
  boost::weak_ptr<FakeScheduler> scheduler = h.scheduler;
  // In the Return case the worker still posts -1, and that handler holds a bare pointer to a
  // scheduler about to be destroyed; polling the queue later would call through it.
  h.scheduler.reset();  // the UI queue is not pumped again from here on
  job.reset();
  // Both pointers of the test are gone, so what keeps the scheduler alive is the job's slots, and
  // the job is kept by the running task.
  ASSERT_FALSE(scheduler.expired());
  release = true;
  ASSERT_TRUE(WaitFor([&]() { return destroyed.load(); }));
  // The hook sits in the job's first member, which is destroyed last, so the slots and the
  // scheduler they held are already gone when the flag is seen.
  EXPECT_TRUE(scheduler.expired());
  EXPECT_NE(destroyedOn, boost::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(EndedBy, SelfReleaseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Interruption" : "Return";
                         });

TEST(IoSchedulerTest, WithoutAUiQueueForwardedEventsAreDropped) {
  boost::shared_ptr<FakeScheduler> scheduler(new FakeScheduler(1, nullptr));
  std::atomic<int> posted{0};
  int delivered = 0;
  scheduler->SigPosted.connect([&]() { ++posted; });
  scheduler->SigMessage.connect([&](const std::string&) { ++delivered; });
  scheduler->SigStatus.connect([&](int) { ++delivered; });
  // Without a UI queue both calls return before they raise SigPosted, so the posted counter must
  // stay at 0 as well.
  scheduler->ForwardMessage("dropped");
  scheduler->ForwardStatus(3);

  std::atomic<bool> ran{false};
  boost::shared_ptr<FakeJob> job = boost::make_shared<FakeJob>([&](FakeJob& j) {
    j.SigMessage("dropped too");
    j.SigStatus(4);
    ran = true;
    return 4;
  });
  FakeScheduler::ScheduleJob(scheduler, *job, boost::bind(&FakeJob::Run, job));
  // The flag is set after the body's two events, so both have gone through the forwarding slots by
  // then.
  ASSERT_TRUE(WaitFor([&]() { return ran.load(); }));
  // Joins the worker, so Execute has also passed the point where it would forward the end mark
  // before the counters are checked.
  scheduler->Shutdown();
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
