// Tests of FileFeed: files that change while they are read, the bounds of the
// read-ahead, the items handed back, and stopping the helper threads. The
// walk rules, which the feed keeps in every mode, are tested with DirWalker.
#include "engine/tree/file_feed.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "engine/base/posix_io.h"
#include "testing/case_name.h"
#include "testing/many_files.h"
#include "testing/temp_tree.h"
#include "testing/tree_listing.h"
#include "testing/walk_results.h"

namespace blobloader {
namespace testing {
namespace {

class FileFeedTest : public ::testing::TestWithParam<WalkMode> {};

INSTANTIATE_TEST_SUITE_P(Modes, FileFeedTest, ::testing::ValuesIn(FeedModes()),
                         CaseName());

// Files are truncated, grown and replaced (by rename) while the feed reads
// them: every item must be internally consistent (or kChangedFile: changed
// during every read). Each file only ever holds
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
      } else if (item.kind == FeedItem::kChangedFile) {
        // Changed during every read: no contents to check.
        EXPECT_TRUE(item.data.empty()) << item.path;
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
  return static_cast<int>(NamesInReaddirOrder("/proc/self/task").size());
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

TEST_P(FileFeedTest, ConsumerStoppingEarlyJoinsHelpers) {
  TempTree tree;
  WriteManyFiles(tree.Root(), 2000, 300, 300);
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
  WriteManyFiles(tree.Root(), 300, 300, 300);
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

// What the consumer hands back through Next (its previous item) is let go:
// a stream of large files taken with one FeedItem keeps only a few
// descriptors open, not one per file taken.
TEST(FileFeedBounds, ItemsHandedBackAreReleased) {
  TempTree tree;
  WriteManyFiles(tree.Root(), 300, 100, 100);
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

// Readers with descriptor tables of their own open each file through their
// copy of its directory. The walker's descriptors live in the shared table:
// a reader must never close one there by number (it would close a
// descriptor of its own table, and leave the directory open for good).
// After the feed, the process holds exactly what it held before, and a
// descriptor opened before it still names its file.
TEST(FileFeedPrivateTables, EveryFileReadAndTheProcessDescriptorsLeftAsTheyWere) {
  TempTree tree;
  const bench::TreeStats stats = WriteManyFiles(tree.Root(), 3000, 0, 300);
  tree.WriteFile("sentinel", "kept");
  const UniqueFd sentinel(::open(tree.Path("sentinel").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(sentinel);
  struct stat before;
  ASSERT_EQ(0, ::fstat(sentinel.get(), &before));
  const int openBefore = OpenFdCount();
  for (int round = 0; round < 3; ++round) {
    FeedOptions options = MakeOptions(true, 6, 256, 1u << 20, 4u << 20);
    options.privateFdTables = true;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    {
      FileFeed feed(tree.Root(), options);
      FeedItem item;
      while (feed.Next(&item)) {
        ASSERT_EQ(FeedItem::kFile, item.kind) << item.path;
        ++files;
        bytes += item.data.size();
      }
    }
    EXPECT_EQ(stats.files + 1, files);
    EXPECT_EQ(stats.bytes + 4, bytes);
    EXPECT_EQ(openBefore, OpenFdCount()) << "round " << round;
    struct stat after;
    ASSERT_EQ(0, ::fstat(sentinel.get(), &after)) << "round " << round;
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
  }
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
