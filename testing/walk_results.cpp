/*
 * Turns walks of a tree into plain lists of Got, so that tests can compare one way of walking with
 * another. The mode tables name the ways, CollectWith sends each to the feed or to the bare
 * walker, and both collectors copy contents while the item's descriptor or directory handle is at
 * hand. Checks inside them use EXPECT, so a failed one is reported and the walk goes on. A Boost
 * walk gives an independent list of paths, and one builder makes a tree of awkward cases.
 */
#include "testing/walk_results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "engine/tree/dir_walker.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {

// No default case, so compilers can warn when a kind is missing here; "?" covers values outside
// the enum.
const char* KindName(FeedItem::Kind kind) {
  switch (kind) {
    case FeedItem::kFile: return "file";
    case FeedItem::kLargeFile: return "large";
    case FeedItem::kUnreadableFile: return "unreadable";
    case FeedItem::kUnlistableDir: return "unlistable";
    case FeedItem::kBadEntry: return "bad";
    case FeedItem::kChangedFile: return "changed";
    case FeedItem::kExamined: return "examined";
    case FeedItem::kExcluded: return "excluded";
    case FeedItem::kExcludedDir: return "excluded-dir";
    case FeedItem::kDirectory: return "directory";
    case FeedItem::kLink: return "link";
  }
  return "?";
}

std::string Describe(const std::vector<Got>& got) {
  std::string out;
  for (const Got& g : got) {
    out += std::string(KindName(g.kind)) + " " + std::to_string(g.error) + " " + g.path + " [" +
           g.data + "]\n";
  }
  return out;
}

