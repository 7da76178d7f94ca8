// The verify operation: compares a database with the tree it was imported
// from. The tree is walked with the import's own walk and reader (FileFeed)
// and each file's name is made as the import makes it, so that an unchanged
// tree meets exactly its rows; contents are compared in full, byte for byte.
//
// The rows are read in rowid order alongside the walk (on a thread of their
// own, RowPrefetch): while the files meet them in that order (an unchanged
// tree does), each file is compared with the next row, in one pass over the
// database. The files are read by as many readers as there are processors
// left, each in a descriptor table of its own (FeedOptions::privateFdTables). From the first file that is not
// the next row on, the remaining rows are indexed by name (about 40 MiB for a
// million rows) and each file is looked up. Rows no file met are extra.
// PRAGMA quick_check runs at the same time on a second connection; the
// differences are reported only once it has passed.
//
// Thread-safety: VerifyTree runs on the calling thread and calls onMessage
// only there (the helper threads of FileFeed, RowPrefetch and the quick
// check are internal and joined before it returns). The CancelToken and ReadProgress may be used from any thread.
#ifndef BLOBLOADER_ENGINE_VERIFY_H_
#define BLOBLOADER_ENGINE_VERIFY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "engine/archive/archive_db.h"
#include "engine/names/exclude_rules.h"
#include "engine/archive/read_control.h"
#include "engine/tree/dir_walker.h"

namespace blobloader {

struct VerifyReport {
  std::int64_t files = 0;        // regular files the walk met
  std::int64_t rows = 0;         // rows of the database
  std::int64_t missing = 0;      // files without a row
  std::int64_t extra = 0;        // rows without a file
  std::int64_t differs = 0;      // files whose size or contents differ from their row
  std::int64_t badSizeText = 0;  // rows whose ResourceSize is not "<length> bytes"
  std::int64_t duplicates = 0;   // rows with the name of an earlier row
  std::int64_t unreadable = 0;   // files, entries and directories that could not be read
                                 // (a file that kept changing while read among them)
  std::int64_t metadataDiffers = 0;  // metadata: entries whose facts differ from their row,
                                     // or without a row, and rows without an entry
  bool cancelled = false;

  std::int64_t Differences() const {
    return missing + extra + differs + badSizeText + duplicates + metadataDiffers;
  }
  // True when the comparison went through and found nothing.
  bool Identical() const { return Differences() == 0 && unreadable == 0 && !cancelled; }
  // One line: "N files, M rows: identical" or the counts of each kind.
  std::string Summary() const;
};

// Runs PRAGMA quick_check on db, then compares it with the tree at source
// (as the import was given it: the names must come out the same). Each
// difference is named through onMessage as it is found ("missing PATH",
// "extra NAME", "differs PATH", "bad size text NAME", "duplicate NAME"), and
// each entry that could not be read as the import names it ("Skipped PATH:
// REASON"). The database file itself, met in the tree, is named and passed
// over. Counts compared files and bytes in *progress when not null; stops
// before the next file (or the next MiB of a large one) once cancel is set.
// Throws ReadError: kUnusable when source does not exist or db fails its
// quick check, and whatever the database reads throw.
// exclude (may be null) leaves entries out of the walk as the import's
// --exclude does (their rows then count as extra); with verbose each one is
// named ("Excluded PATH", "Excluded directory PATH"). links: which symbolic
// links the walk follows, as the import's --links. metadata: also compare
// every directory, file with a row and link with the metadata table
// (metadata_check.h; ReadError kUnusable when there is none).
VerifyReport VerifyTree(ArchiveDb& db, const std::string& source,
                        const std::function<void(const std::string&)>& onMessage,
                        ReadProgress* progress, const CancelToken& cancel,
                        const ExcludeRules* exclude = nullptr, bool verbose = false,
                        LinkPolicy links = LinkPolicy::kFollow, bool metadata = false);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_VERIFY_H_
