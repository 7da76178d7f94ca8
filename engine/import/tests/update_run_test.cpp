// Update in place, judged against a fresh import of the same tree: one
// fixture, a table of mutations, each applied to a database that a tracked
// import made, one that a plain import made, and once more with --checksum;
// row set against row set. Besides: the log of an update, a run that finds
// nothing changed (no write, no file read), the tracking table and what makes
// it stale (VACUUM, rows written by others), the refusals, and the index on
// the names.
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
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

namespace blobloader {
namespace {

using testing::BytesReadByThisProcess;
using testing::Event;
using testing::ImportOutcome;
using testing::PatternBytes;
using testing::TempTree;

// Above the feed's 4 MiB threshold: this file is streamed, not read whole.
constexpr std::size_t kLargeSize = (5u << 20) + 3;
constexpr int kFixtureFiles = 14;

timespec AnHourAgo() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= 3600;
  return now;
}

// The fixture under src/. Every file is dated an hour back, so that the quick
// check trusts its status (a file changed within the last seconds is always
// compared by contents).
void BuildFixture(TempTree& tree) {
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

RunOptions ImportWith(bool track) {
  RunOptions options;
  options.track = track;
  return options;
}

RunOptions UpdateWith(bool checksum) {
  RunOptions options;
  options.mode = RunMode::kUpdate;
  options.checksum = checksum;
  return options;
}

std::string SummaryLine(int added, int replaced, int removed, int unchanged) {
  return std::to_string(added) + " added, " + std::to_string(replaced) + " replaced, " +
         std::to_string(removed) + " removed, " + std::to_string(unchanged) + " unchanged \r\n";
}

// The first message that reads like the update's summary line, or "".
std::string FoundSummary(const std::vector<Event>& events) {
  for (const std::string& text : testing::Messages(events)) {
    if (testing::Contains(text, " added, ") && testing::Contains(text, " unchanged")) return text;
  }
  return std::string();
}

// The tracking table describes Resources: one row per row, same rowid and
// name, and the stamp is Resources' max(rowid).
void ExpectTrackingMatches(const testing::DbReader& db) {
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
void ExecOn(const std::string& database, const std::string& sql) {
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

// The "detail" texts of EXPLAIN QUERY PLAN sql, joined with "; ".
std::string QueryPlan(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string plan;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(stmt, 3);
        if (!plan.empty()) plan += "; ";
        plan += detail != nullptr ? reinterpret_cast<const char*>(detail) : "";
      }
    }
    sqlite3_finalize(stmt);
  }
  if (plan.empty()) plan = std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_close(db);
  return plan;
}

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

struct Mutation {
  const char* name;
  std::function<void(TempTree&)> apply;
  int added, replaced, removed, unchanged;
};

const Mutation kMutations[] = {
    {"nothing", [](TempTree&) {}, 0, 0, 0, 14},
    {"add", [](TempTree& t) { t.WriteFile("src/new/file.txt", "new"); }, 1, 0, 0, 14},
    {"remove", [](TempTree& t) { t.Remove("src/a.txt"); }, 0, 0, 1, 13},
    {"change, same size",
     [](TempTree& t) { t.WriteFile("src/same.bin", PatternBytes(1000, 99)); }, 0, 1, 0, 13},
    {"change, same size, modification time put back",
     [](TempTree& t) {
       const timespec before = t.Mtime("src/same.bin");
       t.WriteFile("src/same.bin", PatternBytes(1000, 98));
       t.SetMtime("src/same.bin", before);
     },
     0, 1, 0, 13},
    {"change size", [](TempTree& t) { t.WriteFile("src/grow.bin", PatternBytes(5000, 5)); }, 0, 1,
     0, 13},
    {"empty file gets contents", [](TempTree& t) { t.WriteFile("src/empty", "x"); }, 0, 1, 0, 13},
    {"large file changed, same size",
     [](TempTree& t) { t.WriteFile("src/large.bin", PatternBytes(kLargeSize, 6)); }, 0, 1, 0, 13},
    {"large file shrinks below the threshold",
     [](TempTree& t) { t.WriteFile("src/large.bin", PatternBytes(300, 7)); }, 0, 1, 0, 13},
    {"file becomes a directory",
     [](TempTree& t) {
       t.Remove("src/becomes-dir");
       t.WriteFile("src/becomes-dir/now.txt", "inside");
     },
     1, 0, 1, 13},
    {"directory becomes a file",
     [](TempTree& t) {
       t.Remove("src/becomes-file/child.txt");
       t.Remove("src/becomes-file");
       t.WriteFile("src/becomes-file", "a file now");
     },
     1, 0, 1, 13},
    {"link changes target",
     [](TempTree& t) {
       t.Remove("src/link");
       t.Symlink("target2", "src/link");
     },
     0, 1, 0, 13},
    {"touched, same contents",
     [](TempTree& t) {
       timespec now;
       ::clock_gettime(CLOCK_REALTIME, &now);
       t.SetMtime("src/dir/inner.txt", now);
     },
     0, 0, 0, 14},
    {"one of two files with the same stored name changes",
     [](TempTree& t) { t.WriteFile("src/back/slash", "other contents"); }, 0, 1, 0, 13},
    {"several at once",
     [](TempTree& t) {
       t.Remove("src/dir/deeper/x.bin");
       t.WriteFile("src/dir/deeper/y.bin", PatternBytes(10, 8));
       t.WriteFile("src/target1", "ONE");
     },
     1, 2, 1, 11},  // target1 and the link to it both changed
};

struct Way {
  const char* name;
  bool trackedImport;
  bool checksum;
};

const Way kWays[] = {
    {"after import --track", true, false},
    {"after a plain import", false, false},
    {"with --checksum", true, true},
};

TEST_F(UpdateTest, EveryMutationGivesWhatAFreshImportGives) {
  for (const Way& way : kWays) {
    for (const Mutation& mutation : kMutations) {
      SCOPED_TRACE(std::string(way.name) + ", mutation: " + mutation.name);
      TempTree tree;
      BuildFixture(tree);
      tree.MakeDir("db");
      const std::string source = tree.Path("src");
      const std::string database = tree.Path("db/updated.sqlite3");
      const std::string fresh = tree.Path("db/fresh.sqlite3");
      ASSERT_EQ(kFixtureFiles,
                testing::RunJob(source, database, ImportWith(way.trackedImport)).result);
      mutation.apply(tree);

      const ImportOutcome update = testing::RunJob(source, database, UpdateWith(way.checksum));
      const ImportOutcome import = testing::RunJob(source, fresh, RunOptions());
      ASSERT_GE(import.result, 0) << testing::Describe(import.events);
      EXPECT_EQ(import.result, update.result) << testing::Describe(update.events);
      EXPECT_EQ(SummaryLine(mutation.added, mutation.replaced, mutation.removed,
                            mutation.unchanged),
                FoundSummary(update.events))
          << testing::Describe(update.events);

      testing::DbReader updated(database);
      testing::DbReader imported(fresh);
      EXPECT_EQ("ok", updated.Integrity());
      EXPECT_TRUE(imported.RowSet() == updated.RowSet()) << "the row sets differ";
      ExpectTrackingMatches(updated);
      EXPECT_EQ(32768, updated.Integer("PRAGMA page_size"));
    }
  }
}

// The events of an update: the summary line, then the import's statistics
// and the file count; a batch of 5000 files met gives its progress code.
TEST_F(UpdateTest, LogIsTheSummaryThenTheImportsStatistics) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  m_tree.WriteFile("src/new.txt", "new");
  m_tree.Remove("src/a.txt");
  const ImportOutcome outcome = Run(UpdateWith(false));
  ASSERT_EQ(5u, outcome.events.size()) << testing::Describe(outcome.events);
  EXPECT_EQ(testing::Message(SummaryLine(1, 0, 1, 13)), outcome.events[0]);
  EXPECT_EQ(0u, outcome.events[1].text.find("14 files in ~"));
  EXPECT_EQ(testing::Status(14), outcome.events[4]);
  EXPECT_EQ(14, outcome.result);
  EXPECT_EQ(1, outcome.report.added);
  EXPECT_EQ(1, outcome.report.removed);
  EXPECT_EQ(13, outcome.report.unchanged);