namespace {

// Reads fd from its current offset to the end. Returns false (errno kept)
// when a read fails.
bool ReadToEnd(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ReadFd(int fd) {
  // A descriptor already moved on would yield only the tail, and the mismatch would look like
  // wrong contents.
  EXPECT_EQ(0, ::lseek(fd, 0, SEEK_CUR));
  std::string out;
  ReadToEnd(fd, &out);
  return out;
}

std::vector<Got> CollectFeed(const std::string& root, const FeedOptions& options) {
  std::vector<Got> got;
  FileFeed feed(root, options);
  BufferPool pool(options.largeFileThreshold + 1);
  FeedItem item;
  while (feed.Next(&item)) {
    if (item.kind == FeedItem::kExamined) {
      EXPECT_TRUE(options.statOnly) << item.path;
      // ReadExamined works on item in place, and the code below goes by the kind it left; on false
      // the item leaves no Got.
      if (!ReadExamined(&item, options.largeFileThreshold, &pool)) continue;
    }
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

std::vector<Got> CollectWalker(const std::string& root, unsigned listAhead) {
  std::vector<Got> got;
  DirWalker walker(root, nullptr, false, listAhead);
  WalkEntry entry;
  while (walker.Next(&entry)) {
    // These entries must be handled before openat: they are expected to carry no directory handle
    // to open from.
    if (entry.kind == WalkEntry::kUnlistableDir || entry.kind == WalkEntry::kBadEntry) {
      EXPECT_FALSE(entry.dir) << entry.path;
      got.push_back(Got{entry.kind == WalkEntry::kBadEntry ? FeedItem::kBadEntry
                                                           : FeedItem::kUnlistableDir,
                        entry.path, std::string(), 0, entry.error});
      continue;
    }
    EXPECT_TRUE(entry.dir) << entry.path;
    // EXPECT does not return from the function, so this guard keeps an empty handle from being
    // dereferenced below.
    if (!entry.dir) continue;
    EXPECT_EQ(entry.path.substr(entry.nameOffset), std::string(entry.name())) << entry.path;
    Got g{FeedItem::kFile, entry.path, std::string(), 0, 0};
    // O_NONBLOCK keeps the open from hanging should the name be a FIFO with no writer.
    const int fd =
        ::openat(entry.dir->fd(), entry.name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || !ReadToEnd(fd, &g.data)) {
      g.kind = FeedItem::kUnreadableFile;
      // Saved before close, which may overwrite errno. Bytes read before the failure are dropped,
      // so such an item has size 0.
      g.error = errno;
      g.data.clear();
    }
    if (fd >= 0) ::close(fd);
    g.size = g.data.size();
    got.push_back(g);
  }
  return got;
}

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

namespace {
FeedOptions PrivateTables(FeedOptions options) {
  options.privateFdTables = true;
  return options;
}
}  // namespace

const std::vector<WalkMode>& FeedModes() {
  // Built once on first use and kept until the program ends, so returned references stay valid.
  // The last 0 is listAhead, which CollectWith ignores for feeds.
  static const std::vector<WalkMode> modes = {
      {"Inline", true, MakeOptions(false, 0, 1024, 48u << 20, 4u << 20), 0},
      {"ReadAhead", true, MakeOptions(true, 0, 1024, 48u << 20, 4u << 20), 0},
      {"TwoReadersOneAhead", true, MakeOptions(true, 2, 1, 1, 4u << 20), 0},
      {"ManyReadersTinyBudget", true, MakeOptions(true, 8, 3, 100, 4u << 20), 0},
      {"SmallLargeThreshold", true, MakeOptions(true, 3, 16, 1u << 20, 10), 0},
      {"PrivateFdTables", true, PrivateTables(MakeOptions(true, 6, 64, 1u << 20, 4u << 20)), 0},
  };
  return modes;
}

const std::vector<WalkMode>& WalkerAndFeedModes() {
  static const std::vector<WalkMode> modes = [] {
    std::vector<WalkMode> all = {{"Walker", false, FeedOptions(), 0},
                                 {"WalkerListingAhead", false, FeedOptions(), 3}};
    all.insert(all.end(), FeedModes().begin(), FeedModes().end());
    FeedOptions statOnly = MakeOptions(true, 0, 1024, 48u << 20, 4u << 20);
    statOnly.statOnly = true;
    all.push_back({"StatOnly", true, statOnly, 0});
    // push_back copied the options, so this changes only the second entry; StatOnly keeps
    // readAhead true.
    statOnly.readAhead = false;
    all.push_back({"StatOnlyInline", true, statOnly, 0});
    return all;
  }();
  return modes;
}

std::vector<Got> CollectWith(const WalkMode& mode, const std::string& root) {
  return mode.feed ? CollectFeed(root, mode.options) : CollectWalker(root, mode.listAhead);
}

std::vector<std::string> BoostRegularFiles(const std::string& root) {
  namespace fs = boost::filesystem;
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    boost::system::error_code ec;
    // The error_code overload does not throw on a link loop or a missing target; the type is then
    // not regular_file and the walk continues.
    if (fs::status(it->path(), ec).type() == fs::regular_file) paths.push_back(it->path().string());
  }
  return paths;
}

void BuildMixedTree(TempTree* tree) {
  tree->WriteFile("a.txt", "alpha");
  tree->WriteFile("empty", "");
  // The explicit length is needed: the first byte is NUL, so a plain C string would be empty.
  tree->WriteFile("d1/b.bin", std::string("\0\1\2\3", 4));
  tree->WriteFile("d1/d2/c", std::string(5000, 'c'));
  tree->WriteFile("d1/d2/d3/deep", "deep");
  tree->MakeDir("d1/emptydir");
  tree->WriteFile("z/last", "last");
  for (int i = 0; i < 40; ++i) tree->WriteFile("many/f" + std::to_string(i), std::to_string(i));
  tree->Symlink("a.txt", "link-to-file");
  // Link targets resolve from the link's own directory, so this one reaches the top-level a.txt.
  tree->Symlink("../a.txt", "d1/up-link");
  tree->Symlink("d1", "link-to-dir");
  tree->Symlink("missing", "broken");
  // Points at itself, so stat fails with ELOOP while lstat succeeds.
  tree->Symlink("loop", "loop");
  tree->MakeFifo("d1/fifo");
}

int OpenFdCount() { return static_cast<int>(NamesInReaddirOrder("/proc/self/fd").size()); }

}  // namespace testing
}  // namespace blobloader
