// Files of kernel file systems (procfs, sysfs, cgroupfs) report a size of 0
// or of one page whatever they hold, and some give their contents only to a
// first read with a large enough buffer. Each is stored as a reader sees it
// when reading it whole; the size text is what was read. Each case is skipped
// where its file system is not mounted.
#include <sys/stat.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace {

struct PseudoFile {
  const char* name;
  const char* path;  // a file whose contents do not change while the test runs
};

void PrintTo(const PseudoFile& c, std::ostream* os) { *os << c.name; }

const PseudoFile kFiles[] = {
    // procfs sysctl files: size 0, contents only for a first read that holds them whole.
    {"ProcSysNumber", "/proc/sys/kernel/pid_max"},
    {"ProcSysText", "/proc/sys/kernel/ostype"},
    {"ProcSysNumbers", "/proc/sys/kernel/printk"},
    // sysfs attributes: size 4096.
    {"SysCpuList", "/sys/devices/system/cpu/possible"},
    {"SysKernelText", "/sys/kernel/mm/transparent_hugepage/enabled"},
    // cgroup control files below /sys: size 0.
    {"SysCgroupV2", "/sys/fs/cgroup/cgroup.controllers"},
    {"SysCgroupV1", "/sys/fs/cgroup/pids/cgroup.clone_children"},
};

class PseudoFileTest : public ::testing::TestWithParam<PseudoFile> {};

TEST_P(PseudoFileTest, StoredAsAWholeReadSeesIt) {
  const std::string path = GetParam().path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    GTEST_SKIP() << path << " is not there: its file system is not mounted here";
  }
  const std::string expected = testing::ReadWholeFile(path);
  if (expected.empty()) GTEST_SKIP() << path << " cannot be read here";

  testing::TempTree tree;
  const testing::ImportOutcome outcome = testing::RunImport(path, tree.Path("out.db"));
  ASSERT_EQ(1, outcome.result) << testing::Describe(outcome.events);
  testing::DbReader db(tree.Path("out.db"));
  const std::vector<testing::StoredRow> rows = db.Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(testing::StoredName(path), rows[0].name);
  EXPECT_EQ(expected, rows[0].data) << "status size " << st.st_size;
  EXPECT_EQ(std::to_string(expected.size()) + " bytes", rows[0].sizeText);
}

INSTANTIATE_TEST_SUITE_P(Files, PseudoFileTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<PseudoFile>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace blobloader
