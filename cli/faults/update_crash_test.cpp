// Updates that end early. One tree of 20,000 files is imported (tracked)
// once, then changed a lot (a third of the files rewritten, a sixth removed,
// a sixth added), so that bringing the database up to date takes a while.
// Each attempt starts from a copy of the tracked database and ends the update
// at a random moment:
// - kill -9: the next opener rolls the update back; the file passes
//   integrity_check and holds a consistent state: the rows before the update
//   or those after it, never a mixture, no name twice, the tracking table
//   describes the rows. A second update then completes: its rows equal a
//   fresh import.
// - SIGINT: exit status 130 (0 when the update had finished), the cancel
//   text, the rows before the update (or after it, when the commit came
//   first), no journal next to the file; again a second update completes
//   the job.
// The delays are drawn from a seeded generator; the seed is printed and can
// be fixed with BLOBLOADER_FAULT_SEED to repeat a failure.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/db_reader.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace faults {
namespace {

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 200;

// The shared state: the tree, its contents before and after the changes, the
// tracked database of the tree before, and a fresh import of the tree after.
struct ChangedTree {
  TempTree tree;
  std::string source = tree.Path("src");
  std::string before = tree.Path("before.sqlite3");
  std::string after = tree.Path("after.sqlite3");
  std::map<std::string, std::string> oldContents;  // stored name -> bytes
  std::map<std::string, std::string> newContents;
  double updateSeconds = 0;  // one uninterrupted update, measured once

  ChangedTree() {
    std::mt19937 random(4242);
    auto file = [&](int d, int f) {
      return "src/dir" + std::to_string(d) + "/file" + std::to_string(f);
    };
    for (int d = 0; d < kDirs; ++d) {
      for (int f = 0; f < kFilesPerDir; ++f) {
        const std::string bytes = PatternBytes(random() % 2000, random());
        tree.WriteFile(file(d, f), bytes);
        oldContents[StoredName(tree.Path(file(d, f)))] = bytes;
      }
    }
    // Old enough for the quick check to trust the status of the unchanged ones.
    timespec old;
    ::clock_gettime(CLOCK_REALTIME, &old);
    old.tv_sec -= 3600;
    for (int d = 0; d < kDirs; ++d) {
      for (int f = 0; f < kFilesPerDir; ++f) tree.SetMtime(file(d, f), old);
    }
    const CliOutcome imported = RunCliChild(source, before, Options({"import", "--track"}));
    if (!imported.exited || imported.status != 0) {
      throw std::runtime_error("the tracked import failed: " + imported.Describe() + imported.out);
    }
    newContents = oldContents;
    for (int d = 0; d < kDirs; ++d) {
      for (int f = 0; f < kFilesPerDir; ++f) {
        const std::string name = StoredName(tree.Path(file(d, f)));
        switch (f % 6) {
          case 0:
          case 1: {
            const std::string bytes = PatternBytes(random() % 2000, random());
            tree.WriteFile(file(d, f), bytes);
            newContents[name] = bytes;
            break;
          }
          case 2:
            tree.Remove(file(d, f));
            newContents.erase(name);
            break;
          default:
            break;
        }
      }
      for (int f = kFilesPerDir; f < kFilesPerDir + kFilesPerDir / 6; ++f) {
        const std::string bytes = PatternBytes(random() % 2000, random());
        tree.WriteFile(file(d, f), bytes);
        newContents[StoredName(tree.Path(file(d, f)))] = bytes;
      }
    }
    const CliOutcome fresh = RunCliChild(source, after, Options({"import"}));
    if (!fresh.exited || fresh.status != 0) {
      throw std::runtime_error("the fresh import failed: " + fresh.Describe() + fresh.out);
    }
  }

  static CliChildOptions Options(std::vector<std::string> args) {
    CliChildOptions options;
    options.extraArgs = std::move(args);
    return options;
  }
};

ChangedTree& Shared() {
  static ChangedTree tree;
  return tree;
}

// Copies the file at from to to, byte for byte.
void CopyFile(const std::string& from, const std::string& to) {
  const std::string bytes = testing::ReadWholeFile(from);
  if (bytes.empty()) throw std::runtime_error("cannot read " + from);
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    throw std::runtime_error("cannot write " + to);
  }
}

// Opens and closes the database read-write, as the next run does: an
// unfinished batch of a killed run is rolled back here. Returns SQLite's
// message, or "" when that worked.
std::string OpenAsTheNextRun(const std::string& database) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
  sqlite3_close(db);
  return message;
}

// A state an update may leave at a batch boundary: sound, every row the old
// or the new version of its file, no name twice, the tracking table in step.
::testing::AssertionResult ConsistentState(const std::string& database) {
  const ChangedTree& shared = Shared();
  const ::testing::AssertionResult sound = SoundDatabase(database);
  if (!sound) return sound;
  testing::DbReader db(database);
  std::map<std::string, int> seen;
  for (const testing::StoredRow& row : db.Rows()) {
    if (++seen[row.name] > 1) return ::testing::AssertionFailure() << row.name << " twice";
    const auto old = shared.oldContents.find(row.name);
    const auto now = shared.newContents.find(row.name);
    const bool isOld = old != shared.oldContents.end() && old->second == row.data;
    const bool isNew = now != shared.newContents.end() && now->second == row.data;
    if (!isOld && !isNew) {
      return ::testing::AssertionFailure()
             << row.name << " holds neither its old nor its new bytes";
    }
  }
  const std::int64_t strays = db.TryInteger(
      "SELECT count(*) FROM BlobloaderFiles f LEFT JOIN Resources r ON r.rowid = f.ResourceRowid "
      "WHERE r.rowid IS NULL OR r.ResourceName IS NOT f.ResourceName");
  const std::int64_t tracked = db.TryInteger("SELECT count(*) FROM BlobloaderFiles");
  if (strays != 0 || tracked != db.TryRowCount()) {
    return ::testing::AssertionFailure() << "tracking out of step: " << strays << " stray rows, "
                                         << tracked << " tracked of " << db.TryRowCount();
  }
  return ::testing::AssertionSuccess();
}

