// The whole tree, not only its bytes: `import --metadata` then `extract`
// (the real CLI) must give back each entry as lstat sees it in the source -
// kind, permission bits (set-id included where the owner comes back too),
// modification time to the nanosecond, owner and group (as root), a link's
// target - for files, directories whose mode forbids writing, empty ones, and
// links inside, outside, to a directory, dangling. The trees are compared
// with lstat, not through the program's own reader. A database whose table
// of entries is hostile must never make extract write outside DEST.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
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
#include "testing/tree_listing.h"

namespace blobloader {
namespace faults {
namespace {

using testing::DbWriter;
using testing::TempTree;

const std::string kCli = testing::CliPath();

// Adds a row of the metadata table holding one entry named name (split at
// its last '\\' into the row's directory and the entry's name).
void AddEntryRow(DbWriter& db, const std::string& name, int kind, std::uint32_t mode,
                 const std::string& target) {
  const std::size_t slash = name.rfind('\\');
  const std::size_t offset = slash == std::string::npos ? 0 : slash + 1;
  testing::StoredEntry entry;
  entry.name = name.substr(offset);
  entry.kind = kind;
  entry.mode = mode;
  entry.target = target;
  db.Exec("INSERT INTO BlobloaderEntries VALUES ('" + name.substr(0, offset) + "', " +
          testing::BlobLiteral(testing::EncodeEntries({entry})) + ")");
}

// What lstat says of one entry, as the test compares it.
struct Stat {
  char kind = '?';  // 'f', 'd', 'l' or '?'
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  long long size = 0;  // files and links
  long long mtimeNs = 0;
  std::string target;  // links

  bool operator==(const Stat& o) const {
    return kind == o.kind && mode == o.mode && uid == o.uid && gid == o.gid && size == o.size &&
           mtimeNs == o.mtimeNs && target == o.target;
  }
};

std::ostream& operator<<(std::ostream& os, const Stat& s) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", s.mode);
  return os << s.kind << " " << mode << " " << s.uid << ":" << s.gid << " size " << s.size
            << " mtime " << s.mtimeNs << (s.target.empty() ? "" : " -> " + s.target);
}

// Every entry of root (root itself as "."), by lstat, keyed by its path
// relative to root.
std::map<std::string, Stat> StatTree(const std::string& root) {
  std::map<std::string, Stat> tree;
  std::function<void(const std::string&)> visit = [&](const std::string& relative) {
    const std::string path = relative == "." ? root : root + "/" + relative;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      ADD_FAILURE() << "lstat " << path;
      return;
    }
    Stat& s = tree[relative];
    s.kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : '?';
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n > 0) s.target.assign(target, static_cast<std::size_t>(n));
      s.mode = 0;  // a link's mode is always 0777 on Linux and never set
    }
    if (!S_ISDIR(st.st_mode)) return;
    for (const std::string& name : testing::NamesInReaddirOrder(path)) {
      visit(relative == "." ? name : relative + "/" + name);
    }
  };
  visit(".");
  return tree;
}

