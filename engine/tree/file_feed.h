// FileFeed: walks a source tree with DirWalker (its rules and entry paths)
// and reads the regular files' contents ahead on helper threads with the
// steps of file_reader.h. Items come out in walk order to one consumer thread
// (the import's worker), which inserts them. A root that names a regular
// file gives exactly one item.
//
// Read-ahead (FeedOptions::readAhead, the default): one walker thread lists
// the tree and reader threads read the files while the consumer takes them,
// within the bounds of FeedOptions. Without it, Next walks and reads on the
// calling thread and no thread is started.
//
// The helper threads are named "feed-walker" and "feed-reader" (for perf,
// top and gdb).
//
// Thread-safety: construct, call Next and destroy on one thread; EntriesSeen
// may be called from any thread while the feed lives. The helper threads are
// internal; the destructor stops and joins them (never throws), also while
// the consumer unwinds from an exception such as boost::thread_interrupted.
#ifndef BLOBLOADER_ENGINE_FILE_FEED_H_
#define BLOBLOADER_ENGINE_FILE_FEED_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/names/exclude_rules.h"
#include "engine/tree/dir_walker.h"
#include "engine/tree/file_reader.h"

namespace blobloader {

struct FeedOptions {
  // Read files on helper threads ahead of the consumer. When false, Next
  // walks and reads on the calling thread and the feed starts no thread.
  bool readAhead = true;
  // Reader threads; 0 picks min(processors, 8), at least 2 (with statOnly
  // min(processors, 4)).
  unsigned readerThreads = 0;
  // Each reader opens and closes the files in a descriptor table of its own
  // (see private_fds.h), where the system allows it: without, more than
  // about 8 readers spend their time waiting for the shared table's lock.
  // A file whose directory could not be copied into a reader's table comes
  // out as kLargeFile (the consumer opens it). Not with statOnly.
  bool privateFdTables = false;
  // Files larger than this (by fstat) are handed out as kLargeFile.
  std::size_t largeFileThreshold = 4u << 20;
  // Upper bound of the bytes of file contents (buffer capacities) held by
  // items that have been read but not yet taken by Next (memory in
  // flight). Two exceptions, each
  // at most largeFileThreshold: the file that Next waits for is read even
  // beyond the bound, and a file that grows while it is read counts late.
  // Buffers of large files that Next took back are kept for reuse besides,
  // up to max(maxBytesInFlight / 2, largeFileThreshold + 1) bytes.
  std::size_t maxBytesInFlight = 16u << 20;
  // Upper bound of entries (files and error items) listed ahead of the
  // consumer; each may hold its directory open. 0 counts as 1.
  std::size_t maxEntriesAhead = 1024;
  // Entries the walk leaves out (null: none; see DirWalker). The rules must
  // outlive the feed. With reportExcluded each comes out as a kExcluded or
  // kExcludedDir item.
  const ExcludeRules* exclude = nullptr;
  bool reportExcluded = false;
  // Read the files' status only, not their contents: every regular file
  // comes out as kExamined (or kUnreadableFile), to be read by the consumer
  // with ReadExamined when it needs the contents.
  bool statOnly = false;
  // Which links are followed to their files (see DirWalker), and whether
  // the links that give no file and the directories come out as kLink and
  // kDirectory items.
  LinkPolicy links = LinkPolicy::kFollow;
  bool reportLinks = false;
  bool reportDirectories = false;
};

class FileFeed {
 public:
  // Starts walking root (native path bytes, not empty) with the helper
  // threads. Does not throw for file-system errors: they become items.
  FileFeed(const std::string& root, const FeedOptions& options = FeedOptions());
  ~FileFeed();
  FileFeed(const FileFeed&) = delete;
  FileFeed& operator=(const FileFeed&) = delete;

  // Waits for the next item in walk order and moves it into *item (the
  // previous contents of *item are taken back for reuse: pass the same item
  // each time to save allocations). Returns false when the walk is complete.
  // With read-ahead the wait is a Boost.Thread interruption point: it throws
  // boost::thread_interrupted when the calling thread is interrupted (the
  // feed stays destructible). Rethrows a helper thread's failure (bad_alloc).
  bool Next(FeedItem* item);

  // Directory entries examined so far (any kind), for progress displays.
  std::uint64_t EntriesSeen() const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_FILE_FEED_H_
