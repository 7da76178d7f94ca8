// Tests of FileFeed: walk order against Boost.Filesystem, which entries become
// items, root forms, awkward names and depths, permission errors, files that
// change while they are read, and stopping the helper threads.
#include "engine/file_feed.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "engine/tests/support/as_nobody.h"
#include "engine/tests/support/temp_tree.h"
#include "engine/tests/support/tree_listing.h"

namespace blobloader {
namespace {

using testing::TempTree;

// What one item told, with a kLargeFile's contents read from its fd.
struct Got {
  FeedItem::Kind kind;
  std::string path;
  std::string data;
  std::uint64_t size;
  int error;
};

const char* KindName(FeedItem::Kind kind) {
  switch (kind) {
    case FeedItem::kFile: return "file";
    case FeedItem::kLargeFile: return "large";
    case FeedItem::kUnreadableFile: return "unreadable";
    case FeedItem::kUnlistableDir: return "unlistable";
    case FeedItem::kBadEntry: return "bad";
  }
  return "?";
}

// Reads a kLargeFile's fd whole; checks that it was handed out at offset 0.
std::string ReadFd(int fd) {
  EXPECT_EQ(0, ::lseek(fd, 0, SEEK_CUR));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<Got> Collect(const std::string& root, const FeedOptions& options) {
  std::vector<Got> got;
  FileFeed feed(root, options);
  FeedItem item;
  while (feed.Next(&item)) {
    Got g{item.kind, item.path, std::string(), item.size, item.error};
    if (item.kind == FeedItem::kFile) {
      EXPECT_EQ(item.size, item.data.size()) << item.path;
      g.data.assign(item.data.begin(), item.data.end());
    } else if (item.kind == FeedItem::kLargeFile) {
      EXPECT_TRUE(item.fd) << item.path;
      g.data = ReadFd(item.fd.get());
    }
    got.push_back(g);
  }
  return got;
}

// Paths of regular files as boost's recursive_directory_iterator walks them,
// with status() following links (errors such as loops count as not regular).
std::vector<std::string> BoostRegularFiles(const std::string& root) {
  namespace fs = boost::filesystem;
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    boost::system::error_code ec;
    if (fs::status(it->path(), ec).type() == fs::regular_file) paths.push_back(it->path().string());
  }
  return paths;
}

struct Mode {
  const char* name;
  FeedOptions options;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

FeedOptions MakeOptions(bool readAhead, unsigned readers, std::size_t entriesAhead,
                        std::size_t bytesInFlight, std::size_t largeThreshold) {
  FeedOptions options;
  options.readAhead = readAhead;
  options.readerThreads = readers;
  options.maxEntriesAhead = entriesAhead;
  options.maxBytesInFlight = bytesInFlight;
  options.largeFileThreshold = largeThreshold;
  return options;
}

// Every behaviour must be the same with and without read-ahead, also with
// bounds so tight that the helpers wait for the consumer all the time.
const Mode kModes[] = {
    {"Inline", MakeOptions(false, 0, 1024, 48u << 20, 4u << 20)},
    {"ReadAhead", MakeOptions(true, 0, 1024, 48u << 20, 4u << 20)},
    {"TwoReadersOneAhead", MakeOptions(true, 2, 1, 1, 4u << 20)},
    {"ManyReadersTinyBudget", MakeOptions(true, 8, 3, 100, 4u << 20)},
    {"SmallLargeThreshold", MakeOptions(true, 3, 16, 1u << 20, 10)},
};

class FileFeedTest : public ::testing::TestWithParam<Mode> {
 protected:
  std::vector<Got> Walk(const std::string& root) { return Collect(root, GetParam().options); }
};

INSTANTIATE_TEST_SUITE_P(Modes, FileFeedTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                           return std::string(param.param.name);
                         });

// Builds a tree with nested directories, links to files and directories,
// broken links, a loop and a FIFO.
void BuildMixedTree(TempTree* tree) {
  tree->WriteFile("a.txt", "alpha");
  tree->WriteFile("empty", "");
  tree->WriteFile("d1/b.bin", std::string("\0\1\2\3", 4));
  tree->WriteFile("d1/d2/c", std::string(5000, 'c'));
  tree->WriteFile("d1/d2/d3/deep", "deep");
  tree->MakeDir("d1/emptydir");
  tree->WriteFile("z/last", "last");
  for (int i = 0; i < 40; ++i) tree->WriteFile("many/f" + std::to_string(i), std::to_string(i));
  tree->Symlink("a.txt", "link-to-file");
  tree->Symlink("../a.txt", "d1/up-link");
  tree->Symlink("d1", "link-to-dir");
  tree->Symlink("missing", "broken");
  tree->Symlink("loop", "loop");
  tree->MakeFifo("d1/fifo");
}

TEST_P(FileFeedTest, WalkOrderAndContentsMatchBoost) {
  TempTree tree;
  BuildMixedTree(&tree);
  std::vector<std::string> expected = BoostRegularFiles(tree.Root());
  std::vector<Got> got = Walk(tree.Root());
  std::vector<std::string> paths;
  for (const Got& g : got) {
    EXPECT_TRUE(g.kind == FeedItem::kFile || g.kind == FeedItem::kLargeFile)
        << KindName(g.kind) << " " << g.path << " error " << g.error;
    EXPECT_EQ(testing::ReadWholeFile(g.path), g.data) << g.path;
    paths.push_back(g.path);
  }
  EXPECT_EQ(expected, paths);
  ASSERT_EQ(48u, paths.size());  // 40 + a, empty, b, c, deep, last, link-to-file, up-link
}

TEST_P(FileFeedTest, OnlyRegularFilesAndLinksToThemAreItems) {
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

TEST_P(FileFeedTest, RootForms) {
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
        EXPECT_EQ(testing::ReadWholeFile(g.path), g.data);
      }
    }
    // Directory listings may come in any order: compare as sets where needed.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(c.paths, paths) << c.root;
  }
}