  for (int i = 0; i < 5100; ++i) m_tree.WriteFile("src/many/f" + std::to_string(i), "");
  const ImportOutcome batches = Run(UpdateWith(false));
  EXPECT_EQ((std::vector<int>{5000, 5114}), testing::Statuses(batches.events));
  EXPECT_EQ(SummaryLine(5100, 0, 0, 14), FoundSummary(batches.events));
}

TEST_F(UpdateTest, VerboseNamesEveryChange) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  m_tree.WriteFile("src/new.txt", "new");
  m_tree.Remove("src/a.txt");
  m_tree.WriteFile("src/grow.bin", "grown");
  RunOptions options = UpdateWith(false);
  options.verbose = true;
  const ImportOutcome outcome = Run(options);
  SCOPED_TRACE(testing::Describe(outcome.events));
  const std::vector<std::string> texts = testing::Messages(outcome.events);
  const auto has = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has("Added " + m_source + "/new.txt \r\n"));
  EXPECT_TRUE(has("Replaced " + m_source + "/grow.bin \r\n"));
  EXPECT_TRUE(has("Removed " + testing::StoredName(m_source + "/a.txt") + " \r\n"));
  EXPECT_EQ(3 + 1 + 3u, texts.size()) << "three changes, the summary, the statistics";
}

