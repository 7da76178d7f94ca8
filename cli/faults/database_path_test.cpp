// What sits at (or around) the database path before a run: a directory, a
// file that is no database, a FIFO, a device, an empty file, an old
// database, another program's database, a link to a database, a directory
// the user may not write, a path that reaches the source tree through a link. Whatever the program must not replace is left
// byte for byte as it was (and it must not hang on a FIFO); whatever it
// replaces holds only the new run's rows.
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"

namespace blobloader {
namespace faults {
namespace {

// Where the case puts things; `database` is db/out.sqlite3 unless the
// builder points it elsewhere, and the builder may set `skip`.
struct DbSetup {
  TempTree* tree;        // src/ and db/ exist
  std::string source;    // the source tree (one file, "plain.txt")
  std::string dbDir;     // a directory for the database, mode 0755, root's
  std::string database;  // the path given to the CLI
  std::string skip;
};

struct DbPathCase {
  const char* name;
  std::function<void(DbSetup*)> build;
  bool asNobody;
  int exitStatus;
  const char* text;      // must appear in the log ("%s" stands for the database path)
  bool untouched;        // the database path's directory must stay as it was
  std::vector<std::string> args = {};  // before SOURCE and DATABASE
  const char* rebuilt = nullptr;       // the file rebuilt, below db/, when not the path
};

// Writes an SQLite database with a Resources table holding one row named
// "old row", so that a replacing run can be told from an appending one.
void WriteOldDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                    "CREATE TABLE Resources (ResourceName, ResourceSize, ResourceData);"
                                    "INSERT INTO Resources VALUES ('old row', '1 bytes', x'00');",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

// Runs sql on a new or existing database at path.
void ExecOn(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The first 16 bytes of an SQLite file, then bytes that are no database.
std::string HeaderThenNoise() {
  std::string bytes("SQLite format 3\0", 16);
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) % 251));
  return bytes;
}

// What the log says when something other than a database sits at the path.
const char kNotADatabase[] =
    "Database file left untouched: %s is not an SQLite database. Error -6 ";
const char kForeign[] =
    "Database file left untouched: %s holds tables that Blobloader did not make: ";

const DbPathCase kCases[] = {
    {"IsADirectory",
     [](DbSetup* s) { s->tree->WriteFile("db/out.sqlite3/keep.txt", "inside the directory"); },
     false, 2, kNotADatabase, true},
    {"IsADocument",
     [](DbSetup* s) { s->tree->WriteFile("db/out.sqlite3", "Dear diary, this is no database.\n"); },
     false, 2, kNotADatabase, true},
    {"IsAFifo", [](DbSetup* s) { s->tree->MakeFifo("db/out.sqlite3"); }, false, 2, kNotADatabase,
     true},
    {"IsADevice",
     [](DbSetup* s) {
       if (!s->tree->MakeCharDevice("db/out.sqlite3")) {
         s->skip = "mknod needs root (EPERM)";
       }
     },
     false, 2, kNotADatabase, true},
    {"IsALinkToADocument",
     [](DbSetup* s) {
       s->tree->WriteFile("db/doc.txt", "A document the database path links to.\n");
       s->tree->Symlink("doc.txt", "db/out.sqlite3");
     },
     false, 2, kNotADatabase, true},
    {"StartsLikeSQLiteButIsNoDatabase",
     [](DbSetup* s) { s->tree->WriteFile("db/out.sqlite3", HeaderThenNoise()); }, false, 2,
     kNotADatabase, true},
    {"StartsLikeSQLiteButIsNoDatabaseWithReplace",
     [](DbSetup* s) { s->tree->WriteFile("db/out.sqlite3", HeaderThenNoise()); }, false, 0,
     " Complete ", false, {"--replace"}},
    {"IsAnotherProgramsDatabase",
     [](DbSetup* s) { ExecOn(s->database, "CREATE TABLE notes (body TEXT)"); }, false, 2,
     "Database file left untouched: %s holds tables that Blobloader did not make: notes. "
     "Error -8 ",
     true},
    {"HoldsResourcesBesideAnotherProgramsTables",
     [](DbSetup* s) {
       WriteOldDatabase(s->database);
       ExecOn(s->database, "CREATE TABLE notes (body); CREATE VIEW recent AS SELECT 1");
     },
     false, 2, kForeign, true},
    {"HoldsATriggerOnResources",
     [](DbSetup* s) {
       WriteOldDatabase(s->database);
       ExecOn(s->database, "CREATE TRIGGER keep AFTER DELETE ON Resources BEGIN SELECT 1; END");
     },
     false, 2, kForeign, true},
    {"IsAnotherProgramsDatabaseWithReplace",
     [](DbSetup* s) { ExecOn(s->database, "CREATE TABLE notes (body TEXT)"); }, false, 0,
     " Complete ", false, {"import", "--replace"}},
    {"IsAnOldTrackedIndexedDatabase",
     [](DbSetup* s) {
       WriteOldDatabase(s->database);
       ExecOn(s->database,
              "CREATE TABLE BlobloaderFiles (ResourceRowid INTEGER PRIMARY KEY, ResourceName);"
              "CREATE INDEX BlobloaderFilesByName ON BlobloaderFiles (ResourceName);"
              "CREATE TABLE BlobloaderInfo (Key TEXT PRIMARY KEY, Value);"
              "CREATE INDEX ResourcesByName ON Resources (ResourceName)");
     },
     false, 0, " Complete ", false},
    {"IsALinkToAnOldDatabase",
     [](DbSetup* s) {
       s->tree->MakeDir("db/keep");
       WriteOldDatabase(s->tree->Path("db/keep/real.sqlite3"));
       s->tree->Symlink("keep/real.sqlite3", "db/out.sqlite3");
     },
     false, 0, " Complete ", false, {}, "keep/real.sqlite3"},
    {"IsALinkToALinkToNothing",
     [](DbSetup* s) {
       s->tree->Symlink("second", "db/out.sqlite3");
       s->tree->Symlink("made.sqlite3", "db/second");
     },
     false, 0, " Complete ", false, {}, "made.sqlite3"},
    {"IsAnEmptyFile", [](DbSetup* s) { s->tree->WriteFile("db/out.sqlite3", ""); }, false, 0,
     " Complete ", false},
    {"IsAnOldDatabase", [](DbSetup* s) { WriteOldDatabase(s->database); }, false, 0, " Complete ",
     false},
    {"InAReadOnlyDirectory", [](DbSetup* s) { ::chmod(s->dbDir.c_str(), 0555); }, true, 1,
     " Error -5 ", true},
    {"OldDatabaseInAReadOnlyDirectory",
     [](DbSetup* s) {
       WriteOldDatabase(s->database);
       ::chmod(s->database.c_str(), 0666);
       ::chmod(s->dbDir.c_str(), 0555);
     },
     true, 1, "Database file could not be deleted: %s: ", true},
    {"ReachesTheSourceThroughALink",
     [](DbSetup* s) {
       s->tree->Symlink(s->source, "alias");
       s->database = s->tree->Path("alias") + "/inside.sqlite3";
     },
     false, 2, "Invalid conbination of Import & SQLite path. Error -4 ", false},
    {"ReachesTheSourceThroughDotDot",
     [](DbSetup* s) {
       s->tree->MakeDir("db/sub");
       s->database = s->dbDir + "/sub/../../src/inside.sqlite3";
     },
     false, 2, "Invalid conbination of Import & SQLite path. Error -4 ", false},
};

std::string WithPath(const char* text, const std::string& path) {
  std::string result = text;
  const std::size_t at = result.find("%s");
  if (at != std::string::npos) result.replace(at, 2, path);
  return result;
}

// Names the case in gtest's messages.
void PrintTo(const DbPathCase& c, std::ostream* os) { *os << c.name; }

class DatabasePathTest : public ::testing::TestWithParam<DbPathCase> {};

TEST_P(DatabasePathTest, LeavesWhatItMustNotReplace) {
  const DbPathCase& c = GetParam();
  if (c.asNobody) {
    std::string why;
    if (!CanRunAsNobody(&why)) GTEST_SKIP() << "cannot run as nobody: " << why;
  }
  TempTree tree;
  tree.Chmod("", 0755);  // nobody must reach the tree
  tree.WriteFile("src/plain.txt", "plain");
  tree.MakeDir("db");
  DbSetup s;
  s.tree = &tree;
  s.source = tree.Path("src");
  s.dbDir = tree.Path("db");
  s.database = s.dbDir + "/out.sqlite3";
  c.build(&s);
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  ASSERT_FALSE(HasFailure());
  const std::uint64_t sourceBefore = TreeDigest(s.source);
  const std::uint64_t dbDirBefore = TreeDigest(s.dbDir);

  CliChildOptions options;
  options.asNobody = c.asNobody;
  options.extraArgs = c.args;
  const CliOutcome run = RunCliChild(s.source, s.database, options,
                                     std::chrono::seconds(60));
  SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);
  ::chmod(s.dbDir.c_str(), 0755);

