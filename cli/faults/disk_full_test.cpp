// Disk full: the database lies on a 2 MiB tmpfs that the tree does not fit
// on. The run must end with -5 and exit status 1, never print the statistics
// or a " Complete " that follows them, leave a file that SQLite still reads
// (whole batches only) and leave the source tree as it was.
//
// The tmpfs is mounted in a private mount namespace of this test process (the
// CLI child inherits it), so nothing stays mounted if the test dies; where
// that is refused, a plain mount under the scratch directory is tried and
// unmounted at the end, and the test is skipped when neither works.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/db_probe.h"
#include "cli/faults/support/tree_facts.h"

namespace blobloader {
namespace faults {
namespace {

// A small tmpfs mounted at a directory for the lifetime of the object.
class SmallTmpfs {
 public:
  // Mounts a tmpfs of `size` (mount's size= text) at dir. ok() tells whether
  // it worked; why() says why not.
  // REQUIRES: dir exists.
  SmallTmpfs(const std::string& dir, const std::string& size) : m_dir(dir) {
    if (::unshare(CLONE_NEWNS) == 0) {
      // Keep the new mount out of the parent namespace.
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      m_why = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
      return;
    }
    m_mounted = true;
  }
  ~SmallTmpfs() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool ok() const { return m_mounted; }
  const std::string& why() const { return m_why; }

 private:
  std::string m_dir;
  std::string m_why;
  bool m_mounted = false;
};

struct DiskFullCase {
  const char* name;
  int files;           // regular files in the tree
  std::size_t bytes;   // size of each
};

// Each tree is larger than the 2 MiB the database may use: the first batch
// does not fit; a first batch of 5000 small files fits and the second does
// not; one file too large to be read ahead in one piece (it is streamed into
// the row) does not fit.
const DiskFullCase kCases[] = {
    {"FirstBatchDoesNotFit", 3000, 1024},
    {"SecondBatchDoesNotFit", 9000, 100},
    {"StreamedFileDoesNotFit", 1, 6u << 20},
};

// Names the case in gtest's messages.
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFullTest : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFullTest, EndsWithMinus5AndClaimsNoSuccess) {
  const DiskFullCase& c = GetParam();
  TempTree tree;
  const std::string source = tree.Path("src");
  for (int i = 0; i < c.files; ++i) {
    tree.WriteFile("src/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin",
                   PatternBytes(c.bytes, static_cast<std::uint64_t>(i)));
  }
  const std::uint64_t before = TreeDigest(source);

  tree.MakeDir("small");
  SmallTmpfs small(tree.Path("small"), "2m");
  if (!small.ok()) GTEST_SKIP() << small.why();
  const std::string database = tree.Path("small/full.sqlite3");

  const CliOutcome run = RunCli(source, database, tree.Root());
  SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);

  EXPECT_TRUE(run.exited && run.status == 1) << run.Describe();
  EXPECT_TRUE(HasErrorLine(run.out, -5));
  EXPECT_TRUE(Contains(run.out, "Database error: ")) << "the cause is not named";
  EXPECT_FALSE(HasStatistics(run.out)) << "statistics printed for a failed run";
  EXPECT_FALSE(ClaimsSuccess(run.out));
  EXPECT_EQ(before, TreeDigest(source)) << "the source tree was changed";

  // Whatever is left must still be a database holding whole batches only.
  long long rows = -1;
  ASSERT_TRUE(SoundDatabase(database, &rows));
  EXPECT_EQ(0, rows % 5000) << rows << " rows: a partial batch was kept";
  EXPECT_EQ(std::vector<std::string>(), OtherFilesIn(tree.Path("small"), {"full.sqlite3"}));
}

INSTANTIATE_TEST_SUITE_P(Trees, DiskFullTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskFullCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace faults
}  // namespace blobloader
