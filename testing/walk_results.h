// What a walk of a tree gave, in a form tests compare: one Got per item, by
// the walker alone (each file opened and read by the test through the entry's
// directory handle and name) or by a FileFeed in one of its modes. The walk
// rules must hold the same way for all of them.
//
// Thread-safety: any thread; the functions share no state.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_WALK_RESULTS_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_WALK_RESULTS_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/tree/file_feed.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace testing {

// What one item told, with a kLargeFile's contents read from its fd.
struct Got {
  FeedItem::Kind kind;
  std::string path;
  std::string data;
  std::uint64_t size;
  int error;
};

// "file", "large", "unreadable", "unlistable" or "bad".
const char* KindName(FeedItem::Kind kind);

// One line per item: "<kind> <error> <path> [<data>]".
std::string Describe(const std::vector<Got>& got);

// Reads an open descriptor whole; checks (EXPECT) that it is at offset 0.
std::string ReadFd(int fd);

// Walks root with a FileFeed: every item, kFile and kLargeFile with their
// contents (checks that a kFile's size is its data's and a kLargeFile has an
// fd); a kExamined item is read with ReadExamined first.
std::vector<Got> CollectFeed(const std::string& root, const FeedOptions& options);

// Walks root with a DirWalker alone (listAhead helper threads listing
// directories ahead): a kFile entry is opened with openat on its directory
// handle and name and read by this function (kFile with the contents, or
// kUnreadableFile with the errno of the open or read); error entries keep
// their kind and errno.
std::vector<Got> CollectWalker(const std::string& root, unsigned listAhead = 0);

FeedOptions MakeOptions(bool readAhead, unsigned readers, std::size_t entriesAhead,
                        std::size_t bytesInFlight, std::size_t largeThreshold);

// A way to walk: the walker alone (with listAhead helpers), or a FileFeed
// with these options (a statOnly feed's items are read with ReadExamined).
struct WalkMode {
  const char* name;
  bool feed;
  FeedOptions options;
  unsigned listAhead;
};
inline void PrintTo(const WalkMode& mode, std::ostream* out) { *out << mode.name; }

// The FileFeed modes every behaviour must hold in: with and without
// read-ahead, also with bounds so tight that the helpers wait for the
// consumer all the time.
const std::vector<WalkMode>& FeedModes();
// The walker alone, also listing ahead, then FeedModes(), then feeds that
// read only the status (with and without read-ahead).
const std::vector<WalkMode>& WalkerAndFeedModes();

// Walks root in the given way.
std::vector<Got> CollectWith(const WalkMode& mode, const std::string& root);

// Paths of regular files as boost's recursive_directory_iterator walks them,
// with status() following links (errors such as loops count as not regular).
std::vector<std::string> BoostRegularFiles(const std::string& root);

// Builds a tree with nested directories, links to files and directories,
// broken links, a loop and a FIFO: 48 regular files reached by the walk
// (40 in many/ plus a.txt, empty, b.bin, c, deep, last, link-to-file, up-link).
void BuildMixedTree(TempTree* tree);

// The descriptors open in this process plus the few the listing itself holds
// meanwhile (the same number on every call): compare two counts only.
int OpenFdCount();

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_WALK_RESULTS_H_
