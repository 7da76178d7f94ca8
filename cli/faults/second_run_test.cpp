// A second run on a database that another one is using: an import or an
// update that is still writing it (held stopped in the middle by SIGSTOP,
// so that the moment is certain), or a reader inside a read transaction.
// The second import must refuse ("database is busy", exit 1) and change
// nothing; the first, continued, must complete into the file that stays.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/tree_facts.h"
#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/many_files.h"

namespace blobloader {
namespace faults {
namespace {

constexpr int kFiles = 12000;
const char kBusy[] = ": database is busy (another run is using it). Error -7 ";

struct Trees {
  TempTree tree;
  std::string big = tree.Path("big");
  std::string small = tree.Path("small");
  long long bigBytes =
      static_cast<long long>(testing::WriteManyFiles(big, kFiles, 0, 999).bytes);
  long long smallBytes = static_cast<long long>(testing::WriteManyFiles(small, 3, 1, 9).bytes);
};

Trees& Shared() {
  static Trees trees;
  return trees;
}

std::vector<std::string> Cli(std::vector<std::string> args) {
  args.insert(args.begin(), testing::CliPath());
  return args;
}

// Runs `blobloader-cli args` to its end; returns the exit status.
int RunCli(const std::vector<std::string>& args, std::string* out, std::string* err) {
  return testing::RunToEnd(Cli(args), out, err, std::chrono::seconds(120));
}

// Starts a first run with args, stops it (SIGSTOP) once it has reported its
// first batch, runs a second import of the small tree into database, lets the
// first go on and returns its exit status and log.
struct Race {
  int secondStatus = -1;
  std::string secondOut, secondErr;
  int firstStatus = -1;
  std::string firstOut;
};

Race RunDuring(const std::vector<std::string>& first, const std::string& database) {
  Race race;
  testing::CChildProcess child(Cli(first));
  EXPECT_TRUE(child.WaitForStdout(" 5000 ... ", std::chrono::seconds(60)))
      << "the first run did not get to its first batch: " << child.Stdout();
  child.Signal(SIGSTOP);
  race.secondStatus =
      RunCli({"import", Shared().small, database}, &race.secondOut, &race.secondErr);
  child.Signal(SIGCONT);
  race.firstStatus = child.Finish(std::chrono::seconds(120));
  race.firstOut = child.Stdout();
  return race;
}

void ExpectRefusedAsBusy(const Race& race, const std::string& database) {
  SCOPED_TRACE("second run:\n" + race.secondOut + "\nstderr:\n" + race.secondErr);
  EXPECT_EQ(1, race.secondStatus);
  EXPECT_TRUE(Contains(race.secondOut, database + kBusy));
  EXPECT_TRUE(Contains(race.secondErr, "blobloader-cli: Database file left untouched: " +
                                           database + ": database is busy"));
  EXPECT_FALSE(HasStatistics(race.secondOut));
}

// The whole big tree, and nothing of the small one.
void ExpectBigTree(const std::string& database) {
  long long rows = -1;
  ASSERT_TRUE(SoundDatabase(database, &rows));
  EXPECT_EQ(kFiles, rows);
  EXPECT_EQ(Shared().bigBytes, testing::DbReader(database).TryBytes());
}

TEST(SecondRunTest, AnImportWhileAnotherImportWritesIsRefused) {
  TempTree scratch;
  const std::string database = scratch.Path("c.sqlite3");
  const Race race = RunDuring({"import", Shared().big, database}, database);
  ExpectRefusedAsBusy(race, database);
  SCOPED_TRACE("first run:\n" + race.firstOut);
  EXPECT_EQ(0, race.firstStatus);
  ExpectBigTree(database);
}

TEST(SecondRunTest, AnImportWhileAnUpdateWritesIsRefused) {
  TempTree scratch;
  const std::string database = scratch.Path("c.sqlite3");
  std::string out, err;
  ASSERT_EQ(0, RunCli({"import", "--track", Shared().big, database}, &out, &err)) << out << err;
  // --checksum reads every file: the update is long enough to be caught.
  const Race race = RunDuring({"update", "--checksum", Shared().big, database}, database);
  ExpectRefusedAsBusy(race, database);
  SCOPED_TRACE("update:\n" + race.firstOut);
  EXPECT_EQ(0, race.firstStatus);
  EXPECT_TRUE(Contains(race.firstOut, "0 added, 0 replaced, 0 removed, 12000 unchanged "));
  ExpectBigTree(database);
}

TEST(SecondRunTest, AnImportWhileAReaderReadsIsRefused) {
  TempTree scratch;
  const std::string database = scratch.Path("c.sqlite3");
  std::string out, err;
  ASSERT_EQ(0, RunCli({"import", Shared().big, database}, &out, &err)) << out << err;
  struct stat before {};
  ASSERT_EQ(0, ::stat(database.c_str(), &before));

  // A reader in the middle of its statement holds SQLite's shared lock.
  sqlite3* reader = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(database.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(reader, "SELECT ResourceName FROM Resources", -1, &rows, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(rows));

  Race race;
  race.secondStatus =
      RunCli({"import", Shared().small, database}, &race.secondOut, &race.secondErr);
  ExpectRefusedAsBusy(race, database);
  // Still the same file, and the reader reads on.
  struct stat after {};
  ASSERT_EQ(0, ::stat(database.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
  int read = 1;
  while (sqlite3_step(rows) == SQLITE_ROW) ++read;
  EXPECT_EQ(kFiles, read);
  sqlite3_finalize(rows);
  sqlite3_close(reader);
  ExpectBigTree(database);
}

}  // namespace
}  // namespace faults
}  // namespace blobloader
