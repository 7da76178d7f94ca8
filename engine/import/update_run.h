// UpdateRun: one update of an existing database in place, so that
// Resources ends up holding what a fresh import of the tree would hold (the
// same names, size texts and bytes; only the rowids may differ).
//
// - The database must exist, be an SQLite file and have the table Resources
//   with its three columns; else the run is refused and nothing is written.
// - It is changed with a rollback journal on disk, synchronous = FULL and an
//   exclusive lock, in one transaction: a kill, a power loss or a cancel
//   leaves the database as it was before the update (the next opener rolls
//   a killed one back), a completed update leaves it whole. The import's
//   progress code comes every 5000 files met.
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
// Thread-safety: the thread that runs CBlobload::Update, which makes it.
#ifndef BLOBLOADER_ENGINE_UPDATE_RUN_H_
#define BLOBLOADER_ENGINE_UPDATE_RUN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/import/entry_table.h"
#include "engine/import/run_context.h"
#include "engine/names/exclude_rules.h"
#include "engine/tree/file_reader.h"
#include "engine/import/resource_rows.h"
#include "engine/import/rowid_set.h"
#include "engine/import/run_log.h"
#include "engine/import/track_table.h"

namespace blobloader {

class UpdateRun {
 public:
  // Works on run, which must outlive the object.
  explicit UpdateRun(RunContext& run);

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
  // Compares SOURCE with the one recorded at the import (or the last
  // update): the same directory spelled otherwise is replaced by the
  // recorded spelling (and a line says so); another directory is refused
  // (RunFailure, kDatabaseRefused) unless --source-moved. Nothing recorded:
  // SOURCE is taken as given. Throws sqlite::Error.
  void TakeRecordedSource();
  // Refuses (RunFailure, kDatabaseRefused) a SOURCE that cannot be listed,
  // or that is no longer the kind the database says it was (a directory
  // with rows below it, a regular file with its one row; neither when it is
  // something else): a walk of it would remove every row. REQUIRES: the
  // tracking table usable. Throws sqlite::Error.
  void CheckSource();
  // Handles one item of the walk.
  void Take(FeedItem& item);
  // The file of item against the row it had (rowid), or none (rowid 0,
  // found false): unchanged, replaced, added, or its row removed.
  void Reconcile(FeedItem& item, const std::string& name, bool found, std::int64_t rowid);
  // A file that gets no row: counted as skipped (with text) and, when it had
  // a row, the row is removed.
  template <typename MakeText>
  void NoRow(bool found, std::int64_t rowid, const std::string& name, MakeText makeText);
  // Deletes the row rowid (carrying name, or a NULL name) and its tracking
  // row.
  void RemoveRow(std::int64_t rowid, const std::string& name, bool nameIsNull = false);
  // Deletes the rows whose file the walk did not meet, except those below a
  // directory that could not be listed.
  void RemoveUnseen();
  // True when the stored name lies below a directory the walk could not list.
  bool BelowUnlisted(const std::string& name) const;
  // After a tracking row was found to name another row than its own: drops
  // the tracking rows that do not describe their row, removes the untracked
  // rows a fresh import would not make (a NULL name, or one that a tracked
  // row holds) and tracks the others again. Throws sqlite::Error.
  void MendTracking();
  // Sets the job's count of committed rows: the rows at the start, plus the
  // added, less the removed. REQUIRES: just after a commit.
  void NoteCommitted();
  // After each file: on every 5000 files met raises the progress code and
  // offers a cancel.
  void AfterFile();

  RunContext& m_run;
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
  std::vector<std::string> m_unlisted;  // stored-name prefixes of unlistable directories
  bool m_trackingMisled = false;        // a tracking row named another row
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_UPDATE_RUN_H_
