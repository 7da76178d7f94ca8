// Update in place, judged against a fresh import of the same tree: a table
// of mutations, each applied to a database that a tracked import made, one
// that a plain import made, and once more with --checksum; row set against
// row set. Besides: a run that finds nothing changed (no write, no file
// read), and files or directories that can no longer be read.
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
using testing::BytesReadByThisProcess;
using testing::Event;
using testing::ExpectTrackingMatches;
using testing::FoundSummary;
using testing::ImportOutcome;
using testing::ImportWith;
using testing::PatternBytes;
using testing::SummaryLine;
using testing::TempTree;
using testing::UpdateTest;
using testing::UpdateWith;
using testing::kFixtureFiles;
using testing::kLargeSize;

// Imports a fixture tree, changes the tree, updates the database in place and then compares it
// with a second database imported from the changed tree. A table of changes is crossed with a
// table of ways to import and update, and each round gets a tree of its own. The later tests use
// the fixture's shared tree and paths instead, and watch bytes read, database contents and
// reported events. Those about permissions run jobs in a child as another user, whose outcome
// comes back encoded as text.
struct Mutation {
  const char* name;
  std::function<void(TempTree&)> apply;
  int added, replaced, removed, unchanged;
};

// The four numbers are added, replaced, removed and unchanged. Replaced, removed and unchanged
// must sum to the 14 rows present before; added, replaced and unchanged give the rows afterwards.
// For "several at once" that is 2 + 1 + 11 = 14 before and 1 + 2 + 11 = 14 after. A new entry has
// to keep both sums.
const Mutation kMutations[] = {
    {"nothing", [](TempTree&) {}, 0, 0, 0, 14},
    {"add", [](TempTree& t) { t.WriteFile("src/new/file.txt", "new"); }, 1, 0, 0, 14},
    {"remove", [](TempTree& t) { t.Remove("src/a.txt"); }, 0, 0, 1, 13},
    {"change, same size",
     [](TempTree& t) { t.WriteFile("src/same.bin", PatternBytes(1000, 99)); }, 0, 1, 0, 13},
    {"change, same size, modification time put back",
     [](TempTree& t) {
       // Must be taken before the write, which moves it. With size and modification time both as
       // before, a comparison of these two alone would miss the change, yet one replaced row is
       // expected even without --checksum.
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
       // The name has to be free before a directory can take it. The stored name changes with the
       // path, so this counts as one removed and one added, not as a replacement.
       t.Remove("src/becomes-dir");
       t.WriteFile("src/becomes-dir/now.txt", "inside");
     },
     1, 0, 1, 13},
    {"directory becomes a file",
     [](TempTree& t) {
       // The child goes first, so that the directory is empty when it is removed.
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
       // Only the time moves, so the row has to count as unchanged although the file looks newer.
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

// One way to reach the updated database: trackedImport shapes the first import, checksum the
// update that follows.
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
      // The import has to come before the mutation, or the update would find nothing to do. Both
      // databases lie in db, beside the source, because a database inside the source is rejected.
      ASSERT_EQ(kFixtureFiles,
                testing::RunJob(source, database, ImportWith(way.trackedImport)).result);
      mutation.apply(tree);

      const ImportOutcome update = testing::RunJob(source, database, UpdateWith(way.checksum));
      const ImportOutcome import = testing::RunJob(source, fresh, RunOptions());
      // Rejections are negative results. Without this check, an import and an update that both
      // failed with the same code would pass the comparison below.
      ASSERT_GE(import.result, 0) << testing::Describe(import.events);
      EXPECT_EQ(import.result, update.result) << testing::Describe(update.events);
      EXPECT_EQ(SummaryLine(mutation.added, mutation.replaced, mutation.removed,
                            mutation.unchanged),
                FoundSummary(update.events))
          << testing::Describe(update.events);

      testing::DbReader updated(database);
      testing::DbReader imported(fresh);
      EXPECT_EQ("ok", updated.Integrity());
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both row sets on failure, blobs
      // of several megabytes included.
      EXPECT_TRUE(imported.RowSet() == updated.RowSet()) << "the row sets differ";
      ExpectTrackingMatches(updated);
      EXPECT_EQ(32768, updated.Integer("PRAGMA page_size"));
    }
  }
}

// Nothing changed: the file is not written at all, and no file of the tree
// is read (the large one alone would be 5 MiB).
TEST_F(UpdateTest, NothingChangedReadsNoFileAndWritesNothing) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  // Read before the byte counter is taken, and compared only after the difference is computed, so
  // that the test's own reading of the database does not count against the update.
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
  // The large file alone accounts for twice its size: once read from the tree and once as the
  // value stored in the database.
  EXPECT_GT(BytesReadByThisProcess() - readBeforeChecksum,
            static_cast<std::int64_t>(2 * kLargeSize));
}

// As an ordinary user: a file that can no longer be read loses its row, as
// a fresh import gives it none, and is counted as skipped.
TEST_F(UpdateTest, FileThatBecameUnreadableLosesItsRow) {
  // The other user must be able to pass through the tree's root, and to create files in db, where
  // SQLite also puts its journal.
  m_tree.Chmod("", 0755);
  m_tree.Chmod("db", 0777);
  const std::string source = m_source;
  const std::string database = m_database;
  const std::string fresh = m_fresh;
  // The first import already runs as that user, so the database belongs to it and the later update
  // may write to it.
  const testing::ChildOutcome tracked = testing::RunAsNobody(
      [&] { return testing::Encode(testing::RunJob(source, database, ImportWith(true))); });
  if (!tracked.ran) GTEST_SKIP() << tracked.whyNot;
  // Taken away only after the tracked import, which needed to read the file to give it the row
  // that the update must now remove.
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

// As nobody, for whom permissions apply: a SOURCE that cannot be listed is
// refused, a directory below it that cannot be listed keeps its rows.
TEST_F(UpdateTest, UnlistableDirectoriesKeepTheirRows) {
  m_tree.Chmod("", 0755);
  m_tree.Chmod("db", 0777);
  // This import runs as the test's own user, so the database needs the wider mode set next before
  // the other user can update it.
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  ::chmod(m_database.c_str(), 0666);
  const std::string before = testing::ReadWholeFile(m_database);
  const std::string source = m_source;
  const std::string database = m_database;
  // Returns whether the child ran; whyNot is set either way, but outcome keeps its earlier value
  // if the child did not run.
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

  // The source must be listable again, or the update would be refused before it reached the
  // directory below.
  m_tree.Chmod("src", 0755);
  m_tree.Chmod("src/dir", 0);
  // A failure rather than a skip, as the first call has shown that a child can run here.
  ASSERT_TRUE(updateAsNobody(&outcome, &whyNot)) << whyNot;
  m_tree.Chmod("src/dir", 0755);
  // Rows below the unlisted directory appear in none of the four counts: 12 unchanged and 2 kept
  // make the 14 rows checked next.
  EXPECT_EQ(SummaryLine(0, 0, 0, 12), FoundSummary(outcome.events));
  testing::DbReader updated(m_database);
  EXPECT_EQ(kFixtureFiles, updated.RowCount()) << "rows below the unlisted directory went";
  // Stored names use backslashes, and LIKE takes a backslash literally without an ESCAPE clause.
  // The separators on both sides keep names such as becomes-dir from matching.
  EXPECT_EQ(2, updated.Integer("SELECT count(*) FROM Resources WHERE ResourceName LIKE '%\\dir\\%'"));
}

}  // namespace
}  // namespace blobloader