std::string Describe(const std::vector<Got>& got) {
  std::string out;
  for (const Got& g : got) {
    out += std::string(KindName(g.kind)) + " " + std::to_string(g.error) + " " + g.path + " [" +
           g.data + "]\n";
  }
  return out;
}

TEST_P(FileFeedTest, RootSlashJoinsWithoutDoubleSlash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to chroot";
  TempTree tree;
  tree.WriteFile("top", "T");
  tree.WriteFile("dir/inner", "I");
  tree.Chmod("", 0755);
  const FeedOptions options = GetParam().options;
  const std::string root = tree.Root();
  const testing::ChildOutcome child = testing::RunInChild([&]() -> std::string {
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) return "SKIP: chroot failed";
    return Describe(Collect("/", options)) + "--\n" + Describe(Collect("//", options));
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

TEST_P(FileFeedTest, NamesAreKeptByteForByte) {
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

TEST_P(FileFeedTest, PathsLongerThanPathMax) {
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

TEST_P(FileFeedTest, ThousandLevelsDeep) {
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
TEST_P(FileFeedTest, UnreadableFilesAndUnlistableDirsAreReported) {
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
  const FeedOptions options = GetParam().options;
  const std::string root = tree.Root();
  const testing::ChildOutcome child = testing::RunAsNobody([&]() -> std::string {
    std::vector<Got> got = Collect(root, options);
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

TEST_P(FileFeedTest, UnlistableRootGivesOneItem) {
  TempTree tree;
  tree.WriteFile("closed/f", "x");
  tree.Chmod("", 0755);
  tree.Chmod("closed", 0);
  const FeedOptions options = GetParam().options;
  const std::string root = tree.Path("closed");
  const testing::ChildOutcome child =
      testing::RunAsNobody([&] { return Describe(Collect(root + "/", options)); });
  if (!child.started) GTEST_SKIP() << child.whyNot;
  ASSERT_TRUE(child.ran) << child.whyNot;
  EXPECT_EQ("unlistable " + std::to_string(EACCES) + " " + root + " []\n", child.output);
}

// Files are truncated, grown and replaced (by rename) while the feed reads
// them: every item must be internally consistent. Each file only ever holds
// runs of its own byte, so any mixture of versions still shows as that byte.
TEST_P(FileFeedTest, FilesChangingWhileReadStayConsistent) {
  TempTree tree;
  const int kFiles = 60;
  auto name = [](int i) { return "f" + std::to_string(i); };
  auto byte = [](int i) { return static_cast<char>('A' + i % 26); };
  for (int i = 0; i < kFiles; ++i) tree.WriteFile(name(i), std::string(100, byte(i)));
  std::atomic<bool> stop{false};
  std::thread mutator([&] {
    unsigned n = 1;
    while (!stop.load()) {
      n = n * 1103515245u + 12345u;
      int i = static_cast<int>((n >> 8) % kFiles);
      std::size_t length = (n >> 4) % 3 == 0 ? 0 : (n >> 12) % 20000;
      switch ((n >> 20) % 3) {
        case 0:  // rewrite in place (truncate, then write)
          tree.WriteFile(name(i), std::string(length, byte(i)));
          break;
        case 1: {  // grow in place
          int fd = ::open(tree.Path(name(i)).c_str(), O_WRONLY | O_APPEND);
          if (fd >= 0) {
            std::string more(length, byte(i));
            ssize_t ignored = ::write(fd, more.data(), more.size());
            (void)ignored;
            ::close(fd);
          }
          break;
        }
        default:  // replace by rename
          tree.WriteFile("tmp" + name(i), std::string(length, byte(i)));
          ::rename(tree.Path("tmp" + name(i)).c_str(), tree.Path(name(i)).c_str());
          break;
      }
      if (n % 7 == 0) tree.WriteFile(name(i), "");  // truncate to 0
    }
  });
  FeedOptions options = GetParam().options;
  if (options.largeFileThreshold > 8192) options.largeFileThreshold = 8192;
  for (int round = 0; round < 30; ++round) {
    FileFeed feed(tree.Root(), options);
    FeedItem item;
    while (feed.Next(&item)) {
      std::string base = item.path.substr(tree.Root().size() + 1);
      ASSERT_EQ(0u, base.rfind(base[0] == 't' ? "tmpf" : "f", 0)) << item.path;
      int i = std::stoi(base.substr(base[0] == 't' ? 4 : 1));
      if (item.kind == FeedItem::kFile) {
        ASSERT_EQ(item.size, item.data.size());
        ASSERT_LE(item.data.size(), options.largeFileThreshold);
        for (char c : item.data) ASSERT_EQ(byte(i), c) << item.path;
      } else if (item.kind == FeedItem::kLargeFile) {
        ASSERT_TRUE(item.fd);
        std::string data = ReadFd(item.fd.get());
        for (char c : data) ASSERT_EQ(byte(i), c) << item.path;
      } else {
        // A temporary renamed away between listing and opening.
        EXPECT_EQ(FeedItem::kUnreadableFile, item.kind) << KindName(item.kind);
        EXPECT_EQ(ENOENT, item.error) << item.path;
      }
    }
  }
  stop = true;
  mutator.join();
}

// The threads of this process.
int ThreadCount() {
  return static_cast<int>(testing::NamesInReaddirOrder("/proc/self/task").size());
}

// The process's thread count once it has settled at expected (a joined
// thread may stay listed for a moment while the kernel reaps it); gives up
// after a few seconds and returns what it sees then.
int ThreadCountSettledAt(int expected) {
  int count = ThreadCount();
  for (int i = 0; i < 500 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

// The thread count before a case starts threads of its own. Starting and
// joining one thread first makes runtime helpers that come with the first
// thread (ThreadSanitizer's background thread) part of the baseline; then
// the count is read until it holds still (the joined thread is reaped).
int BaselineThreadCount() {
  std::thread([] {}).join();
  int count = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int again = ThreadCount();
    if (again == count) break;
    count = again;
  }
  return count;
}

void BuildWideTree(TempTree* tree, int files) {
  for (int i = 0; i < files; ++i) {
    tree->WriteFile("d" + std::to_string(i % 20) + "/f" + std::to_string(i), std::string(300, 'x'));
  }
}

TEST_P(FileFeedTest, ConsumerStoppingEarlyJoinsHelpers) {
  TempTree tree;
  BuildWideTree(&tree, 2000);
  int before = BaselineThreadCount();
  for (int taken : {0, 1, 5, 700}) {
    {
      FileFeed feed(tree.Root(), GetParam().options);
      FeedItem item;
      for (int i = 0; i < taken; ++i) ASSERT_TRUE(feed.Next(&item));
    }
    EXPECT_EQ(before, ThreadCountSettledAt(before)) << "after taking " << taken;
  }
}

TEST_P(FileFeedTest, InterruptedNextLeavesFeedDestructible) {
  if (!GetParam().options.readAhead) GTEST_SKIP() << "no wait without read-ahead";
  TempTree tree;
  BuildWideTree(&tree, 300);
  int before = BaselineThreadCount();
  std::atomic<int> interrupted{0};
  std::atomic<long> items{0};
  const FeedOptions options = GetParam().options;
  boost::thread consumer([&] {
    try {
      for (;;) {  // fresh feeds keep Next waiting for their helpers now and then
        FileFeed feed(tree.Root(), options);
        FeedItem item;
        while (feed.Next(&item)) items.fetch_add(1);
      }
    } catch (const boost::thread_interrupted&) {
      interrupted = 1;
    }
  });
  while (items.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  consumer.interrupt();
  consumer.join();  // a hang here is the fault (CTest times it out)
  EXPECT_EQ(1, interrupted.load());
  EXPECT_EQ(before, ThreadCountSettledAt(before));
}

// Read-ahead stays within its bounds while the consumer pauses: the files
// the feed has read whole (closed after reading, as inotify reports them) are
// the one taken plus at most what the bound admits.
TEST(FileFeedBounds, ReadAheadStopsAtTheBoundsWhileTheConsumerPauses) {
  TempTree tree;
  const int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) tree.WriteFile("f" + std::to_string(i), std::string(10000, 'b'));
  struct Case {
    const char* name;
    FeedOptions options;
    int maxRead;  // files read (and closed) after one Next
  };
  const Case cases[] = {
      {"no read-ahead", MakeOptions(false, 0, 1024, 48u << 20, 4u << 20), 1},
      {"5 entries ahead", MakeOptions(true, 4, 5, 48u << 20, 4u << 20), 1 + 5},
      // 6 files fit in 64 KiB; the 7th may be read only as the head.
      {"64 KiB in flight", MakeOptions(true, 4, 1024, 64u << 10, 4u << 20), 1 + 7},
  };
  for (const Case& c : cases) {
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tree.Root().c_str(), IN_CLOSE_NOWRITE), 0);
    int closed = 0;
    {
      FileFeed feed(tree.Root(), c.options);
      FeedItem item;
      ASSERT_TRUE(feed.Next(&item));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      alignas(inotify_event) char buffer[64 * 1024];
      ssize_t n;
      while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
          inotify_event* event = reinterpret_cast<inotify_event*>(p);
          if (event->len > 0 && event->name[0] == 'f') ++closed;
          p += sizeof(inotify_event) + event->len;
        }
      }
      // Taking the rest must still give everything.
      int count = 1;
      while (feed.Next(&item)) ++count;
      EXPECT_EQ(kFiles, count) << c.name;
    }
    ::close(watch);
    EXPECT_LE(closed, c.maxRead) << c.name;
    EXPECT_GE(closed, 1) << c.name;
  }
}

// The descriptors open in this process plus the few the listing itself holds
// meanwhile (the same number on every call): compare two counts only.
int OpenFdCount() {
  return static_cast<int>(testing::NamesInReaddirOrder("/proc/self/fd").size());
}

// What the consumer hands back through Next (its previous item) is let go:
// a stream of large files taken with one FeedItem keeps only a few
// descriptors open, not one per file taken.
TEST(FileFeedBounds, ItemsHandedBackAreReleased) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) tree.WriteFile("f" + std::to_string(i), std::string(100, 'x'));
  for (bool readAhead : {false, true}) {
    const int before = OpenFdCount();
    FileFeed feed(tree.Root(), MakeOptions(readAhead, 2, 1024, 48u << 20, 10));
    FeedItem item;
    for (int i = 0; i < 250; ++i) {
      ASSERT_TRUE(feed.Next(&item));
      ASSERT_EQ(FeedItem::kLargeFile, item.kind);
    }
    EXPECT_LE(OpenFdCount(), before + 8) << (readAhead ? "read-ahead" : "inline");
  }
}

TEST(FileFeedOrder, EntriesSeenCountsEveryEntry) {
  TempTree tree;
  BuildMixedTree(&tree);
  FileFeed feed(tree.Root(), FeedOptions());
  FeedItem item;
  while (feed.Next(&item)) {
  }
  // Every name below the root once: files, dirs, links, FIFO.
  std::uint64_t names = 0;
  namespace fs = boost::filesystem;
  for (fs::recursive_directory_iterator it(tree.Root()), end; it != end; ++it) ++names;
  EXPECT_EQ(names, feed.EntriesSeen());
}

}  // namespace
}  // namespace blobloader