  ASSERT_FALSE(run.timedOut) << "the run hung";
  EXPECT_TRUE(run.exited && run.status == c.exitStatus) << run.Describe();
  const std::string text = WithPath(c.text, s.database);
  EXPECT_TRUE(Contains(run.out, text)) << "missing: " << text;
  EXPECT_EQ(sourceBefore, TreeDigest(s.source)) << "the source tree was changed";
  if (c.untouched) {
    EXPECT_EQ(dbDirBefore, TreeDigest(s.dbDir)) << "the database's directory was changed";
  }
  if (c.exitStatus != 0) {
    EXPECT_FALSE(HasStatistics(run.out));
    EXPECT_FALSE(ClaimsSuccess(run.out));
  } else {
    // A link at the path stays a link; the file it leads to is the new one.
    const std::string rebuilt = c.rebuilt ? s.dbDir + "/" + c.rebuilt : s.database;
    struct stat st;
    ASSERT_EQ(0, ::lstat(rebuilt.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (c.rebuilt) {
      ASSERT_EQ(0, ::lstat(s.database.c_str(), &st));
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    }
    long long rows = -1;
    ASSERT_TRUE(SoundDatabase(rebuilt, &rows));
    EXPECT_EQ(1, rows) << "not only the new run's row";
    const testing::DbReader probe(rebuilt);
    EXPECT_EQ("plain", probe.TryText("SELECT ResourceData FROM Resources"));
    EXPECT_EQ(32768, probe.TryInteger("PRAGMA page_size"));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DatabasePathTest, ::testing::ValuesIn(kCases),
                         testing::CaseName());

}  // namespace
}  // namespace faults
}  // namespace blobloader
