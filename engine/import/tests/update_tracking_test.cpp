// The tracking table of update in place: written by the first update of a
// plain import, its columns after a tracked import, and what makes it stale
// (VACUUM, rows written or tampered with by others) ending as a fresh
// import would.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/import/blobload.h"
#include "engine/import/run_options.h"
#include "testing/as_nobody.h"
#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"
#include "engine/import/tests/update_fixture.h"

namespace blobloader {
namespace {

using testing::BuildFixture;
using testing::ExecOn;
using testing::ExpectTrackingMatches;
using testing::FoundSummary;
using testing::ImportOutcome;
using testing::ImportWith;
using testing::SummaryLine;
using testing::TempTree;
using testing::UpdateTest;
using testing::UpdateWith;
using testing::kFixtureFiles;

// The first update of an untracked database compares contents and writes
// the tracking table; the second one trusts it.
TEST_F(UpdateTest, PlainImportIsTrackedByItsFirstUpdate) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(false)).result);
  {
    testing::DbReader db(m_database);
    EXPECT_EQ(1, db.Integer("SELECT count(*) FROM sqlite_master"));
  }
  EXPECT_EQ(SummaryLine(0, 0, 0, 14), FoundSummary(Run(UpdateWith(false)).events));
  testing::DbReader db(m_database);
  ExpectTrackingMatches(db);
  EXPECT_EQ(0, db.Integer("SELECT count(*) FROM BlobloaderFiles WHERE MtimeNs IS NULL"));
  const std::string before = testing::ReadWholeFile(m_database);
  EXPECT_EQ(SummaryLine(0, 0, 0, 14), FoundSummary(Run(UpdateWith(false)).events));
  EXPECT_TRUE(before == testing::ReadWholeFile(m_database));
}

// The tracking table's columns hold the status of the file as it was read;
// a file changed within the last seconds gets no modification time (its
// contents are compared next time). Resources keeps its three columns.
TEST_F(UpdateTest, TrackedImportRecordsEachFilesStatus) {
  m_tree.WriteFile("src/just-written", "racy");
  ASSERT_EQ(kFixtureFiles + 1, Run(ImportWith(true)).result);
  testing::DbReader db(m_database);
  ExpectTrackingMatches(db);
  EXPECT_EQ("ResourceRowid,ResourceName,FileSize,MtimeNs,CtimeNs,Inode,Device",
            db.Text("SELECT group_concat(name) FROM pragma_table_info('BlobloaderFiles')"));
  EXPECT_EQ("ResourceName,ResourceSize,ResourceData",
            db.Text("SELECT group_concat(name) FROM pragma_table_info('Resources')"));
  EXPECT_EQ(1, db.Integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                          "AND name = 'BlobloaderFilesByName'"));

  struct stat st;
  ASSERT_EQ(0, ::stat(m_tree.Path("src/link").c_str(), &st));  // the target's status
  const std::string where =
      " FROM BlobloaderFiles WHERE ResourceName = '" + testing::StoredName(m_source) + "\\link'";
  EXPECT_EQ(st.st_size, db.Integer("SELECT FileSize" + where));
  EXPECT_EQ(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            db.Integer("SELECT MtimeNs" + where));
  EXPECT_EQ(st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
            db.Integer("SELECT CtimeNs" + where));
  EXPECT_EQ(static_cast<std::int64_t>(st.st_ino), db.Integer("SELECT Inode" + where));
  EXPECT_EQ(static_cast<std::int64_t>(st.st_dev), db.Integer("SELECT Device" + where));
  EXPECT_EQ(1, db.Integer("SELECT count(*) FROM BlobloaderFiles WHERE MtimeNs IS NULL"));
  EXPECT_EQ(1, db.Integer("SELECT count(*) FROM BlobloaderFiles WHERE MtimeNs IS NULL "
                          "AND ResourceName LIKE '%just-written'"));
}

// Many files: the import writes their tracking rows in groups, and each row
// still carries its own file's status, a recent file's without its
// modification time, whichever place it has in its group.
TEST_F(UpdateTest, TrackingRowsOfManyFilesEachHoldTheirFilesStatus) {
  constexpr int kMany = 150;  // two full groups and some rows on their own
  for (int i = 0; i < kMany; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/many/f-%03d", i);
    m_tree.WriteFile(name, std::string(static_cast<std::size_t>(i), 'x'));
    if (i % 2 == 1) {  // every other file last changed long ago, at 10^9 + i s
      const timespec times[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, m_tree.Path(name).c_str(), times, 0));
    }
  }
  ASSERT_EQ(kFixtureFiles + kMany, Run(ImportWith(true)).result);
  testing::DbReader db(m_database);
  ExpectTrackingMatches(db);
  EXPECT_EQ(db.RowCount(),
            db.Integer("SELECT count(*) FROM BlobloaderFiles f JOIN Resources r "
                       "ON r.rowid = f.ResourceRowid WHERE f.FileSize = length(r.ResourceData)"));
  const std::string many = " FROM BlobloaderFiles WHERE ResourceName LIKE '%\\many\\f-%'";
  const std::string number = "CAST(substr(ResourceName, -3) AS INTEGER)";
  EXPECT_EQ(kMany / 2, db.Integer("SELECT count(*)" + many + " AND " + number +
                                  " % 2 = 1 AND MtimeNs = (1000000000 + " + number +
                                  ") * 1000000000"));
  EXPECT_EQ(kMany / 2,
            db.Integer("SELECT count(*)" + many + " AND " + number + " % 2 = 0 AND MtimeNs IS NULL"));
  struct stat st;
  ASSERT_EQ(0, ::stat(m_tree.Path("src/many/f-101").c_str(), &st));
  const std::string one = " FROM BlobloaderFiles WHERE ResourceName LIKE '%\\many\\f-101'";
  EXPECT_EQ(static_cast<std::int64_t>(st.st_ino), db.Integer("SELECT Inode" + one));
  EXPECT_EQ(static_cast<std::int64_t>(st.st_dev), db.Integer("SELECT Device" + one));
  EXPECT_EQ(st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
            db.Integer("SELECT CtimeNs" + one));
}

