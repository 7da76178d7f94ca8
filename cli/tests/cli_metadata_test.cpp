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
#include "testing/db_writer.h"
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

// Every row of the table: its rowid, Directory and bytes, read through SQLite.
std::vector<std::string> RowsOfTable(const std::string& db) {
  return testing::Lines(DbReader(db).Text(
      "SELECT group_concat(rowid || ' ' || quote(Directory) || ' ' || hex(Entries), char(10)) "
      "FROM (SELECT rowid, * FROM BlobloaderEntries ORDER BY rowid)"));
}

// The rows whose Directory is not the one given.
std::vector<std::string> RowsNotOf(const std::vector<std::string>& rows,
                                   const std::string& quotedDirectory) {
  std::vector<std::string> others;
  for (const std::string& row : rows) {
    if (row.find(" " + quotedDirectory + " ") == std::string::npos) others.push_back(row);
  }
  return others;
}

// A directory of more files than a batch holds, with a directory among
// them: its entries span rows, and every reader takes them as one
// sequence; an update of an unchanged tree writes nothing, and a chmod
// rewrites the rows of that one directory only.
TEST(CliMetadataLayoutTest, ADirectorySpansRowsAndAnUpdateRewritesOnlyTheOneThatChanged) {
  TempTree tree;
  const int kFiles = 6200;
  for (int i = 0; i < kFiles; ++i) {
    if (i == kFiles / 2) tree.WriteFile("src/big/sub/inner", "x");
    tree.WriteFile("src/big/f" + std::to_string(i), "");
  }
  tree.WriteFile("src/other/a", "a");
  tree.WriteFile("src/other/b", "b");
  tree.Chmod("src/other/a", 0600);
  std::string out, err;
  ASSERT_EQ(InTree(tree, {"import", "--quiet", "--metadata", "--track", "src", "db"}, &out, &err),
            0)
      << out << err;
  const std::string db = tree.Path("db");
  EXPECT_GE(DbReader(db).Integer("SELECT count(*) FROM BlobloaderEntries WHERE "
                                 "Directory = 'src\\big\\'"),
            2);
  const std::vector<StoredEntry> entries = ReadStoredEntries(db);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFiles + 7));
  for (const StoredEntry& entry : entries) {
    std::string path = entry.FullName();
    std::replace(path.begin(), path.end(), '\\', '/');
    struct stat st;
    ASSERT_EQ(lstat(tree.Path(path).c_str(), &st), 0) << path;
    ASSERT_EQ(entry.mode, st.st_mode & 07777) << path;
    ASSERT_EQ(entry.mtimeNs, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                 st.st_mtim.tv_nsec)
        << path;
  }
  // Each file's facts are found, whichever row holds them.
  ASSERT_EQ(InTree(tree, {"list", "-l", "db"}, &out, &err), 0) << err;
  EXPECT_EQ(CountLinesStartingWith(out, "-rw-r--r-- "), kFiles + 2) << err;
  EXPECT_EQ(InTree(tree, {"verify", "--quiet", "--metadata", "src", "db"}, &out, &err), 0)
      << out << err;

  const std::vector<std::string> imported = RowsOfTable(db);
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(RowsOfTable(db), imported);

  tree.Chmod("src/other/b", 0640);
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_TRUE(Contains(out, "0 added, 0 replaced, 0 removed")) << out;
  const std::vector<std::string> updated = RowsOfTable(db);
  EXPECT_EQ(RowsNotOf(updated, "'src\\other\\'"), RowsNotOf(imported, "'src\\other\\'"));
  EXPECT_NE(updated, imported);
  EXPECT_EQ(FindStoredEntry(ReadStoredEntries(db), "src\\other\\b").mode, 0640u);
  EXPECT_EQ(FindStoredEntry(ReadStoredEntries(db), "src\\other\\a").mode, 0600u);
  EXPECT_EQ(InTree(tree, {"verify", "--quiet", "--metadata", "src", "db"}, &out, &err), 0)
      << out << err;

  // A directory gone takes its rows with it.
  ASSERT_EQ(::unlink(tree.Path("src/big/sub/inner").c_str()), 0);
  ASSERT_EQ(::rmdir(tree.Path("src/big/sub").c_str()), 0);
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(DbReader(db).Integer("SELECT count(*) FROM BlobloaderEntries WHERE "
                                 "Directory = 'src\\big\\sub\\'"),
            0);
  EXPECT_EQ(ReadStoredEntries(db).size(), static_cast<std::size_t>(kFiles + 5));
}

