// The extract operation: every selected row of a database becomes a file
// below a destination directory, byte for byte, never outside it (see
// names::SplitForExtraction and safe_writer.h for the rules).
//
// The calling thread reads the rows in rowid order and decides each file's
// path (refusals, duplicates, directories); writer threads create and fill
// the files, which is where the time goes. Rows up to inlineRowLimit bytes
// come with the scan and are handed to the writers whole, within
// maxBytesInFlight; a larger row (or TEXT data) is read by the writer itself,
// in pieces of 1 MiB, through a read-only connection of its own: memory stays
// bounded whatever the BLOBs' sizes, and large rows are read in parallel.
//
// Thread-safety: ExtractRows runs on the calling thread and calls onMessage
// only there; the writer threads are internal and joined before it returns
// (also when it throws). The CancelToken and ReadProgress may be used from
// any thread.
#ifndef BLOBLOADER_ENGINE_EXTRACT_H_
#define BLOBLOADER_ENGINE_EXTRACT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_db.h"
#include "engine/archive/read_control.h"

namespace blobloader {

struct ExtractOptions {
  std::string destination;       // DEST: created if missing (its parent must exist)
  unsigned stripComponents = 0;  // leading components dropped from each name
  bool overwrite = false;        // replace existing files (through a rename)
  std::vector<std::string> patterns;  // names::NameSelection; none: every row
  unsigned writerThreads = 0;    // 0: the usable processors, at most 8, at least 2
  // Paths and data of the files queued or being written: enough for dozens
  // of directories of small files at once, and far below 64 MiB in all.
  std::size_t maxBytesInFlight = 16u << 20;
  std::size_t inlineRowLimit = 256u << 10;
  // With the metadata table (and metadata): modes, times, directories and
  // links as restore.h says; owners too when sameOwner and run as root.
  bool metadata = true;
  bool sameOwner = true;
};

struct ExtractReport {
  std::int64_t filesWritten = 0;
  std::uint64_t bytesWritten = 0;
  std::int64_t skipped = 0;  // selected rows that gave no file, each named
  // Selected rows not written because their directory was moved out of
  // DEST (or replaced) while the extraction ran, each named: a failure.
  std::int64_t lost = 0;
  std::vector<std::string> unmatchedPatterns;  // each named
  bool cancelled = false;    // stopped by the CancelToken
  // Lines for the user beside the log: a metadata table of a layout this
  // version does not read (the extraction is then as without it).
  std::vector<std::string> notices;

  // True when every selected row gave its file and every pattern matched.
  bool Complete() const { return skipped == 0 && lost == 0 && unmatchedPatterns.empty(); }
};

// Extracts the rows of db that options select into options.destination.
// A row that gives no file is named through onMessage ("Skipped NAME:
// REASON": a refused name, NULL or numeric data, a path an earlier row had
// as its file or as a directory, or whose directory is an earlier row's
// file (the earlier row always wins), the database being read or one of its
// -journal, -wal, -shm, an existing file without overwrite, a link or a file
// in the way, a directory that left DEST during the run (counted as lost))
// and the run goes on. Names with leading ".." components are noted once
// ("Leading '..' components are removed from the names"). On a cancel, the files being written are removed and the report
// says cancelled. Throws ReadError: kUnusable when the destination cannot be
// made or opened, kFailed when a write fails for a reason no other file
// would escape (disk full, I/O error, read-only file system: the file being
// written is removed), and whatever the database reads throw.
ExtractReport ExtractRows(ArchiveDb& db, const ExtractOptions& options,
                          const std::function<void(const std::string&)>& onMessage,
                          ReadProgress* progress, const CancelToken& cancel);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_EXTRACT_H_
