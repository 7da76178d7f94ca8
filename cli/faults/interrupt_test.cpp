// Runs that end early, over a tree of 20,000 files built once per process:
// - SIGINT at random moments, 20+ times (some SIGTERM, some SIGINT twice):
//   exit status 130 (or 0 when the run had already finished), a sound file
//   holding whole batches of 5000 only, no journal or other file next to it;
// - kill -9 at 30 random moments: the file that is left opens, passes
//   integrity_check and holds whole batches of 5000 once its next opener has
//   rolled the batch being written back (its journal is on disk);
// - kill -9 at several moments, then a new run on the same path: the new run
//   replaces the killed run's file and completes.
// The delays are drawn from a seeded generator; the seed is printed and can
// be fixed with BLOBLOADER_FAULT_SEED to repeat a failure.
// Apart from cli/tests/cli_cancel_test.cpp, which signals each run at one
// chosen moment and checks its log line by line: this suite covers the
// moments nobody chose, many times over, and runs that are killed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/db_reader.h"
#include "testing/many_files.h"

namespace blobloader {
namespace faults {
namespace {

constexpr int kFiles = 20000;

// The shared tree: files of 0 to 1999 bytes, 100 per directory.
struct BigTree {
  TempTree tree;
  std::string source = tree.Path("src");
  long long bytes = static_cast<long long>(testing::WriteManyFiles(source, kFiles, 0, 1999).bytes);
  double fullRunSeconds = 0;  // one uninterrupted run, measured once
};

BigTree& Tree() {
  static BigTree tree;
  return tree;
}

// Checks a complete run of the whole tree into database.
void ExpectCompleteRun(const CliOutcome& run, const std::string& database) {
  SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);
  EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
  EXPECT_TRUE(HasStatistics(run.out));
  long long rows = -1;
  ASSERT_TRUE(SoundDatabase(database, &rows));
  EXPECT_EQ(kFiles, rows);
  EXPECT_EQ(Tree().bytes, testing::DbReader(database).TryBytes());
}

class InterruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BigTree& tree = Tree();
    if (tree.fullRunSeconds > 0) return;
    TempTree scratch;
    const std::string database = scratch.Path("full.sqlite3");
    const CliOutcome run = RunCliChild(tree.source, database);
    ExpectCompleteRun(run, database);
    tree.fullRunSeconds = run.seconds;
    std::printf("an uninterrupted run of %d files takes %.3f s\n", kFiles, run.seconds);
  }
};

TEST_F(InterruptTest, SigintAtRandomMomentsKeepsWholeBatches) {
  BigTree& tree = Tree();
  std::mt19937 random(FaultSeed());
  // Mostly within the run; some right at the start, some near its end. The
  // span starts from the measured run and shrinks whenever a run turns out to
  // have finished before its signal (the measurement may have been taken
  // while the machine was busier than it is now).
  double span = tree.fullRunSeconds * 1.1;
  TempTree scratch;
  scratch.MakeDir("db");
  const std::string dbDir = scratch.Path("db");

  int cancelled = 0, finished = 0, midRun = 0, lateCancels = 0;
  for (int attempt = 0; cancelled < 24 && attempt < 60; ++attempt) {
    const double delay =
        attempt == 0 ? 0.0 : std::uniform_real_distribution<double>(0.0, span)(random);
    const std::string name = "run" + std::to_string(attempt) + ".sqlite3";
    const std::string database = dbDir + "/" + name;
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", signal after " +
                 std::to_string(delay) + " s");
    CliProcess process(tree.source, database);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    // Mostly one SIGINT; also SIGTERM, and a user pressing Ctrl-C twice.
    const int how = attempt % 6;
    const int sig = how == 4 ? SIGTERM : SIGINT;
    process.Signal(sig);
    if (how == 5) process.Signal(SIGINT);
    const CliOutcome& run = process.Wait(std::chrono::seconds(60));
    SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);

    ASSERT_FALSE(run.timedOut) << "the run did not end after SIGINT";
    if (run.exited && run.status == 0) {
      // The signal came after the run had finished its work.
      ++finished;
      span = std::min(span, delay * 1.1);
      ExpectCompleteRun(run, database);
    } else if (HasStatistics(run.out)) {
      // The signal came after the run's end (its statistics): before the
      // scheduler's " Complete " the CLI reports a cancel (130), after it
      // the process may die by the signal while it exits. The file must
      // hold every row either way.
      ++lateCancels;
      span = std::min(span, delay * 1.1);
      EXPECT_TRUE((run.exited && run.status == 130) || (!run.exited && run.signal == sig))
          << run.Describe();
      long long rows = -1;
      EXPECT_TRUE(SoundDatabase(database, &rows));
      EXPECT_EQ(kFiles, rows) << "statistics printed, rows missing";
    } else {
      // Dying by the signal itself is only right before the CLI set up its
      // handling, i.e. before it wrote anything.
      const bool early = !run.exited && run.signal == sig;
      ASSERT_TRUE((run.exited && run.status == 130) || early) << run.Describe();
      ++cancelled;
      if (early) {
        EXPECT_EQ(std::string(), run.out) << "killed by the signal after it had started";
      } else {
        EXPECT_TRUE(Contains(run.out, "Import process cancelled by user "));
        EXPECT_FALSE(HasStatistics(run.out)) << "statistics for a cancelled run";
      }
      if (::access(database.c_str(), F_OK) == 0) {
        long long rows = -1;
        EXPECT_TRUE(HoldsWholeBatches(database, &rows)) << "after a cancel";
        if (rows > 0) ++midRun;
      }
    }
    EXPECT_EQ(std::vector<std::string>(), OtherFilesIn(dbDir, {name}))
        << "files left next to the database";
    ::unlink(database.c_str());
    if (HasFailure()) break;
  }
  std::printf("%d cancelled (%d with committed batches), %d had finished, %d signalled "
              "after the statistics\n", cancelled, midRun, finished, lateCancels);
  EXPECT_GE(cancelled, 20);
}

