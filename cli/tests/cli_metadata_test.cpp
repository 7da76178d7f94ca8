// The metadata table end to end, the real binary as a child: what import
// --metadata stores (read back through SQLite) with --exclude and --index,
// verify --metadata naming each kind of change, and update keeping the
// table in step without rewriting a BLOB for a change of mode alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/stored_entries.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();

// Runs the CLI in the tree's root, so that the names start with "src".
int InTree(TempTree& tree, const std::vector<std::string>& args, std::string* out,
           std::string* err) {
  std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Root(), kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv, out, err);
}

void MakeSource(TempTree& tree) {
  tree.WriteFile("src/f", "file");
  tree.Chmod("src/f", 0640);
  tree.WriteFile("src/d/g", "below");
  tree.MakeDir("src/gone");
  tree.MakeDir("src/skip/deeper");
  tree.Symlink("f", "src/l");
  tree.Symlink("nowhere", "src/dangling");
}

TEST(CliMetadataImportTest, TheTableHoldsEveryEntryKeptWithExcludeAndIndex) {
  TempTree tree;
  MakeSource(tree);
  std::string out, err;
  ASSERT_EQ(InTree(tree, {"import", "--metadata", "--index", "--exclude", "skip", "src", "db"},
                   &out, &err),
            0)
      << out << err;
  DbReader db(tree.Path("db"));
  const std::vector<StoredEntry> entries = ReadStoredEntries(tree.Path("db"));
  std::vector<std::string> described;
  for (const StoredEntry& entry : entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", entry.mode);
    described.push_back(entry.FullName() + " " + entry.KindWord() + " " + mode + " " +
                        (entry.kind == 2 ? entry.target : "-"));
  }
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, (std::vector<std::string>{
                           "src directory 755 -", "src\\d directory 755 -",
                           "src\\d\\g file 644 -", "src\\dangling symlink 777 nowhere",
                           "src\\f file 640 -", "src\\gone directory 755 -",
                           "src\\l symlink 777 f"}));
  // One row per directory met: the root's own entry in the row of "", the
  // others in the rows of their directories, all of them TEXT and BLOB.
  EXPECT_EQ(db.Text("SELECT group_concat(quote(Directory) || ' ' || typeof(Entries), ', ') "
                    "FROM (SELECT * FROM BlobloaderEntries ORDER BY rowid)"),
            "'' blob, 'src\\' blob, 'src\\d\\' blob");
  // Each entry's time is its own, to the nanosecond.
  struct stat st;
  ASSERT_EQ(lstat(tree.Path("src/f").c_str(), &st), 0);
  EXPECT_EQ(FindStoredEntry(entries, "src\\f").mtimeNs,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(FindStoredEntry(entries, "src\\f").uid, st.st_uid);
  EXPECT_EQ(db.Integer("SELECT count(*) FROM sqlite_master WHERE name IN "
                       "('ResourcesByName', 'BlobloaderEntriesByDirectory')"),
            2);

  // Without --metadata there is no such table: the file is the plain one.
  ASSERT_EQ(InTree(tree, {"import", "src", "plain"}, &out, &err), 0) << out << err;
  EXPECT_EQ(DbReader(tree.Path("plain")).Text("SELECT group_concat(name) FROM sqlite_master"),
            "Resources");
}

struct ChangeCase {
  const char* name;
  std::function<void(TempTree&)> change;
  std::vector<std::string> lines;  // what verify --metadata must name
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

void SetTime(const std::string& path, long long seconds) {
  const struct timespec times[2] = {{seconds, 5}, {seconds, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

const ChangeCase kChanges[] = {
    {"Nothing", [](TempTree&) {}, {}},
    {"Chmod", [](TempTree& t) { t.Chmod("src/f", 0600); },
     {"metadata differs src/f: mode 0600, stored 0640"}},
    {"Touch",
     [](TempTree& t) {
       const long long then = 1000000000;
       SetTime(t.Path("src/d/g"), then);
     },
     {"metadata differs src/d/g: mtime 1000000000.000000005, stored "}},
    {"Retarget",
     [](TempTree& t) {
       ::unlink(t.Path("src/l").c_str());
       t.Symlink("./f", "src/l");  // the same file: only the link changed
       ::unlink(t.Path("src/dangling").c_str());
       t.Symlink("elsewhere", "src/dangling");
     },
     {"metadata differs src/l: ", "link target ./f, stored f",
      "metadata differs src/dangling: "}},
    {"DirectoryAddedAndGone",
     [](TempTree& t) {
       ::rmdir(t.Path("src/gone").c_str());
       t.MakeDir("src/new");
     },
     {"metadata missing src/new", "extra entry src/gone", "metadata differs src: mtime "}},
};

class CliVerifyMetadataTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CliVerifyMetadataTest, NamesWhatChangedAndUpdateBringsTheTableInStep) {
  const ChangeCase& c = GetParam();
  TempTree tree;
  MakeSource(tree);
  std::string out, err;
  ASSERT_EQ(InTree(tree, {"import", "--metadata", "--track", "src", "db"}, &out, &err), 0)
      << out << err;
  const std::int64_t rowidOfF =
      DbReader(tree.Path("db")).Integer("SELECT rowid FROM Resources WHERE ResourceName = 'src\\f'");
  c.change(tree);

  EXPECT_EQ(InTree(tree, {"verify", "--metadata", "src", "db"}, &out, &err),
            c.lines.empty() ? 0 : 1)
      << out << err;
  for (const std::string& line : c.lines) EXPECT_TRUE(Contains(out, line)) << line << "\n" << out;
  // The plain verify does not look at the table.
  EXPECT_EQ(InTree(tree, {"verify", "src", "db"}, &out, &err), 0) << out << err;

  // update: the files' rows are untouched (no contents changed), the table
  // follows the tree, and verify --metadata finds nothing after it.
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_TRUE(Contains(out, "0 added, 0 replaced, 0 removed, 3 unchanged")) << out;
  EXPECT_EQ(DbReader(tree.Path("db"))
                .Integer("SELECT rowid FROM Resources WHERE ResourceName = 'src\\f'"),
            rowidOfF);
  EXPECT_EQ(InTree(tree, {"verify", "--metadata", "src", "db"}, &out, &err), 0) << out << err;
}

INSTANTIATE_TEST_SUITE_P(Changes, CliVerifyMetadataTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(CliVerifyMetadataTest, ADatabaseWithoutTheTableCannotBeCompared) {
  TempTree tree;
  MakeSource(tree);
  std::string out, err;
  ASSERT_EQ(InTree(tree, {"import", "src", "db"}, &out, &err), 0);
  EXPECT_EQ(InTree(tree, {"verify", "--metadata", "src", "db"}, &out, &err), 2);
  EXPECT_TRUE(Contains(err, "no table BlobloaderEntries")) << err;
  // update --metadata creates it; a later verify --metadata agrees.
  ASSERT_EQ(InTree(tree, {"update", "--metadata", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(InTree(tree, {"verify", "--metadata", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(ReadStoredEntries(tree.Path("db")).size(), 9u);
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