// VACUUM renumbers the rows after removals, and another program may add
// rows: the tracking table's references are stale then, and the update
// notices it instead of deleting or keeping the wrong rows.
TEST_F(UpdateTest, StaleTrackingAfterVacuumOrForeignRowsIsRebuilt) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  m_tree.Remove("src/a.txt");
  m_tree.Remove("src/same.bin");
  ASSERT_EQ(SummaryLine(0, 0, 2, 12), FoundSummary(Run(UpdateWith(false)).events));
  ExecOn(m_database, "VACUUM");
  m_tree.Remove("src/target2");
  m_tree.WriteFile("src/dir/inner.txt", "changed after the VACUUM");
  EXPECT_EQ(SummaryLine(0, 1, 1, 10), FoundSummary(Run(UpdateWith(false)).events));
  FreshImport();
  {
    testing::DbReader updated(m_database);
    EXPECT_TRUE(testing::DbReader(m_fresh).RowSet() == updated.RowSet());
    ExpectTrackingMatches(updated);
  }

  // A row another program added goes (it changes max(rowid): the tracking
  // is rebuilt and every file compared).
  ExecOn(m_database, "INSERT INTO Resources VALUES ('\\foreign', '1 bytes', x'00')");
  EXPECT_EQ(SummaryLine(0, 0, 1, 11), FoundSummary(Run(UpdateWith(false)).events));
  {
    testing::DbReader updated(m_database);
    EXPECT_TRUE(testing::DbReader(m_fresh).RowSet() == updated.RowSet());
    ExpectTrackingMatches(updated);
  }
  // A value another program changed in place is seen by --checksum only.
  ExecOn(m_database,
         "UPDATE Resources SET ResourceData = x'01' "
         "WHERE rowid = (SELECT min(rowid) FROM Resources)");
  EXPECT_EQ(SummaryLine(0, 0, 0, 11), FoundSummary(Run(UpdateWith(false)).events));
  EXPECT_EQ(SummaryLine(0, 1, 0, 10), FoundSummary(Run(UpdateWith(true)).events));
  testing::DbReader updated(m_database);
  EXPECT_TRUE(testing::DbReader(m_fresh).RowSet() == updated.RowSet());
  ExpectTrackingMatches(updated);
}

// Rows that a fresh import would not make, or tracking rows that lie about
// their row, end the same way: after one update Resources holds what a
// fresh import holds, and the tracking table describes it.
TEST_F(UpdateTest, TamperedTrackingAndForeignRowsEndAsAFreshImport) {
  const struct {
    const char* name;
    const char* sql;
  } tampers[] = {
      // Two tracking rows swap their rows; a.txt then changes, so that its
      // row is read (the other one stays unchanged by its status).
      {"swapped tracking rows",
       "UPDATE BlobloaderFiles SET ResourceRowid = -1 WHERE ResourceName LIKE '%\\a.txt';"
       "UPDATE BlobloaderFiles SET ResourceRowid = (SELECT rowid FROM Resources WHERE "
       "ResourceName LIKE '%\\a.txt') WHERE ResourceName LIKE '%\\same.bin';"
       "UPDATE BlobloaderFiles SET ResourceRowid = (SELECT rowid FROM Resources WHERE "
       "ResourceName LIKE '%\\same.bin') WHERE ResourceRowid = -1"},
      {"a row without a name",
       "INSERT INTO Resources VALUES (NULL, '1 bytes', x'00')"},
      {"a row twice",
       "INSERT INTO Resources SELECT * FROM Resources WHERE ResourceName LIKE '%\\a.txt'"},
      {"a tracking row of a row that is gone",
       "INSERT INTO BlobloaderFiles (ResourceRowid, ResourceName) VALUES (-7, 'gone')"},
  };
  for (const auto& tamper : tampers) {
    SCOPED_TRACE(tamper.name);
    TempTree tree;
    BuildFixture(tree);
    tree.MakeDir("db");
    const std::string source = tree.Path("src");
    const std::string database = tree.Path("db/updated.sqlite3");
    ASSERT_EQ(kFixtureFiles, testing::RunJob(source, database, ImportWith(true)).result);
    ExecOn(database, tamper.sql);
    tree.WriteFile("src/a.txt", "alpha, changed");
    const ImportOutcome update = testing::RunJob(source, database, UpdateWith(false));
    EXPECT_EQ(kFixtureFiles, update.result) << testing::Describe(update.events);
    const std::string fresh = tree.Path("db/fresh.sqlite3");
    ASSERT_EQ(kFixtureFiles, testing::RunJob(source, fresh, RunOptions()).result);
    testing::DbReader updated(database);
    EXPECT_TRUE(testing::DbReader(fresh).RowSet() == updated.RowSet());
    EXPECT_EQ(0, updated.Integer("SELECT count(*) FROM Resources WHERE ResourceName IS NULL"));
    ExpectTrackingMatches(updated);
  }
}

}  // namespace
}  // namespace blobloader