// The root's own entry lies in the row of its prefix ("" for "src", "" and
// "." for an import of "."), a name holding '\' in the row of the part
// before it; both read back and stay unchanged through an update.
TEST(CliMetadataLayoutTest, TheRootAndNamesWithABackslashRoundTrip) {
  TempTree tree;
  tree.WriteFile("src/a\\b", "a file named with a backslash");
  tree.WriteFile("src/c/x", "x");
  tree.Chmod("src", 0750);
  std::string out, err;
  ASSERT_EQ(InTree(tree, {"import", "--quiet", "--metadata", "--track", "src", "db"}, &out, &err),
            0)
      << out << err;
  const std::vector<StoredEntry> entries = ReadStoredEntries(tree.Path("db"));
  const StoredEntry root = FindStoredEntry(entries, "src");
  EXPECT_EQ(root.directory, "");
  EXPECT_EQ(root.kind, 1);
  EXPECT_EQ(root.mode, 0750u);
  const StoredEntry odd = FindStoredEntry(entries, "src\\a\\b");
  EXPECT_EQ(odd.directory, "src\\a\\");
  EXPECT_EQ(odd.name, "b");
  EXPECT_EQ(odd.kind, 0);
  EXPECT_EQ(InTree(tree, {"verify", "--metadata", "src", "db"}, &out, &err), 0) << out << err;
  const std::vector<std::string> before = RowsOfTable(tree.Path("db"));
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(RowsOfTable(tree.Path("db")), before);
  ASSERT_EQ(InTree(tree, {"list", "-l", "db"}, &out, &err), 0) << err;
  EXPECT_TRUE(Contains(out, "src/a/b")) << out;

  // A file "c\\x" beside the folder c holding x: both are "src\\c\\x", and the
  // Directory "src\\c\\" is met twice by the walk; an update keeps both.
  tree.WriteFile("src/c\\x", "the other x");
  // Other entries of src, so that the walk is unlikely to meet "c\\x" right
  // after what c holds (then the two would be met as one).
  for (int i = 0; i < 30; ++i) tree.WriteFile("src/filler" + std::to_string(i), "");
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  const auto described = [&]() {
    std::vector<std::string> all;
    for (const StoredEntry& entry : ReadStoredEntries(tree.Path("db"))) {
      all.push_back(entry.FullName() + " " + entry.KindWord());
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> twice = described();
  EXPECT_EQ(std::count(twice.begin(), twice.end(), "src\\c\\x file"), 2);
  ASSERT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(described(), twice);
  ASSERT_EQ(::unlink(tree.Path("src/c\\x").c_str()), 0);  // verify cannot tell the two apart

  // From inside the tree: the root is ".".
  std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Path("src"),
                                kCli, "import", "--quiet", "--metadata", ".", "../dot"};
  ASSERT_EQ(RunToEnd(argv, &out, &err), 0) << out << err;
  const StoredEntry dot = FindStoredEntry(ReadStoredEntries(tree.Path("dot")), ".");
  EXPECT_EQ(dot.directory, "");
  EXPECT_EQ(dot.mode, 0750u);
  argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Path("src"), kCli, "verify",
          "--metadata", ".", "../dot"};
  EXPECT_EQ(RunToEnd(argv, &out, &err), 0) << out << err;
}

