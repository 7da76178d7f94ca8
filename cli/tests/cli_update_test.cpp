// blobloader-cli update and the import's new options, end to end: the
// README's commands on a small tree, the log and exit statuses of an update,
// --exclude and --exclude-from, --verbose, --track, --index, and the usage
// errors of options given where they do not belong.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();

class CliUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.WriteFile("src/a.txt", "alpha");
    m_tree.WriteFile("src/sub/b.bin", std::string("\0\x01\xff", 3));
    m_tree.WriteFile("src/.git/config", "[core]");
    m_tree.WriteFile("src/notes~", "backup");
    m_source = m_tree.Path("src");
    m_db = m_tree.Path("db.sqlite3");
  }

  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    const int status = RunToEnd(argv, out != nullptr ? out : &m_out, &err);
    m_err = err;
    return status;
  }

  TempTree m_tree;
  std::string m_source;
  std::string m_db;
  std::string m_out;
  std::string m_err;
};

// The README's commands: a tracked, indexed import with exclusions, then
// updates that find nothing and then some changes.
TEST_F(CliUpdateTest, TrackedImportThenUpdates) {
  m_tree.WriteFile("globs", "# editor backups\n*~\n");
  ASSERT_EQ(0, Run({"import", "--track", "--index", "--exclude", ".git", "--exclude-from",
                    m_tree.Path("globs"), m_source, m_db}))
      << m_out << m_err;
  {
    DbReader db(m_db);
    EXPECT_EQ(2, db.RowCount());
    EXPECT_EQ(2, db.Integer("SELECT count(*) FROM BlobloaderFiles"));
    EXPECT_EQ(1, db.Integer("SELECT count(*) FROM sqlite_master WHERE name = 'ResourcesByName'"));
  }
  const std::vector<std::string> exclusions{"--exclude", ".git", "--exclude", "*~"};
  std::vector<std::string> update{"update"};
  update.insert(update.end(), exclusions.begin(), exclusions.end());
  update.push_back(m_source);
  update.push_back(m_db);
  std::string out;
  EXPECT_EQ(0, Run(update, &out)) << m_err;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(7u, lines.size()) << out;
  EXPECT_EQ("Starting update.. ", lines[0]);
  EXPECT_EQ("0 added, 0 replaced, 0 removed, 2 unchanged ", lines[1]);
  EXPECT_EQ(" 2 ... ", lines[5]);
  EXPECT_EQ(" Complete ", lines[6]);

  m_tree.WriteFile("src/a.txt", "ALPHA, longer now");
  m_tree.WriteFile("src/c.txt", "new");
  m_tree.Remove("src/sub/b.bin");
  update.insert(update.begin() + 1, "--verbose");
  EXPECT_EQ(0, Run(update, &out)) << m_err;
  EXPECT_TRUE(Contains(out, "1 added, 1 replaced, 1 removed, 0 unchanged \n")) << out;
  EXPECT_TRUE(Contains(out, "Added " + m_source + "/c.txt \n")) << out;
  EXPECT_TRUE(Contains(out, "Excluded directory " + m_source + "/.git \n")) << out;
  DbReader db(m_db);
  EXPECT_EQ("ALPHA, longer now",
            db.Text("SELECT ResourceData FROM Resources WHERE ResourceName LIKE '%a.txt'"));
  EXPECT_EQ(2, db.RowCount());
  EXPECT_EQ("ok", db.Integrity());
}

