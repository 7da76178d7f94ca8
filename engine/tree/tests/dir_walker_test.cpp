// Tests of DirWalker: walk order against Boost.Filesystem, which entries are
// files, root forms, awkward names and depths, permission errors, and the
// directory handles that entries hold. Every walk rule is checked on the
// walker alone and through FileFeed in each of its modes, which must keep
// the walker's rules and names.
#include "engine/tree/dir_walker.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "engine/names/exclude_rules.h"
#include "engine/tree/file_feed.h"
#include "testing/as_nobody.h"
#include "testing/case_name.h"
#include "testing/temp_tree.h"
#include "testing/tree_listing.h"
#include "testing/walk_results.h"

namespace blobloader {
namespace testing {
namespace {

class DirWalkerTest : public ::testing::TestWithParam<WalkMode> {
 protected:
  std::vector<Got> Walk(const std::string& root) { return CollectWith(GetParam(), root); }
};

INSTANTIATE_TEST_SUITE_P(Modes, DirWalkerTest, ::testing::ValuesIn(WalkerAndFeedModes()),
                         CaseName());

TEST_P(DirWalkerTest, WalkOrderAndContentsMatchBoost) {
  TempTree tree;
  BuildMixedTree(&tree);
  std::vector<std::string> expected = BoostRegularFiles(tree.Root());
  std::vector<Got> got = Walk(tree.Root());
  std::vector<std::string> paths;
  for (const Got& g : got) {
    EXPECT_TRUE(g.kind == FeedItem::kFile || g.kind == FeedItem::kLargeFile)
        << KindName(g.kind) << " " << g.path << " error " << g.error;
    EXPECT_EQ(ReadWholeFile(g.path), g.data) << g.path;
    paths.push_back(g.path);
  }
  EXPECT_EQ(expected, paths);
  ASSERT_EQ(48u, paths.size());  // 40 + a, empty, b, c, deep, last, link-to-file, up-link
}

TEST_P(DirWalkerTest, OnlyRegularFilesAndLinksToThemAreItems) {
  TempTree tree;
  tree.WriteFile("target", "t");
  tree.MakeDir("dir");
  struct Case {
    const char* name;
    bool item;
  };
  std::vector<Case> cases = {
      {"fifo", false}, {"socket", false}, {"link-file", true}, {"link-dir", false},
      {"link-broken", false}, {"link-loop", false}, {"link-fifo", false}, {"chardev", false},
      {"link-chain", true}, {"zero", true},
  };
  tree.MakeFifo("fifo");
  tree.MakeSocket("socket");
  tree.Symlink("target", "link-file");
  tree.Symlink("dir", "link-dir");
  tree.Symlink("nowhere", "link-broken");
  tree.Symlink("link-loop", "link-loop");
  tree.Symlink("fifo", "link-fifo");
  tree.Symlink("link-file", "link-chain");
  tree.WriteFile("zero", "");
  bool haveDevice = tree.MakeCharDevice("chardev");
  std::map<std::string, Got> byPath;
  for (const Got& g : Walk(tree.Root())) byPath.emplace(g.path, g);
  for (const Case& c : cases) {
    if (std::string(c.name) == "chardev" && !haveDevice) {
      std::printf("[ NOTE ] no char device: mknod not permitted\n");
      continue;
    }
    auto it = byPath.find(tree.Path(c.name));
    EXPECT_EQ(c.item, it != byPath.end()) << c.name;
    if (c.item && it != byPath.end()) {
      EXPECT_EQ(FeedItem::kFile, it->second.kind) << c.name;
    }
  }
  EXPECT_EQ("t", byPath[tree.Path("link-file")].data);
  EXPECT_EQ("", byPath[tree.Path("zero")].data);
  EXPECT_EQ(4u, byPath.size());  // target, link-file, link-chain, zero
}

TEST_P(DirWalkerTest, RootForms) {
  TempTree tree;
  tree.WriteFile("src/one", "1");
  tree.WriteFile("src/sub/two", "22");
  tree.WriteFile("plain", "plain file");
  tree.Symlink("src", "dirlink");
  tree.Symlink("plain", "filelink");
  tree.MakeFifo("fifo");
  struct Case {
    std::string root;
    std::vector<std::string> paths;  // expected item paths
    FeedItem::Kind kind;             // kind of every item
    int error;
  };
  const std::string src = tree.Path("src");
  std::vector<Case> cases = {
      {src, {src + "/one", src + "/sub/two"}, FeedItem::kFile, 0},
      {src + "/", {src + "/one", src + "/sub/two"}, FeedItem::kFile, 0},
      {src + "///", {src + "/one", src + "/sub/two"}, FeedItem::kFile, 0},
      {tree.Path("dirlink"), {tree.Path("dirlink/one"), tree.Path("dirlink/sub/two")},
       FeedItem::kFile, 0},
      {tree.Path("plain"), {tree.Path("plain")}, FeedItem::kFile, 0},
      {tree.Path("filelink"), {tree.Path("filelink")}, FeedItem::kFile, 0},
      {tree.Path("missing"), {tree.Path("missing")}, FeedItem::kUnlistableDir, ENOENT},
      {tree.Path("fifo"), {tree.Path("fifo")}, FeedItem::kUnlistableDir, ENOTDIR},
      {tree.Path("plain/x"), {tree.Path("plain/x")}, FeedItem::kUnlistableDir, ENOTDIR},
  };
  for (const Case& c : cases) {
    std::vector<Got> got = Walk(c.root);
    std::vector<std::string> paths;
    for (const Got& g : got) {
      paths.push_back(g.path);
      EXPECT_EQ(c.kind, g.kind) << c.root << " gave " << KindName(g.kind) << " " << g.path;
      EXPECT_EQ(c.error, g.error) << c.root;
      if (g.kind == FeedItem::kFile) {
        EXPECT_EQ(ReadWholeFile(g.path), g.data);
      }
    }
    // Directory listings may come in any order: compare as sets where needed.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(c.paths, paths) << c.root;
  }
}

TEST_P(DirWalkerTest, RootSlashJoinsWithoutDoubleSlash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to chroot";
  TempTree tree;
  tree.WriteFile("top", "T");
  tree.WriteFile("dir/inner", "I");
  tree.Chmod("", 0755);
  const WalkMode mode = GetParam();
  const std::string root = tree.Root();
  const ChildOutcome child = RunInChild([&]() -> std::string {
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) return "SKIP: chroot failed";
    return Describe(CollectWith(mode, "/")) + "--\n" + Describe(CollectWith(mode, "//"));
  });
  ASSERT_TRUE(child.ran) << child.whyNot;
  const std::string& out = child.output;
  if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
  // The two listings of / agree, and both hold exactly these two lines.
  std::string half = out.substr(0, out.find("--\n"));
  EXPECT_EQ(half + "--\n" + half, out);
  EXPECT_NE(std::string::npos, half.find("file 0 /top [T]\n")) << out;
  EXPECT_NE(std::string::npos, half.find("file 0 /dir/inner [I]\n")) << out;
  EXPECT_EQ(2, std::count(half.begin(), half.end(), '\n')) << out;
}

TEST_P(DirWalkerTest, NamesAreKeptByteForByte) {
  TempTree tree;
  const std::string latin1 = "caf\xe9";                // not UTF-8
  const std::string broken = "\xff\xfe\x80name";      // not UTF-8 at all
  const std::string longest(255, 'L');                 // NAME_MAX
  const std::string spaces = " lead and trail ";
  const std::string newline = "line\nbreak";
  std::vector<std::string> names = {latin1, broken, longest, spaces, newline,
                                    "\xe9t\xe9/" + longest};
  for (const std::string& n : names) tree.WriteFile("n/" + n, "<" + n + ">");
  std::vector<Got> got = Walk(tree.Path("n"));
  std::vector<std::string> paths;
  for (const Got& g : got) {
    paths.push_back(g.path);
    EXPECT_EQ("<" + g.path.substr(tree.Path("n/").size()) + ">", g.data);
  }
  std::vector<std::string> expected;
  for (const std::string& n : names) expected.push_back(tree.Path("n/" + n));
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, paths);
}

TEST_P(DirWalkerTest, PathsLongerThanPathMax) {
  TempTree tree;
  std::string rel;
  for (int i = 0; i < 20; ++i) rel += std::string(250, static_cast<char>('a' + i)) + "/";
  tree.WriteFile(rel + "leaf", "far away");
  tree.WriteFile("near", "near");
  std::vector<Got> got = Walk(tree.Root());
  ASSERT_EQ(2u, got.size()) << Describe(got);
  std::map<std::string, std::string> data;
  for (const Got& g : got) {
    EXPECT_EQ(FeedItem::kFile, g.kind) << g.path.size() << " error " << g.error;
    data[g.path] = g.data;
  }
  ASSERT_GT(tree.Path(rel + "leaf").size(), 5000u);
  EXPECT_EQ("far away", data[tree.Path(rel + "leaf")]);
  EXPECT_EQ("near", data[tree.Path("near")]);
}

TEST_P(DirWalkerTest, ThousandLevelsDeep) {
  std::string root;
  {
    TempTree tree;
    root = tree.Root();
    std::string rel;
    for (int i = 0; i < 1000; ++i) {
      rel += "d/";
      if (i % 100 == 99) tree.WriteFile(rel + "f", std::to_string(i));
    }
    tree.WriteFile(rel + "bottom", "bottom");
    std::vector<Got> got = Walk(tree.Root());
    ASSERT_EQ(11u, got.size()) << Describe(got);
    for (const Got& g : got) EXPECT_EQ(FeedItem::kFile, g.kind) << g.error;
    EXPECT_EQ("bottom", got.back().data);
    EXPECT_EQ(tree.Path(rel + "bottom"), got.back().path);
    tree.Chmod("d/d", 0);  // the fixture must still remove everything
  }
  struct stat st;
  EXPECT_NE(0, ::lstat(root.c_str(), &st)) << root << " left behind";
}

// Permission errors need a user without root's overrides: the walk runs in a
// child that drops to nobody (uid/gid 65534); skipped when it cannot.
TEST_P(DirWalkerTest, UnreadableFilesAndUnlistableDirsAreReported) {
  TempTree tree;
  tree.WriteFile("a-ok", "ok");
  tree.WriteFile("secret", "no");
  tree.WriteFile("locked/hidden", "no");
  tree.WriteFile("searchonly/known", "seen through search");
  tree.WriteFile("z-after/fine", "fine");
  tree.Chmod("", 0755);
  tree.Chmod("secret", 0);
  tree.Chmod("locked", 0);
  tree.Chmod("searchonly", 0311);
  const WalkMode mode = GetParam();
  const std::string root = tree.Root();
  const ChildOutcome child = RunAsNobody([&]() -> std::string {
    std::vector<Got> got = CollectWith(mode, root);
    std::sort(got.begin(), got.end(), [](const Got& x, const Got& y) { return x.path < y.path; });
    return Describe(got);
  });
  if (!child.started) GTEST_SKIP() << child.whyNot;
  ASSERT_TRUE(child.ran) << child.whyNot;
  std::string expected = "file 0 " + root + "/a-ok [ok]\n" +
                         "unlistable " + std::to_string(EACCES) + " " + root + "/locked []\n" +
                         "unlistable " + std::to_string(EACCES) + " " + root + "/searchonly []\n" +
                         "unreadable " + std::to_string(EACCES) + " " + root + "/secret []\n" +
                         "file 0 " + root + "/z-after/fine [fine]\n";
  EXPECT_EQ(expected, child.output);
}

TEST_P(DirWalkerTest, UnlistableRootGivesOneItem) {
  TempTree tree;
  tree.WriteFile("closed/f", "x");
  tree.Chmod("", 0755);
  tree.Chmod("closed", 0);
  const WalkMode mode = GetParam();
  const std::string root = tree.Path("closed");
  const ChildOutcome child =
      RunAsNobody([&] { return Describe(CollectWith(mode, root + "/")); });
  if (!child.started) GTEST_SKIP() << child.whyNot;
  ASSERT_TRUE(child.ran) << child.whyNot;
  EXPECT_EQ("unlistable " + std::to_string(EACCES) + " " + root + " []\n", child.output);
}

// Every name below the root is examined once: files, dirs, links, FIFO.
TEST(DirWalkerCounts, EntriesSeenCountsEveryEntry) {
  TempTree tree;
  BuildMixedTree(&tree);
  std::uint64_t names = 0;
  namespace fs = boost::filesystem;
  for (fs::recursive_directory_iterator it(tree.Root()), end; it != end; ++it) ++names;

  DirWalker walker(tree.Root());
  WalkEntry entry;
  while (walker.Next(&entry)) {
  }
  EXPECT_EQ(names, walker.EntriesSeen());

  FileFeed feed(tree.Root(), FeedOptions());
  FeedItem item;
  while (feed.Next(&item)) {
  }
  EXPECT_EQ(names, feed.EntriesSeen());
}

// The hook runs once before each directory below the root is opened: real
// directories only, not links to them, not the root.
TEST(DirWalkerCounts, BeforeOpenDirRunsOncePerDirectoryBelowTheRoot) {
  TempTree tree;
  BuildMixedTree(&tree);  // d1, d1/d2, d1/d2/d3, d1/emptydir, z, many
  DirWalker walker(tree.Root());
  int opened = 0;
  const DirWalker::BeforeOpenDir hook = [&] { ++opened; };
  WalkEntry entry;
  while (walker.Next(&entry, hook)) {
  }
  EXPECT_EQ(6, opened);
}

// An entry's directory handle keeps its directory open after the walk has
// left it, even after the walk has ended: the file is still opened by name
// relative to it. Releasing the last handle closes the directory.
TEST(DirWalkerHandles, EntriesKeepTheirDirectoryOpenUntilReleased) {
  TempTree tree;
  for (const char* dir : {"a", "b", "c"}) {
    tree.WriteFile(std::string(dir) + "/one", dir);
    tree.WriteFile(std::string(dir) + "/two", dir);
  }
  const int fdsBefore = OpenFdCount();
  std::vector<WalkEntry> kept;
  {
    DirWalker walker(tree.Root());
    WalkEntry entry;
    while (walker.Next(&entry)) kept.push_back(entry);
    ASSERT_EQ(6u, kept.size());
    EXPECT_EQ(3, walker.OpenDirs()) << "a, b and c are held by their entries, the root by none";
    for (const WalkEntry& e : kept) {
      ASSERT_EQ(WalkEntry::kFile, e.kind) << e.path;
      const int fd = ::openat(e.dir->fd(), e.name(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << e.path;
      struct stat byHandle;
      struct stat byPath;
      ASSERT_EQ(0, ::fstat(fd, &byHandle));
      ::close(fd);
      ASSERT_EQ(0, ::stat(e.path.c_str(), &byPath));
      EXPECT_EQ(byPath.st_ino, byHandle.st_ino) << e.path;
    }
    entry = WalkEntry();
    kept.clear();
    EXPECT_EQ(0, walker.OpenDirs());
  }
  EXPECT_EQ(fdsBefore, OpenFdCount());
}

// A walk given up half-way closes every directory it was listing.
TEST(DirWalkerHandles, StoppingMidWalkClosesTheDirectories) {
  TempTree tree;
  tree.WriteFile("d/e/f/g/leaf", "x");
  tree.WriteFile("d/e/f/g/other", "y");
  const int fdsBefore = OpenFdCount();
  {
    DirWalker walker(tree.Root());
    WalkEntry entry;
    ASSERT_TRUE(walker.Next(&entry));
    EXPECT_EQ(5, walker.OpenDirs()) << "root, d, e, f and g";
    entry.dir.reset();
  }
  EXPECT_EQ(fdsBefore, OpenFdCount());
}

// Listing ahead, the helpers list sub-directories before the walk gets to
// them, and those of a directory's next sibling too: a directory the rules
// leave out (by name, or by its path relative to the root, also below such a
// sibling) must still never be opened, and the files are those of the plain
// walk. Watched with inotify, which reports each open of a directory; walked
// many times, as which listings are done early depends on the helpers.
TEST(DirWalkerExclude, ListingAheadNeverOpensAnExcludedDirectory) {
  TempTree tree;
  std::vector<std::string> excludedDirs;
  for (int p = 0; p < 4; ++p) {
    for (int q = 0; q < 4; ++q) {
      const std::string dir = "p" + std::to_string(p) + "/q" + std::to_string(q);
      tree.WriteFile(dir + "/f", "f");
      tree.WriteFile(dir + "/skipme/g", "g");  // left out by its name
      excludedDirs.push_back(dir + "/skipme");
    }
  }
  tree.WriteFile("p2/q3/x/h", "h");  // p2/q3 left out by its path
  excludedDirs.push_back("p2/q3");
  const ExcludeRules rules({"skipme", "p2/q3"});

  std::set<std::string> expected;
  {
    DirWalker plain(tree.Root(), &rules);
    WalkEntry entry;
    while (plain.Next(&entry)) expected.insert(entry.path);
  }
  ASSERT_EQ(15u, expected.size());

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& dir : excludedDirs) {
    ASSERT_GE(::inotify_add_watch(watch, tree.Path(dir).c_str(), IN_OPEN), 0) << dir;
  }
  for (int round = 0; round < 50; ++round) {
    for (const bool examine : {false, true}) {
      DirWalker walker(tree.Root(), &rules, false, 3, examine);
      WalkEntry entry;
      std::set<std::string> got;
      while (walker.Next(&entry)) got.insert(entry.path);
      entry.dir.reset();
      ASSERT_EQ(expected, got) << "round " << round;
    }
  }
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "an excluded directory was opened";
  EXPECT_EQ(EAGAIN, errno);
  ::close(watch);
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
