// Disk full: the database lies on a small tmpfs that the tree does not fit
// on. The run must end with -5 and exit status 1, name the cause, never print
// the statistics or a " Complete " that follows them, leave a file that
// SQLite still reads holding the committed batches only, and leave the source
// tree as it was. The tmpfs is private to this test process and its CLI
// child; the test is skipped where it cannot be mounted.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/private_mount.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"
#include "testing/many_files.h"

namespace blobloader {
namespace faults {
namespace {

struct DiskFullCase {
  const char* name;
  const char* space;   // the tmpfs size
  int files;           // regular files in the tree
  std::size_t bytes;   // size of each
  long long rowsKept;  // rows the file must hold after the failure; -1: no table
};

// Each tree is larger than the space the database may use: not even the
// table fits; the first batch does not fit; a first batch of 5000 small files
// fits and the second does not; one file too large to be read ahead in one
// piece (it is streamed into its row) does not fit; one read whole but
// written into its BLOB's pages after its row does not fit.
const DiskFullCase kCases[] = {
    {"TableDoesNotFit", "40k", 1, 10, -1},
    {"FirstBatchDoesNotFit", "2m", 3000, 1024, 0},
    {"SecondBatchDoesNotFit", "2m", 10000, 200, 5000},
    {"StreamedFileDoesNotFit", "2m", 1, 6u << 20, 0},
    {"FileWrittenIntoItsPagesDoesNotFit", "2m", 1, 3u << 20, 0},
};

// Names the case in gtest's messages.
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFullTest : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFullTest, EndsWithMinus5AndClaimsNoSuccess) {
  const DiskFullCase& c = GetParam();
  TempTree tree;
  const std::string source = tree.Path("src");
  testing::WriteManyFiles(source, static_cast<std::uint64_t>(c.files), c.bytes, c.bytes);
  const std::uint64_t before = TreeDigest(source);

  tree.MakeDir("small");
  const PrivateMount small = PrivateMount::Tmpfs(tree.Path("small"), c.space);
  if (!small.ok()) GTEST_SKIP() << small.why();
  const std::string database = tree.Path("small/full.sqlite3");

  const CliOutcome run = RunCliChild(source, database);
  SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);

  EXPECT_TRUE(run.exited && run.status == 1) << run.Describe();
  EXPECT_TRUE(HasErrorLine(run.out, -5));
  EXPECT_TRUE(Contains(run.out, "Database error: ")) << "the cause is not named";
  EXPECT_FALSE(HasStatistics(run.out)) << "statistics printed for a failed run";
  EXPECT_FALSE(ClaimsSuccess(run.out));
  EXPECT_EQ(before, TreeDigest(source)) << "the source tree was changed";

  // Whatever is left must still be a database holding whole batches only.
  if (c.rowsKept < 0) {
    testing::DbReader probe(database);
    EXPECT_TRUE(probe.TryRowCount() <= 0) << "rows stored although the table did not fit";
  } else {
    long long rows = -1;
    ASSERT_TRUE(SoundDatabase(database, &rows));
    EXPECT_EQ(c.rowsKept, rows) << "not just the batches committed before the failure";
  }
  EXPECT_EQ(std::vector<std::string>(), OtherFilesIn(tree.Path("small"), {"full.sqlite3"}));
}

INSTANTIATE_TEST_SUITE_P(Trees, DiskFullTest, ::testing::ValuesIn(kCases),
                         testing::CaseName());

}  // namespace
}  // namespace faults
}  // namespace blobloader