// Exit statuses as the import's and the reading commands': a missing or
// refused database is 2 and leaves the file alone, as are rejected paths; a
// file that now gets no row is 3.
TEST_F(CliUpdateTest, ExitStatusesAreTheImports) {
  EXPECT_EQ(2, Run({"update", m_source, m_db}));
  EXPECT_TRUE(Contains(m_out, "Database file not found: " + m_db + ". Error -6 \n")) << m_out;
  EXPECT_NE(0, access(m_db.c_str(), F_OK)) << "the update created the database";

  m_tree.WriteFile("text.txt", "not a database");
  EXPECT_EQ(2, Run({"update", m_source, m_tree.Path("text.txt")}));
  EXPECT_TRUE(Contains(m_out, "is not an SQLite database. Error -6 \n")) << m_out;
  EXPECT_EQ("not a database", ReadWholeFile(m_tree.Path("text.txt")));

  EXPECT_EQ(2, Run({"update", m_tree.Path("missing"), m_db}));
  EXPECT_TRUE(Contains(m_out, "Invalid Import path. Error -2 \n")) << m_out;
  EXPECT_EQ(2, Run({"update", m_source, m_tree.Path("src/inside.sqlite3")}));
  EXPECT_TRUE(Contains(m_out, " Error -4 \n")) << m_out;

  ASSERT_EQ(0, Run({"import", m_source, m_db}));
  m_tree.WriteFile("src/huge", "");
  ASSERT_EQ(0, ::truncate(m_tree.Path("src/huge").c_str(), 1000000001));
  EXPECT_EQ(3, Run({"update", "--quiet", m_source, m_db}));
  EXPECT_EQ("", m_out);
}

// Options where they do not belong, and an exclusion file that cannot be
// read, are usage errors: status 2, nothing run, nothing created.
TEST_F(CliUpdateTest, MisplacedOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string> > lines = {
      {"import", "--checksum", m_source, m_db},
      {"update", "--track", m_source, m_db},
      {"import", "--exclude-from", m_tree.Path("no-such-file"), m_source, m_db},
      {"update", "--exclude", m_source},
      {"update", m_source},
  };
  for (const std::vector<std::string>& line : lines) {
    std::string shown;
    for (const std::string& word : line) shown += " " + word;
    SCOPED_TRACE(shown);
    EXPECT_EQ(2, Run(line));
    EXPECT_EQ("", m_out);
    EXPECT_TRUE(Contains(m_err, "Usage: blobloader-cli")) << m_err;
    EXPECT_NE(0, access(m_db.c_str(), F_OK));
  }
  Run({"import", "--exclude-from", m_tree.Path("no-such-file"), m_source, m_db});
  EXPECT_TRUE(Contains(m_err, m_tree.Path("no-such-file") + ": No such file or directory"))
      << m_err;
}

// verify leaves out what the import left out with the same exclusions.
TEST_F(CliUpdateTest, VerifyTakesTheSameExclusions) {
  ASSERT_EQ(0, Run({"import", "--exclude", ".git", "--exclude", "*~", m_source, m_db}));
  std::string out;
  EXPECT_EQ(1, Run({"verify", m_source, m_db}, &out)) << "the excluded files are missing rows";
  EXPECT_TRUE(Contains(out, "missing " + m_source + "/.git/config")) << out;
  EXPECT_EQ(0, Run({"verify", "--exclude", ".git", "--exclude", "*~", m_source, m_db}, &out))
      << out;
  EXPECT_EQ(0, Run({"verify", "--verbose", "--exclude", ".git", "--exclude", "*~", m_source,
                    m_db},
                   &out))
      << out;
  EXPECT_TRUE(Contains(out, "Excluded directory " + m_source + "/.git")) << out;
  EXPECT_EQ(2, Run({"verify", "--exclude-from", m_tree.Path("missing"), m_source, m_db}));
}

// The help of update names its options; the overview names update.
TEST_F(CliUpdateTest, HelpNamesUpdateAndItsOptions) {
  std::string out;
  EXPECT_EQ(0, Run({"update", "--help"}, &out));
  for (const char* part : {"update [options] SOURCE DATABASE", "--checksum", "--exclude",
                           "--exclude-from", "--index", "--verbose", "BlobloaderFiles"}) {
    EXPECT_TRUE(Contains(out, part)) << part << "\n" << out;
  }
  EXPECT_EQ(0, Run({"--help"}, &out));
  EXPECT_TRUE(Contains(out, "update")) << out;
  EXPECT_EQ(0, Run({"import", "--help"}, &out));
  for (const char* part : {"--track", "--index", "--exclude", "--verbose"}) {
    EXPECT_TRUE(Contains(out, part)) << part << "\n" << out;
  }
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