TEST_F(InterruptTest, KillMinus9AtRandomMomentsLeavesWholeBatches) {
  BigTree& tree = Tree();
  std::mt19937 random(FaultSeed() + 2);
  TempTree scratch;
  scratch.MakeDir("db");
  const std::string database = scratch.Path("db/killed.sqlite3");
  int withRows = 0;
  for (int attempt = 0; attempt < 30; ++attempt) {
    const double delay =
        std::uniform_real_distribution<double>(0.0, tree.fullRunSeconds)(random);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", kill -9 after " +
                 std::to_string(delay) + " s");
    {
      CliProcess process(tree.source, database);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      process.Signal(SIGKILL);
      process.Wait();
    }
    if (::access(database.c_str(), F_OK) != 0) continue;  // killed before the file was made
    // The next opener that may write rolls the open batch back.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                                nullptr);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(SQLITE_OK, rc) << message;
    // Killed before its table was committed: the rollback leaves the empty
    // file SQLite's open made (an empty database, which the next run
    // replaces).
    struct stat st;
    ASSERT_EQ(0, ::stat(database.c_str(), &st));
    if (st.st_size == 0) {
      ::unlink(database.c_str());
      continue;
    }
    long long rows = -1;
    EXPECT_TRUE(HoldsWholeBatches(database, &rows));
    if (rows > 0) ++withRows;
    ::unlink(database.c_str());
    ::unlink((database + "-journal").c_str());
    if (HasFailure()) break;
  }
  std::printf("%d of 30 kills left committed batches\n", withRows);
}

TEST_F(InterruptTest, RunAfterKillMinus9ReplacesTheFile) {
  BigTree& tree = Tree();
  TempTree scratch;
  scratch.MakeDir("db");
  const std::string database = scratch.Path("db/killed.sqlite3");
  const double fractions[] = {0.05, 0.3, 0.6, 0.9};
  for (double fraction : fractions) {
    SCOPED_TRACE("kill -9 after " + std::to_string(fraction) + " of a run");
    {
      CliProcess process(tree.source, database);
      std::this_thread::sleep_for(std::chrono::duration<double>(tree.fullRunSeconds * fraction));
      process.Signal(SIGKILL);
      process.Wait();
    }
    const CliOutcome run = RunCliChild(tree.source, database);
    ExpectCompleteRun(run, database);
    EXPECT_EQ(std::vector<std::string>(), OtherFilesIn(scratch.Path("db"), {"killed.sqlite3"}));
  }
}

}  // namespace
}  // namespace faults
}  // namespace blobloader
