// Cancelling a run through Boost.Thread interruption: the run leaves at its
// next interruption point with no statistics, the connection stays open (and
// the file locked) until the job is destroyed, and then the database holds
// exactly the completed batches and passes SQLite's integrity check.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "engine/import/blobload.h"
#include "engine/import/run_options.h"
#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/many_files.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace {

// A one-shot flag that one thread raises and another waits for.
class Latch {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_raised = true;
    }
    m_changed.notify_all();
  }
  bool Wait(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_raised; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

// Runs the job's Import on its own thread, as the scheduler does.
boost::thread StartImport(const boost::shared_ptr<CBlobload>& job, const std::string& source,
                          const std::string& database) {
  return boost::thread([job, source, database] { job->Import(ImportPaths{source, database}); });
}

// Plain, tracked and indexed: the tracking rows and the index entries of a
// batch are written with it, so the committed batch has all of its own and
// the rolled-back one none.
TEST(ImportCancelTest, CancelAfterTheFirstBatchKeepsExactlyThatBatch) {
  testing::TempTree tree;
  testing::WriteManyFiles(tree.Path("src"), 12000, 6, 10);
  tree.MakeDir("db");
  for (const char* mode : {"import", "import --track", "import --index"}) {
    SCOPED_TRACE(mode);
    const bool track = std::string(mode) == "import --track";
    const bool index = std::string(mode) == "import --index";
    const std::string database = tree.Path("db/" + std::to_string(track) +
                                           std::to_string(index) + ".sqlite3");

    auto job = boost::make_shared<CBlobload>();
    RunOptions options;
    options.track = track;
    options.index = index;
    job->SetOptions(options);
    testing::EventRecorder recorder(*job);
    Latch reached, interrupted;
    // Holds the run inside the first progress event until the interruption
    // has been requested, so that it is seen at the batch's interruption point.
    job->SigStatus.connect([&](int code) {
      if (code <= 0) return;
      reached.Raise();
      interrupted.Wait(std::chrono::seconds(60));
    });

    boost::thread worker = StartImport(job, tree.Path("src"), database);
    ASSERT_TRUE(reached.Wait(std::chrono::seconds(60))) << "no progress event";
    worker.interrupt();
    interrupted.Raise();
    worker.join();

    EXPECT_EQ(std::vector<int>{5000}, recorder.Statuses());
    EXPECT_TRUE(recorder.Messages().empty()) << "a cancelled run raised statistics";
    {
      testing::DbReader locked(database);
      EXPECT_THROW(locked.RowCount(), std::runtime_error)
          << "the connection was closed before the job was destroyed";
    }
    job.reset();  // closes the connection: the open batch is rolled back

    testing::DbReader db(database);
    EXPECT_EQ(5000, db.RowCount());
    EXPECT_EQ(5000, db.Integer("SELECT max(rowid) FROM Resources"));
    EXPECT_EQ("ok", db.Text("PRAGMA integrity_check"));
    // integrity_check also holds every index to its table's rows.
    EXPECT_EQ(index ? 1 : 0, db.Integer("SELECT count(*) FROM sqlite_master "
                                        "WHERE name = 'ResourcesByName'"));
    if (track) {
      EXPECT_EQ(5000, db.Integer("SELECT count(*) FROM BlobloaderFiles"));
      EXPECT_EQ(5000, db.Integer("SELECT count(*) FROM BlobloaderFiles f JOIN Resources r "
                                 "ON r.rowid = f.ResourceRowid AND "
                                 "r.ResourceName = f.ResourceName"));
      EXPECT_EQ(5000, db.Integer("SELECT Value FROM BlobloaderInfo "
                                 "WHERE Key = 'ResourcesMaxRowid'"));
    }
  }
}

TEST(ImportCancelTest, CancelInsideAVeryLargeFileStopsWithinIt) {
  testing::TempTree tree;
  tree.MakeDir("db");
  const std::uint64_t size = 900000000;
  tree.WriteSparse("src/huge.bin", static_cast<off_t>(size));
  const std::string database = tree.Path("db/out.sqlite3");

  auto job = boost::make_shared<CBlobload>();
  testing::EventRecorder recorder(*job);
  boost::thread worker = StartImport(job, tree.Path("src"), database);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (job->Progress().bytes == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_GT(job->Progress().bytes, 0u) << "the file was never streamed";
  // While it is streamed, the file can be named from another thread.
  EXPECT_EQ(job->CurrentFile(), tree.Path("src/huge.bin"));
  worker.interrupt();
  worker.join();

  EXPECT_LT(job->Progress().bytes, size) << "the cancel waited for the whole file";
  EXPECT_TRUE(recorder.Events().empty()) << testing::Describe(recorder.Events());
  job.reset();
  testing::DbReader db(database);
  EXPECT_EQ(0, db.RowCount());
  EXPECT_EQ("ok", db.Text("PRAGMA integrity_check"));
}

}  // namespace
}  // namespace blobloader