// Nothing changed: the file is not written at all, and no file of the tree
// is read (the large one alone would be 5 MiB).
TEST_F(UpdateTest, NothingChangedReadsNoFileAndWritesNothing) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  const std::string before = testing::ReadWholeFile(m_database);
  const std::int64_t readBefore = BytesReadByThisProcess();
  const ImportOutcome outcome = Run(UpdateWith(false));
  const std::int64_t read = BytesReadByThisProcess() - readBefore;
  EXPECT_EQ(SummaryLine(0, 0, 0, 14), FoundSummary(outcome.events));
  EXPECT_LT(read, 1 << 20) << "bytes read by an update that found nothing changed";
  EXPECT_TRUE(before == testing::ReadWholeFile(m_database)) << "the database was written";

  // --checksum reads every file and every stored value, and still writes nothing.
  const std::int64_t readBeforeChecksum = BytesReadByThisProcess();
  EXPECT_EQ(SummaryLine(0, 0, 0, 14), FoundSummary(Run(UpdateWith(true)).events));
  EXPECT_GT(BytesReadByThisProcess() - readBeforeChecksum,
            static_cast<std::int64_t>(2 * kLargeSize));
}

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

struct Refusal {
  const char* name;
  std::function<void(TempTree&, const std::string&)> make;  // makes the database path
  std::string text;                                          // %s: the database path
  int code = kDatabaseRefused;
};

