// Awkward source trees, one per case: very deep, very long names and paths,
// names that are not UTF-8, special files that must never be opened, link
// loops, links to the database being written. Each case states the rows it
// must get (names compared as bytes and as hex(ResourceName)), the exit
// status and the lines the log must hold; every case must leave the source
// tree unchanged and end within the timeout (a FIFO that is opened blocks).
// The same trees then make the round trip: extract gives back exactly the
// stored files, and verify finds the tree equal to its database.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/private_mount.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"
#include "testing/db_writer.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace faults {
namespace {

struct Expectation {
  std::map<std::string, std::string> rows;  // stored name -> contents
  int exitStatus = 0;
  int verifyStatus = 0;            // of verify after the import: 1 when a file got no row
  std::vector<std::string> lines;  // each must start some line of the log
  std::string skip;                // non-empty: the case cannot be built here
  bool sourceUnchanged = true;     // false: the tree reaches the database itself
  std::shared_ptr<PrivateMount> mount;  // held for the run
};

// Builds the tree below "src" of the TempTree and states what a run into
// database (whose directory exists) must give.
typedef std::function<Expectation(TempTree& tree, const std::string& database)> Builder;

struct TreeCase {
  const char* name;
  Builder build;
};

// Writes src/rel, a file that must get its row.
void Add(Expectation* e, TempTree& tree, const std::string& rel, const std::string& contents) {
  tree.WriteFile("src/" + rel, contents);
  e->rows[StoredName(tree.Path("src/" + rel))] = contents;
}

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

Expectation Deep(TempTree& tree, const std::string&) {
  Expectation e;
  Add(&e, tree, Repeat("d/", 1000) + "bottom.txt", "at the bottom of 1000 levels");
  Add(&e, tree, Repeat("d/", 500) + "middle.txt", "half way");
  Add(&e, tree, "top.txt", "top");
  return e;
}

Expectation LongNames(TempTree& tree, const std::string&) {
  Expectation e;
  Add(&e, tree, std::string(255, 'n'), "a name of 255 bytes");
  Add(&e, tree, std::string(255, 'D') + "/" + std::string(255, 'f'), "both 255");
  // 254 bytes of a two-byte UTF-8 character and one ASCII byte.
  Add(&e, tree, Repeat("\xc3\xa9", 127) + "x", "255 bytes of UTF-8");
  return e;
}

Expectation LongPaths(TempTree& tree, const std::string&) {
  Expectation e;
  std::string levels;
  for (int i = 0; i < 24; ++i) levels += std::string(200, static_cast<char>('a' + i)) + "/";
  const std::string deep = levels + std::string(255, 'z');
  EXPECT_GT(tree.Path("src/" + deep).size(), 4096u);
  Add(&e, tree, deep, "past 4096 bytes");
  Add(&e, tree, levels.substr(0, std::size_t{12} * 201) + "mid.txt", "mid");
  return e;
}

Expectation NonUtf8Names(TempTree& tree, const std::string&) {
  Expectation e;
  const char* names[] = {"\xff\xfe\xfd", "caf\xe9.txt", "\xc3\x28", "with space",
                         "new\nline", "back\\slash", "\x01\x7f", "\xe2\x82"};
  for (const char* name : names) Add(&e, tree, name, std::string("contents of ") + name);
  Add(&e, tree, "\x80" "dir/\xa0inner", "below a non-UTF-8 directory");
  // Each name that reads back wrong is named once, escaped; the run still
  // succeeds.
  const std::string src = tree.Path("src/");
  const char notUtf8[] = ": the name is not valid UTF-8; it is stored byte for byte ";
  for (const char* escaped : {"\\xFF\\xFE\\xFD", "caf\\xE9.txt", "\\xC3(", "\\xE2\\x82",
                              "\\x80dir/\\xA0inner"}) {
    e.lines.push_back("Note " + src + escaped + notUtf8);
  }
  e.lines.push_back("Note " + src +
                    "back\\slash: its name contains '\\', which reads back as a separator ");
  return e;
}

Expectation Fifos(TempTree& tree, const std::string&) {
  Expectation e;
  tree.MakeFifo("src/pipe");
  tree.MakeFifo("src/sub/pipe2");
  Add(&e, tree, "plain.txt", "next to a FIFO");
  Add(&e, tree, "sub/z.txt", "after a FIFO");
  return e;
}

Expectation Sockets(TempTree& tree, const std::string&) {
  Expectation e;
  tree.MakeSocket("src/sock");
  Add(&e, tree, "plain.txt", "next to a socket");
  return e;
}

Expectation Devices(TempTree& tree, const std::string&) {
  Expectation e;
  // /dev/zero would never end if read, /dev/null reads as empty, a block
  // device must not be touched.
  const std::string source = tree.Path("src");
  tree.MakeDir("src");
  if (!tree.MakeCharDevice("src/null") ||
      ::mknod((source + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0 ||
      ::mknod((source + "/loop0").c_str(), S_IFBLK | 0660, makedev(7, 0)) != 0) {
    e.skip = std::string("mknod needs root: ") + std::strerror(errno);
    return e;
  }
  Add(&e, tree, "plain.txt", "next to device nodes");
  return e;
}

Expectation Links(TempTree& tree, const std::string&) {
  Expectation e;
  Add(&e, tree, "plain.txt", "the link target");
  Add(&e, tree, "sub/inner.txt", "inside sub");
  tree.Symlink("loop_b", "src/loop_a");
  tree.Symlink("loop_a", "src/loop_b");
  tree.Symlink("self", "src/self");
  tree.Symlink("..", "src/sub/up");                 // a directory loop
  tree.Symlink(tree.Path("src"), "src/sub/root");   // the same, absolute
  tree.Symlink("nowhere", "src/broken");
  tree.Symlink("sub", "src/to_dir");                // not descended into
  // A link to a regular file is imported under its own name.
  tree.Symlink("plain.txt", "src/to_file");
  e.rows[StoredName(tree.Path("src/to_file"))] = "the link target";
  return e;
}

Expectation ReadOnlyAndEmptyFiles(TempTree& tree, const std::string&) {
  Expectation e;
  Add(&e, tree, "readonly.txt", "read-only contents");
  Add(&e, tree, "owner-only.txt", "owner read only");
  Add(&e, tree, "empty", "");
  tree.Chmod("src/readonly.txt", 0444);
  tree.Chmod("src/owner-only.txt", 0400);
  tree.Chmod("src/empty", 0444);
  return e;
}

Expectation SymlinkToTheDatabase(TempTree& tree, const std::string& database) {
  Expectation e;
  Add(&e, tree, "plain.txt", "plain");
  tree.Symlink(database, "src/db-link");
  e.exitStatus = 3;
  e.lines.push_back("Skipped " + tree.Path("src/db-link") + ": it is the database being written ");
  return e;
}

// The database's directory bind-mounted into the tree: no path text, no
// resolved path and no link gives the database away, only its device and
// inode, and it must still not be imported into itself.
Expectation DatabaseThroughABindMount(TempTree& tree, const std::string& database) {
  Expectation e;
  Add(&e, tree, "plain.txt", "plain");
  tree.MakeDir("src/bound");
  e.mount = std::make_shared<PrivateMount>(PrivateMount::Bind(tree.Path("db"), tree.Path("src/bound")));
  if (!e.mount->ok()) {
    e.skip = e.mount->why();
    return e;
  }
  EXPECT_EQ(tree.Path("db/out.sqlite3"), database);
  e.exitStatus = 3;
  e.lines.push_back("Skipped " + tree.Path("src/bound/out.sqlite3") +
                    ": it is the database being written ");
  e.sourceUnchanged = false;  // the database appears in it
  return e;
}

// A file one byte longer than one SQLite row may be (sparse, so cheap): it
// is named with the limit and gets no row, never a truncated one. The name
// is given as on disk and as the log writes it.
Expectation TooLarge(TempTree& tree, const std::string& name, const std::string& inLog) {
  Expectation e;
  Add(&e, tree, "plain.txt", "plain");
  tree.WriteSparse("src/" + name, 1000000001);
  e.exitStatus = 3;
  e.verifyStatus = 1;
  e.lines.push_back("Skipped " + tree.Path("src/" + inLog) +
                    ": too large for one SQLite row (limit 1000000000 bytes) ");
  return e;
}

Expectation TooLargeForOneValue(TempTree& tree, const std::string&) {
  return TooLarge(tree, "huge.bin", "huge.bin");
}

// A name with a line break: its Skipped line is one line, the break written
// as \n.
Expectation LineBreakInASkippedName(TempTree& tree, const std::string&) {
  return TooLarge(tree, "new\nline.bin", "new\\nline.bin");
}

// A large file that is mostly a hole: streamed into its BLOB, and written
// back in pieces by extract.
Expectation SparseLargeFile(TempTree& tree, const std::string&) {
  Expectation e;
  constexpr off_t kSize = off_t{40} << 20;
  tree.WriteSparse("src/sparse.bin", kSize);
  e.rows[StoredName(tree.Path("src/sparse.bin"))] = std::string(kSize, '\0');
  Add(&e, tree, "empty", "");
  return e;
}

// A database left by an earlier run, with a hard link to it in the tree. The
// run deletes the database path and creates a new file, so the link keeps the
// old file: an ordinary file of the tree, imported as it is.
Expectation HardLinkToTheDatabase(TempTree& tree, const std::string& database) {
  Expectation e;
  Add(&e, tree, "plain.txt", "plain");
  testing::DbWriter(tree.Path("db/out.sqlite3")).CreateResources();
  const std::string old = testing::ReadWholeFile(tree.Path("db/out.sqlite3"));
  EXPECT_EQ(tree.Path("db/out.sqlite3"), database);
  EXPECT_EQ(0, ::link(database.c_str(), tree.Path("src/db-hardlink").c_str()));
  e.rows[StoredName(tree.Path("src/db-hardlink"))] = old;
  return e;
}

const TreeCase kCases[] = {
    {"Deep1000Levels", Deep},
    {"Names255Bytes", LongNames},
    {"PathsOver4096Bytes", LongPaths},
    {"NonUtf8Names", NonUtf8Names},
    {"Fifos", Fifos},
    {"Sockets", Sockets},
    {"DeviceNodes", Devices},
    {"SymlinkLoopsAndLinks", Links},
    {"ReadOnlyAndEmptyFiles", ReadOnlyAndEmptyFiles},
    {"SymlinkToTheDatabase", SymlinkToTheDatabase},
    {"HardLinkToTheDatabase", HardLinkToTheDatabase},
    {"DatabaseThroughABindMount", DatabaseThroughABindMount},
    {"TooLargeForOneValue", TooLargeForOneValue},
    {"SparseLargeFile", SparseLargeFile},
    {"LineBreakInASkippedName", LineBreakInASkippedName},
};

// Names the case in gtest's messages.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class AwkwardTreeTest : public ::testing::TestWithParam<TreeCase> {
 protected:
  // Builds the case's tree in src, with db/ for the database; skips the test
  // where the case cannot be built here.
  void SetUp() override {
    m_tree.MakeDir("src");
    m_tree.MakeDir("db");
    m_expected = GetParam().build(m_tree, m_database);
    if (!m_expected.skip.empty()) GTEST_SKIP() << m_expected.skip;
    ASSERT_FALSE(HasFailure()) << "the tree could not be built";
  }

  TempTree m_tree;
  const std::string m_source = m_tree.Path("src");
  const std::string m_database = m_tree.Path("db/out.sqlite3");
  Expectation m_expected;
};

TEST_P(AwkwardTreeTest, StoresExactlyTheRegularFiles) {
  const std::string& source = m_source;
  const std::string& database = m_database;
  const Expectation& e = m_expected;
  const std::uint64_t before = TreeDigest(source);

  const CliOutcome run = RunCliChild(source, database, CliChildOptions(),
                                     std::chrono::seconds(60));
  SCOPED_TRACE("log:\n" + run.out + "\nstderr:\n" + run.err);
  ASSERT_FALSE(run.timedOut) << "the run hung";
  EXPECT_TRUE(run.exited && run.status == e.exitStatus) << run.Describe();
  for (const std::string& line : e.lines) {
    EXPECT_EQ(1, CountLinesStartingWith(run.out, line)) << "missing line: " << line;
  }
  if (e.sourceUnchanged) {
    EXPECT_EQ(before, TreeDigest(source)) << "the source tree was changed";
  }

  ASSERT_TRUE(SoundDatabase(database));
  testing::DbReader probe(database);
  std::map<std::string, std::string> stored;
  for (const auto& row : probe.RowsByName()) stored[row.first] = row.second.data;
  EXPECT_EQ(e.rows.size(), stored.size());
  for (const auto& row : e.rows) {
    auto found = stored.find(row.first);
    if (found == stored.end()) {
      ADD_FAILURE() << "no row for " << Hex(row.first);
      continue;
    }
    EXPECT_TRUE(found->second == row.second) << "wrong contents for " << Hex(row.first);
    EXPECT_EQ(1, probe.TryInteger("SELECT count(*) FROM Resources WHERE hex(ResourceName) = '" +
                                  Hex(row.first) + "'"));
  }
  for (const auto& row : stored) {
    if (e.rows.count(row.first) == 0) ADD_FAILURE() << "unexpected row " << Hex(row.first);
  }
}

// The path below OUT that extract gives a stored name: every separator a
// '/', the leading one dropped (OUT/<source without its leading "/">). A '\'
// inside a file name thus comes back as a separator: the format's one loss.
std::string ExtractedPath(const std::string& storedName) {
  std::string path = storedName;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path.substr(path.find_first_not_of('/'));
}

TEST_P(AwkwardTreeTest, RoundTripsThroughExtractAndVerify) {
  const std::string& source = m_source;
  const std::string& database = m_database;
  const Expectation& e = m_expected;
  const CliOutcome imported = RunCliChild(source, database, CliChildOptions(), std::chrono::seconds(60));
  ASSERT_TRUE(imported.exited && imported.status == e.exitStatus) << imported.Describe();

  const std::string out = m_tree.Path("out");
  std::string log, err;
  ASSERT_EQ(testing::RunToEnd({testing::CliPath(), "extract", database, out}, &log, &err,
                              std::chrono::seconds(60)),
            0)
      << log << err;

  std::map<std::string, std::string> expected;
  for (const auto& row : e.rows) expected[ExtractedPath(row.first)] = "f:" + row.second;
  std::map<std::string, std::string> files;
  for (const auto& entry : TreeEntries(out)) {
    if (entry.second != "d") files[entry.first] = entry.second;
  }
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& file : expected) {
    auto found = files.find(file.first);
    if (found == files.end()) {
      ADD_FAILURE() << "not extracted: " << Hex(file.first);
    } else if (found->second != file.second) {
      ADD_FAILURE() << "other contents: " << Hex(file.first);
    }
  }
  for (const auto& file : files) {
    if (expected.count(file.first) == 0) ADD_FAILURE() << "unexpected: " << Hex(file.first);
  }

  CliChildOptions verify;
  verify.extraArgs = {"verify"};
  const CliOutcome verified = RunCliChild(source, database, verify, std::chrono::seconds(60));
  EXPECT_TRUE(verified.exited && verified.status == e.verifyStatus)
      << verified.Describe() << "\n" << verified.out << verified.err;
}

INSTANTIATE_TEST_SUITE_P(Trees, AwkwardTreeTest, ::testing::ValuesIn(kCases),
                         testing::CaseName());

}  // namespace
}  // namespace faults
}  // namespace blobloader
