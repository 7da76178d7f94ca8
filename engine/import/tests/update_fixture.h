// The fixture shared by the tests of update in place: a tree under src/ of
// 14 files dated an hour back (a large one streamed, a link, two files with
// the same stored name), run options for an import and an update, the
// update's summary line, a check that the tracking table describes
// Resources, and SQL run by a connection of the test's own.
//
// Thread-safety: the test's thread only.
#ifndef BLOBLOADER_ENGINE_IMPORT_TESTS_UPDATE_FIXTURE_H_
#define BLOBLOADER_ENGINE_IMPORT_TESTS_UPDATE_FIXTURE_H_

#include <sqlite3.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/import/run_options.h"
#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace testing {

// Above the feed's 4 MiB threshold: this file is streamed, not read whole.
inline constexpr std::size_t kLargeSize = (5u << 20) + 3;
inline constexpr int kFixtureFiles = 14;

// The current time less an hour.
inline timespec AnHourAgo() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= 3600;
  return now;
}

// The fixture under src/. Every file is dated an hour back, so that the quick
// check trusts its status (a file changed within the last seconds is always
// compared by contents).
inline void BuildFixture(TempTree& tree) {
  const std::vector<std::pair<std::string, std::string> > files = {
      {"src/a.txt", "alpha"},
      {"src/same.bin", PatternBytes(1000, 1)},
      {"src/grow.bin", PatternBytes(100, 2)},
      {"src/empty", ""},
      {"src/dir/inner.txt", "inner"},
      {"src/dir/deeper/x.bin", PatternBytes(70000, 3)},
      {"src/becomes-dir", "a file for now"},
      {"src/becomes-file/child.txt", "child"},
      {"src/target1", "one"},
      {"src/target2", "two"},
      {"src/large.bin", PatternBytes(kLargeSize, 4)},
      // Two files whose stored names are the same text.
      {"src/back\\slash", "the name with a backslash"},
      {"src/back/slash", "the path with a slash"},
  };
  for (const auto& file : files) tree.WriteFile(file.first, file.second);
  tree.Symlink("target1", "src/link");
  for (const auto& file : files) tree.SetMtime(file.first, AnHourAgo());
}

// Options of an import, with tracking when track is set.
inline RunOptions ImportWith(bool track) {
  RunOptions options;
  options.track = track;
  return options;
}

// Options of an update in place, comparing contents when checksum is set.
inline RunOptions UpdateWith(bool checksum) {
  RunOptions options;
  options.mode = RunMode::kUpdate;
  options.checksum = checksum;
  return options;
}

// The summary line an update logs for these counts.
inline std::string SummaryLine(int added, int replaced, int removed, int unchanged) {
  return std::to_string(added) + " added, " + std::to_string(replaced) + " replaced, " +
         std::to_string(removed) + " removed, " + std::to_string(unchanged) + " unchanged \r\n";
}

// The first message that reads like the update's summary line, or "".
inline std::string FoundSummary(const std::vector<Event>& events) {
  for (const std::string& text : testing::Messages(events)) {
    if (testing::Contains(text, " added, ") && testing::Contains(text, " unchanged")) return text;
  }
  return std::string();
}

// The tracking table describes Resources: one row per row, same rowid and
// name, and the stamp is Resources' max(rowid).
inline void ExpectTrackingMatches(const testing::DbReader& db) {
  EXPECT_EQ(db.RowCount(), db.Integer("SELECT count(*) FROM BlobloaderFiles"));
  EXPECT_EQ(0, db.Integer("SELECT count(*) FROM BlobloaderFiles f LEFT JOIN Resources r "
                          "ON r.rowid = f.ResourceRowid "
                          "WHERE r.rowid IS NULL OR r.ResourceName IS NOT f.ResourceName"));
  EXPECT_EQ(db.Integer("SELECT coalesce(max(rowid), 0) FROM Resources"),
            db.Integer("SELECT Value FROM BlobloaderInfo WHERE Key = 'ResourcesMaxRowid'"));
}

// Runs sql on the database (created if missing) with a connection of the
// test's own, the way another program would change the file. Fails the test
// on an error.
inline void ExecOn(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(database.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(SQLITE_OK, rc) << sql << ": " << message;
}


// The fixture tree under src/, the updated database at db/updated.sqlite3 and
// a fresh import to compare it with at db/fresh.sqlite3.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildFixture(m_tree);
    m_tree.MakeDir("db");
    m_source = m_tree.Path("src");
    m_database = m_tree.Path("db/updated.sqlite3");
    m_fresh = m_tree.Path("db/fresh.sqlite3");
  }

  ImportOutcome Run(const RunOptions& options) {
    return testing::RunJob(m_source, m_database, options);
  }

  // A fresh import of the tree as it is now, next to the updated database,
  // with the same exclusions.
  ImportOutcome FreshImport(const RunOptions& like = RunOptions()) {
    RunOptions options;
    options.excludes = like.excludes;
    return testing::RunJob(m_source, m_fresh, options);
  }

  TempTree m_tree;
  std::string m_source;
  std::string m_database;
  std::string m_fresh;
};


}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_IMPORT_TESTS_UPDATE_FIXTURE_H_
