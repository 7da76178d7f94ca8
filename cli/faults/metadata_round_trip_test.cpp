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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace faults {
namespace {

using testing::DbWriter;
using testing::TempTree;

const std::string kCli = testing::CliPath();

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
    db.Exec(
        "CREATE TABLE BlobloaderEntries (ResourceName TEXT, Kind TEXT, Mode INTEGER, "
        "MtimeNs INTEGER, Uid INTEGER, Gid INTEGER, UserName TEXT, GroupName TEXT, "
        "LinkTarget BLOB);"
        // A link first, then a directory and a file below its name.
        "INSERT INTO BlobloaderEntries VALUES ('escape', 'symlink', 511, 0, 0, 0, NULL, NULL,"
        " CAST('../outside' AS BLOB));"
        "INSERT INTO BlobloaderEntries VALUES ('escape\\sub', 'directory', 511, 0, 0, 0, NULL,"
        " NULL, NULL);"
        // A link where the files made a directory.
        "INSERT INTO BlobloaderEntries VALUES ('up', 'symlink', 511, 0, 0, 0, NULL, NULL,"
        " CAST('../outside' AS BLOB));"
        // A link whose name climbs out behind a first component (refused), and
        // one that starts with '..' (which is dropped, as for files: it lands
        // below DEST).
        "INSERT INTO BlobloaderEntries VALUES ('a\\..\\..\\outside\\victim', 'symlink', 511,"
        " 0, 0, 0, NULL, NULL, CAST('x' AS BLOB));"
        "INSERT INTO BlobloaderEntries VALUES ('..\\outside\\victim', 'symlink', 511, 0, 0, 0,"
        " NULL, NULL, CAST('x' AS BLOB));"
        // A directory below a link planted in DEST, and one that climbs out.
        "INSERT INTO BlobloaderEntries VALUES ('planted\\made', 'directory', 511, 0, 0, 0,"
        " NULL, NULL, NULL);"
        "INSERT INTO BlobloaderEntries VALUES ('..\\outside\\made', 'directory', 511, 0, 0, 0,"
        " NULL, NULL, NULL);"
        // A file's row that says it is a link to a file outside: a link, not a copy.
        "INSERT INTO BlobloaderEntries VALUES ('planted-file', 'symlink', 511, 0, 0, 0, NULL,"
        " NULL, CAST('../outside/victim' AS BLOB));"
        // A mode that would open the directory to everyone: still only below DEST.
        "INSERT INTO BlobloaderEntries VALUES ('up', 'directory', 4095, 0, 0, 0, NULL, NULL,"
        " NULL);");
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

}  // namespace
}  // namespace faults
}  // namespace blobloader
