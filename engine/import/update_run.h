// CBlobload::UpdateRun: one update of an existing database in place, so that
// Resources ends up holding what a fresh import of the tree would hold (the
// same names, size texts and bytes; only the rowids may differ).
//
// - The database must exist, be an SQLite file and have the table Resources
//   with its three columns; else the run is refused and nothing is written.
// - It is changed with a rollback journal on disk, synchronous = FULL and an
//   exclusive lock, in batches of 256 files written (a new, rewritten or
//   removed row, or a new status), which fit a page cache of 32 MiB; the
//   import's progress code comes every 5000 files met. A kill or a power loss leaves
//   the state of the last committed batch, which the next opener restores; a
//   cancel keeps the committed batches.
// - The tracking table (track_table.h) tells unchanged files by their status
//   alone: the feed then only reads each file's status (no open, no read),
//   and the run reads a file only when it is new or its status changed.
//   Without the table, when it is stale, or with --checksum, it is rebuilt
//   from Resources first and every file is read and compared.
// - A changed file's row is overwritten in place (same rowid and name), a
//   new file gets a row, a file that now gets no row (unreadable, too large,
//   excluded, gone) loses its row. Unchanged rows are not written.
// - Log: the import's texts, and before the statistics the summary
//   "N added, M replaced, K removed, U unchanged".
//
// Thread-safety: the thread that runs CBlobload::Update.
#ifndef BLOBLOADER_ENGINE_UPDATE_RUN_H_
#define BLOBLOADER_ENGINE_UPDATE_RUN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/import/blobload.h"
#include "engine/import/entry_table.h"
#include "engine/names/exclude_rules.h"
#include "engine/tree/file_reader.h"
#include "engine/import/resource_rows.h"
#include "engine/import/rowid_set.h"
#include "engine/import/run_log.h"
#include "engine/import/track_table.h"

namespace blobloader {

class CBlobload::UpdateRun {
 public:
  explicit UpdateRun(CBlobload& job);

  // Opens and checks the database, updates it from the tree and raises the
  // summary and the statistics. Returns the file count. Throws RunFailure
  // (a refusal, nothing written) or sqlite::Error when the database cannot
  // be read or written, and boost::thread_interrupted on a cancel.
  int Execute();

 private:
  // Checks and opens the database, takes the exclusive lock and brings the
  // tracking table into a usable state. Returns true when every file must
  // be compared by its contents. Throws RunFailure, sqlite::Error.
  bool PrepareDatabase();
  // Handles one item of the walk.
  void Take(FeedItem& item);
  // The file of item against the row it had (rowid), or none (rowid 0,
  // found false): unchanged, replaced, added, or its row removed.
  void Reconcile(FeedItem& item, const std::string& name, bool found, std::int64_t rowid);
  // A file that gets no row: counted as skipped (with text) and, when it had
  // a row, the row is removed.
  template <typename MakeText>
  void NoRow(bool found, std::int64_t rowid, const std::string& name, MakeText makeText);
  // Deletes the row rowid (carrying name) and its tracking row.
  void RemoveRow(std::int64_t rowid, const std::string& name);
  // Deletes the rows whose file the walk did not meet, in batches of 256.
  void RemoveUnseen();
  // Commits the batch (with the stamp) and begins the next one.
  void CommitBatch();
  // Sets the job's count of committed rows: the rows at the start, plus the
  // added, less the removed. REQUIRES: just after a commit.
  void NoteCommitted();
  // After each file: commits once the batch holds 256 files' writes; on
  // every 5000 files met raises the progress code and offers a cancel.
  void AfterFile();

  CBlobload& m_job;
  RunLog m_log;
  ExcludeRules m_exclude;
  std::unique_ptr<ResourceRows> m_rows;
  std::unique_ptr<TrackTable> m_track;
  std::unique_ptr<EntryTable> m_entries;  // when the database keeps the metadata table
  BufferPool m_pool;            // buffers of files read by the run itself
  RowidSet m_seen;              // tracking rows met (or written) by this run
  std::int64_t m_seenBefore = 0;  // of those, rows that were there at the start
  std::int64_t m_lastBefore = 0;  // the largest tracked rowid at the start
  std::int64_t m_countBefore = 0; // tracked rows at the start
  FileStatus m_database;
  bool m_compareAll = false;
  std::string m_name;  // the stored name of the file being reconciled
  std::int64_t m_changesAtCommit = 0;  // the connection's total changes then
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_UPDATE_RUN_H_