TEST_F(UpdateTest, RefusesWhatIsNoDatabaseOfResourcesAndChangesNothing) {
  const Refusal refusals[] = {
      {"missing", [](TempTree&, const std::string&) {}, "Database file not found: %s."},
      {"a text file",
       [](TempTree& t, const std::string&) { t.WriteFile("db/updated.sqlite3", "plain text"); },
       "Database file left untouched: %s is not an SQLite database."},
      {"a directory", [](TempTree& t, const std::string&) { t.MakeDir("db/updated.sqlite3"); },
       "Database file left untouched: %s is not an SQLite database."},
      {"an empty file",
       [](TempTree& t, const std::string&) { t.WriteFile("db/updated.sqlite3", ""); },
       "Database file left untouched: %s has no table Resources with the columns "
       "ResourceName, ResourceSize and ResourceData."},
      {"another table",
       [](TempTree&, const std::string& path) { ExecOn(path, "CREATE TABLE Other (x)"); },
       "Database file left untouched: %s has no table Resources with the columns "
       "ResourceName, ResourceSize and ResourceData."},
      {"SQLite's header, then no database",
       [](TempTree& t, const std::string&) {
         t.WriteFile("db/updated.sqlite3",
                     std::string("SQLite format 3\0", 16) + std::string(4096, '\x5a'));
       },
       "Database file left untouched: %s is not an SQLite database."},
      {"triggers on Resources",
       [](TempTree&, const std::string& path) {
         // One adds rows, one swallows them: the update must run neither.
         ExecOn(path,
                "CREATE TABLE Resources (ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB);"
                "CREATE TRIGGER swallow BEFORE INSERT ON Resources BEGIN SELECT RAISE(IGNORE); END;"
                "CREATE TRIGGER twice AFTER INSERT ON Resources BEGIN "
                "INSERT INTO Resources VALUES ('x', '0 bytes', x''); END");
       },
       "Database file left untouched: %s has triggers on Resources: swallow, twice."},
      {"Resources of other columns",
       [](TempTree&, const std::string& path) {
         ExecOn(path, "CREATE TABLE Resources (Name TEXT, Data BLOB)");
       },
       "Database file left untouched: %s has no table Resources with the columns "
       "ResourceName, ResourceSize and ResourceData."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    TempTree tree;
    tree.WriteFile("src/a.txt", "a");
    tree.MakeDir("db");
    const std::string database = tree.Path("db/updated.sqlite3");
    refusal.make(tree, database);
    const std::string listing = testing::TreeListing(tree.Path("db"));
    const std::string bytes = testing::ReadWholeFile(database);

    const ImportOutcome outcome = testing::RunJob(tree.Path("src"), database, UpdateWith(false));
    std::string text = refusal.text;
    text.replace(text.find("%s"), 2, database);
    EXPECT_EQ(refusal.code, outcome.result);
    EXPECT_EQ((std::vector<Event>{testing::Message(text), testing::Status(refusal.code)}),
              outcome.events);
    EXPECT_EQ(listing, testing::TreeListing(tree.Path("db"))) << "something was created or changed";
    EXPECT_TRUE(bytes == testing::ReadWholeFile(database));
  }
}

// The path checks are the import's, texts and codes alike.
TEST_F(UpdateTest, PathChecksAreTheImports) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  const std::pair<std::string, std::string> cases[] = {
      {m_tree.Path("missing"), m_database},
      {m_source, m_tree.Path("no/such/dir/db.sqlite3")},
      {m_source, m_tree.Path("src/dir/inside.sqlite3")},
  };
  for (const auto& paths : cases) {
    SCOPED_TRACE(paths.first + " " + paths.second);
    const ImportOutcome update = testing::RunJob(paths.first, paths.second, UpdateWith(false));
    const ImportOutcome import = testing::RunJob(paths.first, paths.second, RunOptions());
    EXPECT_EQ(import.events, update.events);
    EXPECT_EQ(2u, update.events.size()) << testing::Describe(update.events);
  }
}

// --index: one index on the names after the last batch, which an exact
// lookup uses; without it the lookup scans. An update keeps it current.
TEST_F(UpdateTest, IndexOnTheNamesIsUsedForExactLookups) {
  const std::string lookup = "SELECT ResourceData FROM Resources WHERE ResourceName = ?";
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(false)).result);
  EXPECT_EQ("SCAN Resources", QueryPlan(m_database, lookup));

  RunOptions indexed;
  indexed.index = true;
  ASSERT_EQ(kFixtureFiles, Run(indexed).result);
  EXPECT_EQ("SEARCH Resources USING INDEX ResourcesByName (ResourceName=?)",
            QueryPlan(m_database, lookup));
  {
    testing::DbReader db(m_database);
    EXPECT_EQ("CREATE INDEX ResourcesByName ON Resources (ResourceName)",
              db.Text("SELECT sql FROM sqlite_master WHERE type = 'index'"));
  }

  // An update without --index keeps the index and its entries right; one
  // with --index adds it to a database without it.
  m_tree.WriteFile("src/new.txt", "new");
  m_tree.Remove("src/a.txt");
  Run(UpdateWith(false));
  {
    testing::DbReader db(m_database);
    EXPECT_EQ("ok", db.Integrity());
    EXPECT_EQ("new", db.Text("SELECT ResourceData FROM Resources INDEXED BY ResourcesByName "
                             "WHERE ResourceName = '" +
                             testing::StoredName(m_source) + "\\new.txt'"));
  }
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  EXPECT_EQ("SCAN Resources", QueryPlan(m_database, lookup));
  RunOptions update = UpdateWith(false);
  update.index = true;
  Run(update);
  EXPECT_EQ("SEARCH Resources USING INDEX ResourcesByName (ResourceName=?)",
            QueryPlan(m_database, lookup));
}

