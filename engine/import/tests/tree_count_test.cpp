// Counting a tree ahead of an import (what the import will meet, by the same
// walk) and counting the rows of a database that an import would replace.
#include <atomic>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/import/blobload.h"
#include "engine/import/stored_rows.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "engine/tree/tree_count.h"

namespace blobloader {
namespace {

// Holds CountTree against a real import of the same tree: its files and bytes must equal the
// report's filesMet and bytesStored, with and without exclusion rules. The totals are also
// compared with fixed figures, since two sums wrong in the same way would otherwise pass. A stop
// flag ends a count early, which the return value tells. The last test asks CountStoredRows about
// databases that are good, foreign, absent or locked, where -1 means no count could be had.
TEST(TreeCount, CountsWhatTheImportMeets) {
  testing::TempTree tree;
  tree.WriteFile("src/a.txt", "alpha");
  tree.WriteFile("src/sub/b.bin", std::string(70001, 'b'));
  tree.WriteFile("src/sub/deeper/empty", "");
  tree.WriteSparse("src/sub/large.bin", 5 << 20);  // streamed by the import
  tree.Symlink("a.txt", "src/link-to-file");       // a file, by its target
  tree.Symlink("sub", "src/link-to-dir");           // not descended into
  tree.Symlink("nowhere", "src/broken");            // no entry
  tree.MakeFifo("src/fifo");                        // no entry
  tree.MakeDir("db");

  TreeTotals totals;
  const std::atomic<bool> stop{false};
  ASSERT_TRUE(CountTree(tree.Path("src/"), stop, &totals));
  const testing::ImportOutcome outcome =
      testing::RunImport(tree.Path("src/"), tree.Path("db/out.sqlite3"));
  EXPECT_EQ(totals.files, 5);
  EXPECT_EQ(totals.files, outcome.report.filesMet);
  EXPECT_EQ(totals.bytes, outcome.report.bytesStored);
  // a.txt gives 5 bytes, b.bin 70001, large.bin 5242880, and link-to-file 5 more for its target's
  // contents: 5312891. The empty file adds to the files but not to the bytes.
  EXPECT_EQ(totals.bytes, 5u + 70001u + (5u << 20) + 5u);

  // A root that is one file, and one that does not exist.
  ASSERT_TRUE(CountTree(tree.Path("src/a.txt"), stop, &totals));
  // The totals still held 5 files from the call before, so 1 shows that a call starts afresh
  // instead of adding on.
  EXPECT_EQ(totals.files, 1);
  EXPECT_EQ(totals.bytes, 5u);
  ASSERT_TRUE(CountTree(tree.Path("missing"), stop, &totals));
  EXPECT_EQ(totals.files, 0);
}

TEST(TreeCount, WithExclusionRulesCountsWhatTheImportKeeps) {
  testing::TempTree tree;
  tree.WriteFile("src/keep.c", "int main;");
  tree.WriteFile("src/sub/keep.h", "h");
  tree.WriteFile("src/sub/b.o", std::string(1000, 'o'));
  tree.WriteFile("src/.git/objects/ab", std::string(5000, 'g'));
  tree.WriteFile("src/.git/HEAD", "ref");
  tree.MakeDir("db");
  RunOptions options;
  // "*.o" drops b.o in a subdirectory, ".git" drops that directory with everything below it. What
  // remains is keep.c with 9 bytes and keep.h with 1, hence 2 files and 10 bytes.
  options.excludes = {"*.o", ".git"};
  const ExcludeRules rules(options.excludes);

  TreeTotals totals;
  const std::atomic<bool> stop{false};
  ASSERT_TRUE(CountTree(tree.Path("src"), stop, &totals, &rules));
  const testing::ImportOutcome outcome =
      testing::RunJob(tree.Path("src"), tree.Path("db/out.sqlite3"), options);
  EXPECT_EQ(totals.files, 2);
  EXPECT_EQ(totals.bytes, 10u);
  EXPECT_EQ(totals.files, outcome.report.filesMet);
  EXPECT_EQ(totals.bytes, outcome.report.bytesStored);
}

// The flag is already set when the count begins, so not one of the 50 files may be counted.
TEST(TreeCount, StopsWhenAsked) {
  testing::TempTree tree;
  for (int i = 0; i < 50; ++i) tree.WriteFile("src/f" + std::to_string(i), "x");
  TreeTotals totals;
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(CountTree(tree.Path("src"), stop, &totals));
  EXPECT_EQ(totals.files, 0);
}

// Returns void because the ASSERT macros need it; a failed one leaves this function only, not the
// calling test.
void Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(StoredRows, CountsTheRowsOrSaysThereIsNothingToCount) {
  testing::TempTree tree;
  const std::string rows = tree.Path("rows.sqlite3");
  Exec(rows,
       "CREATE TABLE Resources (ResourceName, ResourceSize, ResourceData);"
       "INSERT INTO Resources VALUES ('a', '1 bytes', x'00'), ('b', '1 bytes', x'01');");
  const std::string otherTable = tree.Path("other.sqlite3");
  Exec(otherTable, "CREATE TABLE Other (x); INSERT INTO Other VALUES (1);");
  tree.WriteFile("text.txt", "not a database at all, just some text");
  tree.WriteFile("empty.sqlite3", "");

  EXPECT_EQ(CountStoredRows(rows), 2);
  EXPECT_EQ(CountStoredRows(otherTable), -1);
  EXPECT_EQ(CountStoredRows(tree.Path("text.txt")), -1);
  EXPECT_EQ(CountStoredRows(tree.Path("empty.sqlite3")), -1);
  EXPECT_EQ(CountStoredRows(tree.Path("missing.sqlite3")), -1);
  // sqlite3_open creates a missing file by default once it is used, so this guards the way the
  // count opens its database.
  EXPECT_FALSE(std::ifstream(tree.Path("missing.sqlite3")).good()) << "the count created the file";
  EXPECT_EQ(CountStoredRows(tree.Root()), -1);

  // Held by a writer in exclusive mode (as a running import holds it).
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(rows.c_str(), &writer), SQLITE_OK);
  // In exclusive locking mode SQLite keeps its file lock after COMMIT, until the connection
  // closes. Row 'c' is therefore stored but cannot be counted yet: -1 while the writer is open, 3
  // after it is closed.
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA locking_mode = EXCLUSIVE; BEGIN; "
                                 "INSERT INTO Resources VALUES ('c', '1 bytes', x'02'); COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(CountStoredRows(rows), -1);
  sqlite3_close(writer);
  EXPECT_EQ(CountStoredRows(rows), 3);
}

}  // namespace
}  // namespace blobloader