// A table BlobloaderEntries of another layout (one row per entry, as an
// earlier build wrote it) is not this version's: readers say so and work
// as without it, verify --metadata cannot compare, and neither an import
// nor an update touches it unless told to replace the database.
TEST(CliMetadataLayoutTest, ATableOfAnotherLayoutIsLeftAlone) {
  TempTree tree;
  MakeSource(tree);
  std::string out, err;
  ASSERT_EQ(InTree(tree, {"import", "--quiet", "--track", "src", "db"}, &out, &err), 0) << err;
  {
    DbWriter db(tree.Path("db"));
    db.Exec("CREATE TABLE BlobloaderEntries (ResourceName TEXT, Kind TEXT, Mode INTEGER, "
            "MtimeNs INTEGER, Uid INTEGER, Gid INTEGER, UserName TEXT, GroupName TEXT, "
            "LinkTarget BLOB);"
            "INSERT INTO BlobloaderEntries VALUES ('src\\f', 'file', 511, 0, 0, 0, NULL, NULL, "
            "NULL)");
  }
  const std::string kSaid = "has a layout this version does not know";
  EXPECT_EQ(InTree(tree, {"verify", "--metadata", "src", "db"}, &out, &err), 2) << out << err;
  EXPECT_TRUE(Contains(err, kSaid)) << err;
  EXPECT_EQ(InTree(tree, {"list", "-l", "db"}, &out, &err), 0) << out << err;
  EXPECT_TRUE(Contains(err, kSaid)) << err;
  EXPECT_EQ(InTree(tree, {"extract", "db", "out"}, &out, &err), 0) << out << err;
  EXPECT_TRUE(Contains(err, kSaid)) << err;
  struct stat st;
  ASSERT_EQ(::stat(tree.Path("out/src/f").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 07777, 0777u);  // not the table's mode
  EXPECT_EQ(InTree(tree, {"update", "--metadata", "src", "db"}, &out, &err), 2) << out << err;
  EXPECT_TRUE(Contains(err + out, kSaid)) << out << err;
  EXPECT_EQ(InTree(tree, {"update", "src", "db"}, &out, &err), 0) << out << err;
  EXPECT_EQ(InTree(tree, {"import", "src", "db"}, &out, &err), 2) << out << err;
  EXPECT_TRUE(Contains(err, "BlobloaderEntries")) << err;
  EXPECT_EQ(DbReader(tree.Path("db")).Integer("SELECT Mode FROM BlobloaderEntries"), 511);

  // This version's own table is no foreign one: a new import replaces it.
  ASSERT_EQ(InTree(tree, {"import", "--quiet", "--metadata", "src", "mine"}, &out, &err), 0);
  EXPECT_EQ(InTree(tree, {"import", "--quiet", "src", "mine"}, &out, &err), 0) << out << err;
}

// Each link policy keeps the links it says in the table: follow and inside
// every link (the one to a file also has its Resources row), skip none; and
// verify --metadata with the same policy agrees.
TEST(CliMetadataLayoutTest, EachLinkPolicyKeepsItsLinks) {
  const struct {
    const char* policy;
    std::vector<std::string> links;
  } cases[] = {{"follow", {"src\\dangling", "src\\l"}},
               {"inside", {"src\\dangling", "src\\l"}},
               {"skip", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    TempTree tree;
    MakeSource(tree);
    std::string out, err;
    ASSERT_EQ(InTree(tree, {"import", "--quiet", "--metadata", "--links", c.policy, "src", "db"},
                     &out, &err),
              0)
        << out << err;
    std::vector<std::string> links;
    for (const StoredEntry& entry : ReadStoredEntries(tree.Path("db"))) {
      if (entry.kind == 2) links.push_back(entry.FullName());
    }
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(InTree(tree, {"verify", "--metadata", "--links", c.policy, "src", "db"}, &out,
                     &err),
              0)
        << out << err;
  }
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