// As an ordinary user: a file that can no longer be read loses its row, as
// a fresh import gives it none, and is counted as skipped.
TEST_F(UpdateTest, FileThatBecameUnreadableLosesItsRow) {
  m_tree.Chmod("", 0755);
  m_tree.Chmod("db", 0777);
  const std::string source = m_source;
  const std::string database = m_database;
  const std::string fresh = m_fresh;
  const testing::ChildOutcome tracked = testing::RunAsNobody(
      [&] { return testing::Encode(testing::RunJob(source, database, ImportWith(true))); });
  if (!tracked.ran) GTEST_SKIP() << tracked.whyNot;
  m_tree.Chmod("src/a.txt", 0);
  const testing::ChildOutcome updated = testing::RunAsNobody(
      [&] { return testing::Encode(testing::RunJob(source, database, UpdateWith(false))); });
  const testing::ChildOutcome freshImport = testing::RunAsNobody(
      [&] { return testing::Encode(testing::RunJob(source, fresh, RunOptions())); });
  ASSERT_TRUE(updated.ran && freshImport.ran) << updated.whyNot << freshImport.whyNot;
  const ImportOutcome update = testing::Decode(updated.output);
  const ImportOutcome import = testing::Decode(freshImport.output);
  EXPECT_EQ(import.result, update.result);
  EXPECT_EQ(1, update.report.filesSkipped);
  const std::vector<std::string> texts = testing::Messages(update.events);
  ASSERT_GE(texts.size(), 3u) << testing::Describe(update.events);
  EXPECT_EQ("Skipped " + m_source + "/a.txt: Permission denied \r\n", texts[0]);
  EXPECT_EQ("1 files got no row, 0 directories could not be listed \r\n", texts[1]);
  EXPECT_EQ(SummaryLine(0, 0, 1, 13), texts[2]);
  testing::DbReader db(m_database);
  EXPECT_TRUE(testing::DbReader(m_fresh).RowSet() == db.RowSet());
  ExpectTrackingMatches(db);
}

}  // namespace
}  // namespace blobloader

namespace blobloader {
namespace {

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

// The recorded SOURCE: another spelling of the same directory is updated
// under the recorded names; another directory is refused unless the tree
// moved there.
TEST_F(UpdateTest, AnotherSpellingOfTheSourceIsTheRecordedOne) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  const std::string before = testing::ReadWholeFile(m_database);
  for (const std::string& spelling :
       {m_source + "/", m_tree.Path("src/../src"), m_tree.Path(".") + "/src//"}) {
    SCOPED_TRACE(spelling);
    const ImportOutcome update = testing::RunJob(spelling, m_database, UpdateWith(false));
    EXPECT_EQ(kFixtureFiles, update.result) << testing::Describe(update.events);
    EXPECT_EQ(SummaryLine(0, 0, 0, 14), FoundSummary(update.events));
    EXPECT_TRUE(testing::Contains(testing::Describe(update.events),
                                  "Source " + spelling + " is updated as " + m_source +
                                      ", as the import was given it \r\n"));
  }
  EXPECT_TRUE(before == testing::ReadWholeFile(m_database)) << "an unchanged tree was rewritten";

  // A copy elsewhere is another directory.
  TempTree other;
  BuildFixture(other);
  const std::string moved = other.Path("src");
  const ImportOutcome refused = testing::RunJob(moved, m_database, UpdateWith(false));
  EXPECT_EQ(kDatabaseRefused, refused.result);
  EXPECT_EQ((std::vector<Event>{
                testing::Message("Database file left untouched: the source " + moved +
                                 " is not " + m_source +
                                 ", the directory the rows were made from (--source-moved: the "
                                 "tree moved there)."),
                testing::Status(kDatabaseRefused)}),
            refused.events);
  EXPECT_TRUE(before == testing::ReadWholeFile(m_database));