// The second update finishes the job: exit 0 and the rows of a fresh import.
void ExpectSecondUpdateCompletes(const std::string& database) {
  const CliOutcome run = RunCliChild(Shared().source, database, ChangedTree::Options({"update"}));
  SCOPED_TRACE("second update log:\n" + run.out + "\nstderr:\n" + run.err);
  EXPECT_TRUE(run.exited && run.status == 0) << run.Describe();
  EXPECT_TRUE(ConsistentState(database));
  EXPECT_TRUE(testing::DbReader(Shared().after).RowSet() == testing::DbReader(database).RowSet())
      << "the second update did not reach the fresh import's rows";
}

class UpdateCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ChangedTree& shared = Shared();
    if (shared.updateSeconds > 0) return;
    TempTree scratch;
    const std::string database = scratch.Path("full.sqlite3");
    CopyFile(shared.before, database);
    const CliOutcome run = RunCliChild(shared.source, database, ChangedTree::Options({"update"}));
    ASSERT_TRUE(run.exited && run.status == 0) << run.Describe() << run.out << run.err;
    ASSERT_TRUE(testing::DbReader(shared.after).RowSet() == testing::DbReader(database).RowSet());
    shared.updateSeconds = run.seconds;
    std::printf("an uninterrupted update takes %.3f s\n", run.seconds);
  }
};

TEST_F(UpdateCrashTest, KillMinus9AtRandomMomentsLeavesAConsistentState) {
  ChangedTree& shared = Shared();
  std::mt19937 random(FaultSeed());
  TempTree scratch;
  scratch.MakeDir("db");
  const std::string database = scratch.Path("db/killed.sqlite3");
  int rolledBack = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const double delay =
        std::uniform_real_distribution<double>(0.0, shared.updateSeconds)(random);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", kill -9 after " +
                 std::to_string(delay) + " s");
    CopyFile(shared.before, database);
    {
      CliProcess process(shared.source, database, ChangedTree::Options({"update"}));
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      process.Signal(SIGKILL);
      process.Wait();
    }
    ASSERT_EQ("", OpenAsTheNextRun(database));
    ASSERT_TRUE(ConsistentState(database));
    // All or nothing: readers never see a part of an update.
    const bool before =
        testing::DbReader(shared.before).RowSet() == testing::DbReader(database).RowSet();
    const bool after =
        testing::DbReader(shared.after).RowSet() == testing::DbReader(database).RowSet();
    EXPECT_TRUE(before || after) << "a part of the update is in the file";
    if (before) ++rolledBack;
    ExpectSecondUpdateCompletes(database);
    if (HasFailure()) break;
  }
  std::printf("%d of 12 kills were rolled back, the others came after the commit\n",
              rolledBack);
}

TEST_F(UpdateCrashTest, SigintAtRandomMomentsLeavesTheStateBefore) {
  ChangedTree& shared = Shared();
  std::mt19937 random(FaultSeed() + 1);
  TempTree scratch;
  scratch.MakeDir("db");
  const std::string dbDir = scratch.Path("db");
  const std::string database = dbDir + "/cancelled.sqlite3";
  int cancelled = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const double delay =
        std::uniform_real_distribution<double>(0.0, shared.updateSeconds)(random);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", SIGINT after " +
                 std::to_string(delay) + " s");
    CopyFile(shared.before, database);
    CliProcess process(shared.source, database, ChangedTree::Options({"update"}));
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    process.Signal(SIGINT);
    const CliOutcome& run = process.Wait(std::chrono::seconds(60));
    SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);
    ASSERT_FALSE(run.timedOut);
    const bool early = !run.exited && run.signal == SIGINT && run.out.empty();
    const bool finished = run.exited && run.status == 0;
    // After the statistics the update is over; a signal before the CLI's
    // " Complete " is still reported as a cancel (130), a later one may end
    // the process while it exits. The file holds the whole update then.
    const bool late = HasStatistics(run.out) && !finished;
    ASSERT_TRUE(early || finished || (run.exited && run.status == 130) ||
                (late && !run.exited && run.signal == SIGINT))
        << run.Describe();
    if (late) {
      EXPECT_TRUE(testing::DbReader(shared.after).RowSet() ==
                  testing::DbReader(database).RowSet())
          << "statistics printed, the update not complete";
    } else if (run.exited && run.status == 130) {
      ++cancelled;
      EXPECT_TRUE(Contains(run.out, "Import process cancelled by user "));
      EXPECT_FALSE(Contains(run.out, " unchanged")) << "a summary for a cancelled update";
      // Before the update, or after it when its commit came just before the
      // signal; never a part of it.
      EXPECT_TRUE(
          testing::DbReader(shared.before).RowSet() == testing::DbReader(database).RowSet() ||
          testing::DbReader(shared.after).RowSet() == testing::DbReader(database).RowSet())
          << "a cancelled update kept a part of its changes";
    }
    EXPECT_EQ(std::vector<std::string>(), OtherFilesIn(dbDir, {"cancelled.sqlite3"}))
        << "files left next to the database";
    ASSERT_TRUE(ConsistentState(database));
    ExpectSecondUpdateCompletes(database);
    if (HasFailure()) break;
  }
  std::printf("%d of 12 SIGINTs cancelled a running update\n", cancelled);
}

}  // namespace
}  // namespace faults
}  // namespace blobloader
