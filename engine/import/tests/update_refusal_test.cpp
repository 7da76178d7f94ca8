// What update in place refuses before anything changes: what is no database
// of Resources, the import's path checks, another directory than the
// recorded SOURCE, and a SOURCE of another kind.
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
#include "engine/import/tests/update_fixture.h"

namespace blobloader {
namespace {

using testing::BuildFixture;
using testing::Event;
using testing::ExecOn;
using testing::FoundSummary;
using testing::ImportOutcome;
using testing::ImportWith;
using testing::SummaryLine;
using testing::TempTree;
using testing::UpdateTest;
using testing::UpdateWith;
using testing::kFixtureFiles;

// One case of the table below: make prepares what stands at the database path, and the update must
// then answer with text and code.
struct Refusal {
  const char* name;
  std::function<void(TempTree&, const std::string&)> make;  // makes the database path
  std::string text;                                          // %s: the database path
  // The cases below stop at text, so this default is the code they expect.
  int code = kDatabaseRefused;
};

// Each case takes a listing of db/ and the bytes at the database path after make has run, and
// compares both again after the refused update.
TEST_F(UpdateTest, RefusesWhatIsNoDatabaseOfResourcesAndChangesNothing) {
  // The texts separate what SQLite cannot read as a database from a database without a fitting
  // Resources table. The empty file belongs to the second group, because SQLite takes a file of
  // zero length for an empty database.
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
         // The length 16 keeps the NUL that ends SQLite's header string; without it the string
         // would stop after 15 characters. The first 16 bytes are thus right and the 4096 after
         // them are not, so a check of the header string alone would accept this file.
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
         // The table's name fits and its columns do not, which must give the same text as having
         // no such table.
         ExecOn(path, "CREATE TABLE Resources (Name TEXT, Data BLOB)");
       },
       "Database file left untouched: %s has no table Resources with the columns "
       "ResourceName, ResourceSize and ResourceData."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // A tree for each case, since they all put something else at the same path db/updated.sqlite3.
    TempTree tree;
    // A source that could be imported, so that the database is the only thing to refuse.
    tree.WriteFile("src/a.txt", "a");
    tree.MakeDir("db");
    const std::string database = tree.Path("db/updated.sqlite3");
    refusal.make(tree, database);
    // The listing shows what the bytes of one file cannot: a database created in the "missing"
    // case, or a journal left beside it.
    const std::string listing = testing::TreeListing(tree.Path("db"));
    const std::string bytes = testing::ReadWholeFile(database);

    const ImportOutcome outcome = testing::RunJob(tree.Path("src"), database, UpdateWith(false));
    // The table is const, so the path goes into a copy, where it replaces the two characters of
    // %s.
    std::string text = refusal.text;
    text.replace(text.find("%s"), 2, database);
    EXPECT_EQ(refusal.code, outcome.result);
    // The whole list is compared: a refused update logs its reason and its code, with no summary
    // or statistics.
    EXPECT_EQ((std::vector<Event>{testing::Message(text), testing::Status(refusal.code)}),
              outcome.events);
    EXPECT_EQ(listing, testing::TreeListing(tree.Path("db"))) << "something was created or changed";
    EXPECT_TRUE(bytes == testing::ReadWholeFile(database));
  }
}

// The path checks are the import's, texts and codes alike.
TEST_F(UpdateTest, PathChecksAreTheImports) {
  // Puts a good database at m_database, so that in the first case below only the source is wrong.
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  // In order: a source that does not exist, a database in a directory that does not exist, and a
  // database inside the source tree.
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
    // Equality alone would also hold for two empty lists; two events mean one message and one
    // status.
    EXPECT_EQ(2u, update.events.size()) << testing::Describe(update.events);
  }
}

// The recorded SOURCE: another spelling of the same directory is updated
// under the recorded names; another directory is refused unless the tree
// moved there.
TEST_F(UpdateTest, AnotherSpellingOfTheSourceIsTheRecordedOne) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  const std::string before = testing::ReadWholeFile(m_database);
  // A trailing slash, a detour through "..", and a "." with doubled slashes all lead to the
  // directory that was imported.
  for (const std::string& spelling :
       {m_source + "/", m_tree.Path("src/../src"), m_tree.Path(".") + "/src//"}) {
    SCOPED_TRACE(spelling);
    const ImportOutcome update = testing::RunJob(spelling, m_database, UpdateWith(false));
    EXPECT_EQ(kFixtureFiles, update.result) << testing::Describe(update.events);
    // Stored names begin with the source's path. Had the rows been named after the new spelling,
    // this would read 14 added and 14 removed.
    EXPECT_EQ(SummaryLine(0, 0, 0, 14), FoundSummary(update.events));
    EXPECT_TRUE(testing::Contains(testing::Describe(update.events),
                                  "Source " + spelling + " is updated as " + m_source +
                                      ", as the import was given it \r\n"));
  }
  EXPECT_TRUE(before == testing::ReadWholeFile(m_database)) << "an unchanged tree was rewritten";

  // A copy elsewhere is another directory.
  TempTree other;
  // The same names and contents as in m_tree, so only the place of the tree can be the ground for
  // refusing it.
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
  // Every stored name changes with the source's path, so all 14 rows are replaced by new ones
  // although the contents are the same. They count as added and removed, not as replaced.
  EXPECT_EQ(SummaryLine(14, 0, 14, 0), FoundSummary(update.events));
  // Beside src/ and not below it, since a database inside the source is among the path checks'
  // cases.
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
    // The case does away with src/ itself, so it works on a tree of its own and not on m_tree.
    TempTree tree;
    BuildFixture(tree);
    tree.MakeDir("db");
    const std::string source = tree.Path("src");
    const std::string database = tree.Path("db/updated.sqlite3");
    // Imported without tracking, so the refusal cannot depend on the tracking table.
    ASSERT_EQ(kFixtureFiles, testing::RunJob(source, database, ImportWith(false)).result);
    const std::string before = testing::ReadWholeFile(database);
    // The directory has to go first: a file or FIFO cannot be created under a name that is still
    // taken.
    std::filesystem::remove_all(source);
    // Opening a FIFO to read normally waits for a writer, so an update that opened this source
    // before checking its kind could hang here.
    c.replace(tree);
    const ImportOutcome update = testing::RunJob(source, database, UpdateWith(false));
    std::string text = c.text;
    text.replace(text.find("%s"), 2, source);
    EXPECT_EQ((std::vector<Event>{testing::Message(text), testing::Status(kDatabaseRefused)}),
              update.events);
    EXPECT_TRUE(before == testing::ReadWholeFile(database)) << "the database changed";
  }
}

}  // namespace
}  // namespace blobloader