  RunOptions movedOptions = UpdateWith(false);
  movedOptions.sourceMoved = true;
  const ImportOutcome update = testing::RunJob(moved, m_database, movedOptions);
  EXPECT_EQ(SummaryLine(14, 0, 14, 0), FoundSummary(update.events));
  const std::string fresh = other.Path("fresh.sqlite3");
  ASSERT_EQ(kFixtureFiles, testing::RunJob(moved, fresh, RunOptions()).result);
  testing::DbReader updated(m_database);
  EXPECT_TRUE(testing::DbReader(fresh).RowSet() == updated.RowSet());
  // The next update takes the new place as given.
  EXPECT_EQ(SummaryLine(0, 0, 0, 14),
            FoundSummary(testing::RunJob(moved, m_database, UpdateWith(false)).events));
}

// A SOURCE that is no longer the directory (or file) it was is refused
// before anything changes: a walk of it would remove every row.
TEST_F(UpdateTest, ASourceOfAnotherKindIsRefused) {
  const struct {
    const char* name;
    std::function<void(TempTree&)> replace;  // what takes the place of src/
    std::string text;                        // %s: the source
  } cases[] = {
      {"a file", [](TempTree& t) { t.WriteFile("src", "now a file"); },
       "Database file left untouched: the source %s is no longer a directory."},
      {"a FIFO", [](TempTree& t) { t.MakeFifo("src"); },
       "Database file left untouched: the source %s is no longer a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    BuildFixture(tree);
    tree.MakeDir("db");
    const std::string source = tree.Path("src");
    const std::string database = tree.Path("db/updated.sqlite3");
    ASSERT_EQ(kFixtureFiles, testing::RunJob(source, database, ImportWith(false)).result);
    const std::string before = testing::ReadWholeFile(database);
    std::filesystem::remove_all(source);
    c.replace(tree);
    const ImportOutcome update = testing::RunJob(source, database, UpdateWith(false));
    std::string text = c.text;
    text.replace(text.find("%s"), 2, source);
    EXPECT_EQ((std::vector<Event>{testing::Message(text), testing::Status(kDatabaseRefused)}),
              update.events);
    EXPECT_TRUE(before == testing::ReadWholeFile(database)) << "the database changed";
  }
}

// As nobody, for whom permissions apply: a SOURCE that cannot be listed is
// refused, a directory below it that cannot be listed keeps its rows.
TEST_F(UpdateTest, UnlistableDirectoriesKeepTheirRows) {
  m_tree.Chmod("", 0755);
  m_tree.Chmod("db", 0777);
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  ::chmod(m_database.c_str(), 0666);
  const std::string before = testing::ReadWholeFile(m_database);
  const std::string source = m_source;
  const std::string database = m_database;
  auto updateAsNobody = [&](ImportOutcome* outcome, std::string* whyNot) {
    const testing::ChildOutcome child = testing::RunAsNobody([&] {
      return testing::Encode(testing::RunJob(source, database, UpdateWith(false)));
    });
    *whyNot = child.whyNot;
    if (child.ran) *outcome = testing::Decode(child.output);
    return child.ran;
  };

  m_tree.Chmod("src", 0);
  ImportOutcome outcome;
  std::string whyNot;
  if (!updateAsNobody(&outcome, &whyNot)) GTEST_SKIP() << whyNot;
  EXPECT_EQ((std::vector<Event>{testing::Message("Database file left untouched: the source " +
                                                 m_source +
                                                 " cannot be listed: Permission denied."),
                                testing::Status(kDatabaseRefused)}),
            outcome.events);
  EXPECT_TRUE(before == testing::ReadWholeFile(m_database)) << "the database changed";

  m_tree.Chmod("src", 0755);
  m_tree.Chmod("src/dir", 0);
  ASSERT_TRUE(updateAsNobody(&outcome, &whyNot)) << whyNot;
  m_tree.Chmod("src/dir", 0755);
  EXPECT_EQ(SummaryLine(0, 0, 0, 12), FoundSummary(outcome.events));
  testing::DbReader updated(m_database);
  EXPECT_EQ(kFixtureFiles, updated.RowCount()) << "rows below the unlisted directory went";
  EXPECT_EQ(2, updated.Integer("SELECT count(*) FROM Resources WHERE ResourceName LIKE '%\\dir\\%'"));
}

}  // namespace
}  // namespace blobloader
