// Permission denied: the CLI runs as nobody over a tree with unreadable
// files and directories that cannot be listed or searched. Each such entry
// is named in a "Skipped" line, gets no row, is counted in the summary, the
// walk goes on, and the run ends with exit status 3. The skip lines are
// capped, the summary counts every entry.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/db_reader.h"

namespace blobloader {
namespace faults {
namespace {

class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!CanRunAsNobody(&why)) GTEST_SKIP() << "cannot run as nobody: " << why;
    m_tree.Chmod("", 0755);  // nobody must reach the tree
    m_tree.MakeDir("src");
    m_tree.MakeDir("db");
    m_tree.Chmod("db", 0777);
    m_source = m_tree.Path("src");
    m_dbDir = m_tree.Path("db");
  }

  // Writes a readable file that must get its row.
  // relative is below the source directory.
  void Readable(const std::string& relative, const std::string& contents, mode_t mode = 0644) {
    m_tree.WriteFile("src/" + relative, contents);
    m_tree.Chmod("src/" + relative, mode);
    m_expected[StoredName(m_source + "/" + relative)] = contents;
  }
  // A file that nobody may read.
  void Unreadable(const std::string& relative) {
    m_tree.WriteFile("src/" + relative, "nobody may read this");
    m_tree.Chmod("src/" + relative, 0000);
  }
  void Chmod(const std::string& relative, mode_t mode) { m_tree.Chmod("src/" + relative, mode); }
  void Write(const std::string& relative, const std::string& contents) {
    m_tree.WriteFile("src/" + relative, contents);
  }

  // Runs as nobody and checks the rows: exactly the readable files, byte
  // for byte.
  CliOutcome RunAndCheckRows() {
    const std::string database = m_dbDir + "/out.sqlite3";
    CliChildOptions options;
    options.asNobody = true;
    CliOutcome run = RunCliChild(m_source, database, options);
    EXPECT_TRUE(SoundDatabase(database));
    testing::DbReader probe(database);
    std::map<std::string, std::string> stored;
    for (const auto& row : probe.RowsByName()) stored[row.first] = row.second.data;
    EXPECT_EQ(m_expected, stored);
    return run;
  }

  // True when some line reads "Skipped <path>: ..." (file) or
  // "Skipped directory <path>: ..." (directory).
  static bool Named(const std::string& log, const std::string& path, bool directory) {
    const std::string prefix = std::string(directory ? "Skipped directory " : "Skipped ") + path + ": ";
    return CountLinesStartingWith(log, prefix) > 0;
  }

  TempTree m_tree;
  std::string m_source;
  std::string m_dbDir;
  std::map<std::string, std::string> m_expected;
};

TEST_F(PermissionTest, UnreadableEntriesAreNamedSkippedAndCounted) {
  Readable("plain.txt", "plain contents");
  Readable("readonly.txt", "read-only contents", 0444);
  Readable("empty", "");
  Unreadable("secret.txt");
  // Cannot be listed at all.
  Write("locked/hidden.txt", "hidden");
  Write("locked/inner/deeper.txt", "deeper");
  Chmod("locked", 0000);
  // Searchable but not listable: its names cannot be learnt.
  Write("nolist/inner.txt", "inner");
  Chmod("nolist", 0311);
  // Listable but not searchable: the names are there, the files cannot be
  // reached.
  Write("nosearch/a.txt", "unreachable");
  Chmod("nosearch", 0644);
  // The walk goes on past all of them.
  Readable("zz/after/last.txt", "after the unreadable ones");

  const CliOutcome run = RunAndCheckRows();
  SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);
  EXPECT_TRUE(run.exited && run.status == 3) << run.Describe();
  EXPECT_TRUE(Named(run.out, m_source + "/secret.txt", false));
  EXPECT_TRUE(Named(run.out, m_source + "/locked", true));
  EXPECT_TRUE(Named(run.out, m_source + "/nolist", true));
  EXPECT_TRUE(Named(run.out, m_source + "/nosearch/a.txt", false) ||
              Named(run.out, m_source + "/nosearch", true))
      << "the unreachable file (or its directory) is not named";
  int files = -1, dirs = -1;
  ASSERT_TRUE(ReadSummary(run.out, &files, &dirs));
  EXPECT_EQ(4, files + dirs) << files << " files, " << dirs << " directories";
  EXPECT_GE(dirs, 2);
  EXPECT_TRUE(HasStatistics(run.out));
  EXPECT_EQ(1, CountLinesStartingWith(run.out, " Complete "));
}

TEST_F(PermissionTest, SkipLinesAreCappedButTheSummaryCountsAll) {
  const int kUnreadable = 150;
  for (int i = 0; i < kUnreadable; ++i) Unreadable("u" + std::to_string(i));
  Readable("ok.txt", "readable");

  const CliOutcome run = RunAndCheckRows();
  SCOPED_TRACE("stderr:\n" + run.err);
  EXPECT_TRUE(run.exited && run.status == 3) << run.Describe();
  EXPECT_EQ(100, CountLinesStartingWith(run.out, "Skipped "));
  EXPECT_EQ(1, CountLinesStartingWith(run.out, "Further entries that got no row are not listed "));
  int files = -1, dirs = -1;
  ASSERT_TRUE(ReadSummary(run.out, &files, &dirs)) << run.out;
  EXPECT_EQ(kUnreadable, files);
  EXPECT_EQ(0, dirs);
}

}  // namespace
}  // namespace faults
}  // namespace blobloader