void SetTime(const std::string& path, long long seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// src/ with every kind of entry the metadata keeps; times set last,
// deepest first, so that nothing changes them afterwards.
void MakeSource(TempTree& tree, bool asRoot) {
  tree.WriteFile("src/plain", "plain");
  tree.WriteFile("src/exe", "#!/bin/sh\n");
  tree.WriteFile("src/setuid", "s");
  tree.WriteFile("src/sealed/inside", "in a directory without write permission");
  tree.WriteFile("src/deep/er/file", "deep");
  tree.MakeDir("src/empty");
  tree.WriteFile("elsewhere/target", "outside");
  tree.Symlink("plain", "src/link-in");
  tree.Symlink("../elsewhere/target", "src/link-out");
  tree.Symlink(tree.Path("elsewhere/target"), "src/link-absolute");
  tree.Symlink("deep", "src/link-dir");
  tree.Symlink("no/such/thing", "src/dangling");
  tree.Chmod("src/plain", 0640);
  tree.Chmod("src/exe", 0755);
  tree.Chmod("src/setuid", 04711);
  tree.Chmod("src/empty", 0700);
  if (asRoot) {
    ASSERT_EQ(::lchown(tree.Path("src/plain").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(tree.Path("src/link-in").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(tree.Path("src/deep").c_str(), 65534, 65534), 0);
    // chown clears set-id bits: set them again.
    ASSERT_EQ(::chown(tree.Path("src/setuid").c_str(), 65534, 0), 0);
    tree.Chmod("src/setuid", 04711);
  }
  long long second = 1000000000;
  for (const char* entry :
       {"src/plain", "src/exe", "src/setuid", "src/sealed/inside", "src/deep/er/file",
        "src/link-in", "src/link-out", "src/link-absolute", "src/link-dir", "src/dangling",
        "src/empty", "src/deep/er", "src/deep", "src/sealed", "src"}) {
    SetTime(tree.Path(entry), second, static_cast<long>(second % 997) * 1000 + 123);
    second += 86400 + 1;
  }
  tree.Chmod("src/sealed", 0555);  // a mode change keeps the times
}

struct RoundTripCase {
  const char* name;
  std::vector<std::string> extractOptions;
  // Turns the source's listing into what the extraction must give.
  std::function<void(std::map<std::string, Stat>*, const std::string& extracted)> expect;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const unsigned kMe = ::geteuid();
const unsigned kMyGroup = ::getegid();

const RoundTripCase kRoundTrips[] = {
    {"AsTheTreeWas", {}, [](std::map<std::string, Stat>* expected, const std::string&) {
       if (kMe == 0) return;  // root gets everything back
       for (auto& entry : *expected) {
         entry.second.uid = kMe;
         entry.second.gid = kMyGroup;
         entry.second.mode &= ~06000u;
       }
     }},
    {"WithoutTheOwners", {"--no-same-owner"},
     [](std::map<std::string, Stat>* expected, const std::string&) {
       for (auto& entry : *expected) {
         entry.second.uid = kMe;
         entry.second.gid = kMyGroup;
         entry.second.mode &= ~06000u;  // set-id only with the owner it was set for
       }
     }},
};

class MetadataRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MetadataRoundTripTest, ExtractGivesBackWhatLstatSawInTheSource) {
  const RoundTripCase& c = GetParam();
  TempTree tree;
  MakeSource(tree, kMe == 0);
  std::map<std::string, Stat> expected = StatTree(tree.Path("src"));
  ASSERT_EQ(expected.size(), 15u);

  std::string out, err;
  ASSERT_EQ(testing::RunToEnd({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Root(), kCli,
                               "import", "--metadata", "src", "db"},
                              &out, &err),
            0)
      << out << err;
  EXPECT_TRUE(testing::Contains(out, "Note src/dangling: the symbolic link leads nowhere"));
  std::vector<std::string> extract{kCli, "extract"};
  extract.insert(extract.end(), c.extractOptions.begin(), c.extractOptions.end());
  extract.push_back(tree.Path("db"));
  extract.push_back(tree.Path("out"));
  ASSERT_EQ(testing::RunToEnd(extract, &out, &err), 0) << out << err;

  c.expect(&expected, tree.Path("out/src"));
  const std::map<std::string, Stat> got = StatTree(tree.Path("out/src"));
  for (const auto& entry : expected) {
    const auto found = got.find(entry.first);
    if (found == got.end()) {
      ADD_FAILURE() << entry.first << " is missing";
      continue;
    }
    EXPECT_EQ(found->second, entry.second) << entry.first;
  }
  for (const auto& entry : got) EXPECT_TRUE(expected.count(entry.first)) << entry.first;
  // Nothing was written through the links that lead out of DEST.
  EXPECT_EQ(testing::ReadWholeFile(tree.Path("elsewhere/target")), "outside");
  EXPECT_EQ(testing::NamesInReaddirOrder(tree.Path("elsewhere")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Options, MetadataRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(MetadataIgnoredTest, WithoutTheTableOrWithNoMetadataExtractIsThePlainOne) {
  TempTree tree;
  MakeSource(tree, false);
  std::string out, err;
  ASSERT_EQ(testing::RunToEnd({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Root(), kCli,
                               "import", "--metadata", "src", "db"},
                              &out, &err),
            0);
  ASSERT_EQ(testing::RunToEnd({kCli, "extract", "--no-metadata", tree.Path("db"),
                               tree.Path("out")},
                              &out, &err),
            0)
      << out << err;
  const std::map<std::string, Stat> got = StatTree(tree.Path("out/src"));
  // Links to files are copies, the rest of the links and the empty
  // directory are not there, modes are the umask's.
  ASSERT_TRUE(got.count("link-in"));
  EXPECT_EQ(got.at("link-in").kind, 'f');
  EXPECT_EQ(testing::ReadWholeFile(tree.Path("out/src/link-out")), "outside");
  EXPECT_EQ(got.count("dangling") + got.count("link-dir") + got.count("empty"), 0u);
  EXPECT_EQ(got.at("setuid").mode & 06000u, 0u);
  EXPECT_NE(got.at("plain").mtimeNs, StatTree(tree.Path("src")).at("plain").mtimeNs);
}

// Rows of the table of entries that no import makes, and what extract must
// make of them: never anything outside DEST.
TEST(MetadataHostileTest, LinksAndDirectoriesStayInsideDest) {
  TempTree tree;
  tree.WriteFile("outside/victim", "must stay");
  tree.MakeDir("dest");
  tree.Symlink("../outside", "dest/planted");
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("up\\victim", "written below dest/up, a directory");
    db.AddFile("planted-file", "data");
    db.Exec("CREATE TABLE BlobloaderEntries (Directory TEXT NOT NULL, Entries BLOB NOT NULL)");
    const auto add = [&](const std::string& name, int kind, std::uint32_t mode,
                         const std::string& target) {
      AddEntryRow(db, name, kind, mode, target);
    };
    // A link first, then a directory and a file below its name.
    add("escape", 2, 0777, "../outside");
    add("escape\\sub", 1, 0777, "");
    // A link where the files made a directory.
    add("up", 2, 0777, "../outside");
    // A link whose name climbs out behind a first component (refused), and
    // one that starts with '..' (which is dropped, as for files: it lands
    // below DEST).
    add("a\\..\\..\\outside\\victim", 2, 0777, "x");
    add("..\\outside\\victim", 2, 0777, "x");
    // A directory below a link planted in DEST, and one that climbs out.
    add("planted\\made", 1, 0777, "");
    add("..\\outside\\made", 1, 0777, "");
    // A file's row that says it is a link to a file outside: a link, not a copy.
    add("planted-file", 2, 0777, "../outside/victim");
    // A mode that would open the directory to everyone: still only below DEST.
    add("up", 1, 07777, "");
  }
  const std::string before = testing::TreeListing(tree.Path("outside"));
  std::string out, err;
  EXPECT_EQ(testing::RunToEnd({kCli, "extract", tree.Path("db"), tree.Path("dest")}, &out, &err),
            3)
      << out << err;
  EXPECT_EQ(testing::TreeListing(tree.Path("outside")), before);
  EXPECT_EQ(testing::ReadWholeFile(tree.Path("outside/victim")), "must stay");
  EXPECT_EQ(testing::ReadWholeFile(tree.Path("dest/up/victim")),
            "written below dest/up, a directory");
  std::map<std::string, Stat> got = StatTree(tree.Path("dest"));
  EXPECT_EQ(got["escape"].kind, 'l');
  EXPECT_EQ(got["escape"].target, "../outside");
  EXPECT_EQ(got["planted-file"].kind, 'l');
  EXPECT_EQ(got["planted"].kind, 'l');  // left as it was
  EXPECT_EQ(got.count("escape/sub") + got.count("planted/made"), 0u);
  EXPECT_EQ(testing::CountLinesStartingWith(out, "Skipped up: exists; left untouched"), 1) << out;
  EXPECT_EQ(testing::CountLinesStartingWith(out, "Skipped a/../../outside/victim: "), 1) << out;
  EXPECT_EQ(got["outside/victim"].kind, 'l');
  EXPECT_EQ(got["outside/victim"].target, "x");
}

// Rows of the metadata table that do not decode, each beside a sound row of
// the same directory: every command names the row it skips, and goes on with
// the others; nothing is written outside DEST, nothing crashes.
struct MalformedCase {
  const char* name;
  std::string directory;  // SQL literal
  std::string entries;    // SQL literal
  const char* why;        // in the named line
  // list -l reads the rows of the directories of Resources' names only.
  bool listMeetsIt = true;
};

std::string Literal(const std::string& bytes) { return testing::BlobLiteral(bytes); }

std::string OneEntry(const std::string& name, int kind, const std::string& target = "x") {
  testing::StoredEntry entry;
  entry.name = name;
  entry.kind = kind;
  entry.mode = 0755;
  entry.target = target;
  return testing::EncodeEntries({entry});
}

const MalformedCase kMalformed[] = {
    {"Empty", "'src\\'", "x''", "no format byte"},
    {"OtherFormat", "'src\\'", Literal("\x02" + OneEntry("a", 1).substr(1)), "unknown format"},
    {"TruncatedVarint", "'src\\'", Literal(OneEntry("a", 1).substr(0, 6) + "\xff\xff"),
     "truncated"},
    {"LengthPastTheEnd", "'src\\'", Literal(std::string("\x01\x7f", 2) + "ab"), "truncated"},
    {"UnknownKind", "'src\\'", Literal(OneEntry("a", 3)), "unknown kind"},
    {"NameWithSlash", "'src\\'", Literal(OneEntry("../../outside/x", 2, "/")),
     "a name holds"},
    {"DotDotName", "'src\\'", Literal(OneEntry("..", 1)), "an empty, '.' or '..' name"},
    {"TextNotBlob", "'src\\'", "'not a blob'", "Entries is not a BLOB"},
    {"BlobDirectory", "x'7372635c'", Literal(OneEntry("a", 1)), "Directory is not TEXT",
     false},
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MetadataMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MetadataMalformedTest, EachCommandNamesTheRowAndGoesOn) {
  const MalformedCase& c = GetParam();
  TempTree tree;
  tree.WriteFile("outside/x", "must stay");
  tree.MakeDir("dest");
  tree.WriteFile("src/f", "data");
  std::string out, err;
  ASSERT_EQ(testing::RunToEnd({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Root(), kCli,
                               "import", "--quiet", "--metadata", "src", "db"},
                              &out, &err),
            0)
      << out << err;
  {
    DbWriter db(tree.Path("db"));
    db.Exec("INSERT INTO BlobloaderEntries VALUES (" + c.directory + ", " + c.entries + ")");
  }
  const std::string rowid =
      testing::DbReader(tree.Path("db")).Text("SELECT max(rowid) FROM BlobloaderEntries");
  const std::string named = "Skipped row " + rowid + " of BlobloaderEntries";
  const std::string before = testing::TreeListing(tree.Path("outside"));

  EXPECT_EQ(testing::RunToEnd({kCli, "extract", tree.Path("db"), tree.Path("dest")}, &out, &err),
            3)
      << out << err;
  EXPECT_EQ(testing::CountLinesStartingWith(out, named), 1) << out;
  EXPECT_TRUE(testing::Contains(out, c.why)) << out;
  EXPECT_EQ(testing::TreeListing(tree.Path("outside")), before);
  // The sound rows still count: the file has its mode.
  struct stat st;
  ASSERT_EQ(::stat(tree.Path("dest/src/f").c_str(), &st), 0);
  struct stat source;
  ASSERT_EQ(::stat(tree.Path("src/f").c_str(), &source), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, source.st_mtim.tv_nsec);

  EXPECT_EQ(testing::RunToEnd({kCli, "list", "-l", tree.Path("db")}, &out, &err),
            c.listMeetsIt ? 3 : 0)
      << out << err;
  EXPECT_EQ(testing::Contains(err, named), c.listMeetsIt) << err;
  EXPECT_TRUE(testing::Contains(out, "src/f")) << out;

  EXPECT_EQ(testing::RunToEnd({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree.Root(), kCli,
                               "verify", "--metadata", "src", "db"},
                              &out, &err),
            1)
      << out << err;
  EXPECT_EQ(testing::CountLinesStartingWith(out, named), 1) << out;
}

INSTANTIATE_TEST_SUITE_P(Rows, MetadataMalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace faults
}  // namespace blobloader
