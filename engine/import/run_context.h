// RunContext: what one run of a job works with, the import's (blobload.cpp)
// or the update's (update_run.h): the two paths, the options, the
// connection, the report, the events, and the counters that the job shows
// to other threads. The job makes one per run and hands it over; a run
// reaches nothing else of its job.
//
// Thread-safety: the run's thread. The counters it writes are atomics (and
// a string under its mutex) that the job reads for other threads.
#ifndef BLOBLOADER_ENGINE_IMPORT_RUN_CONTEXT_H_
#define BLOBLOADER_ENGINE_IMPORT_RUN_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>

#include "engine/base/file_status.h"
#include "engine/import/run_options.h"
#include "engine/import/run_report.h"
#include "engine/names/exclude_rules.h"
#include "engine/sqlite/sqlite_db.h"
#include "engine/tree/file_feed.h"

namespace blobloader {

class RunLog;

// The job's counters for other threads (see CBlobload::Progress and
// CurrentFile); they outlive the run.
struct RunCounters {
  std::atomic<std::int64_t>* filesMet;
  std::atomic<std::uint64_t>* bytes;
  std::atomic<std::int64_t>* committed;
  std::mutex* currentFileMutex;
  std::string* currentFile;  // guarded by *currentFileMutex
};

struct RunContext {
  typedef boost::signals2::signal<void(const std::string&)> MessageSignal;
  typedef boost::signals2::signal<void(int)> StatusSignal;

  // Rows per transaction: the import commits its batch (and a progress
  // code is raised) each time the file count reaches a multiple of it.
  static constexpr std::int32_t kFilesPerTransaction = 5000;

  // Counts a file met by the run (its report and the progress) and notes
  // path as the file the run takes now.
  void MeetFile(const std::string& path);
  // Notes rows as committed, for the progress of other threads.
  void NoteCommitted(std::int64_t rows);
  // The feed's settings for a run with these exclusion rules (which must
  // outlive the feed).
  FeedOptions FeedOptionsFor(const ExcludeRules& exclude) const;
  // True for a walk item that is no file but gets a row of the metadata
  // table: a directory, a link that gives no file (unless --links skip).
  bool KeepsEntryOf(const FeedItem& item) const;
  // Device and inode of the file at the database path (links followed).
  // Throws RunFailure.
  FileStatus DatabaseIdentity() const;
  // "BEGIN TRANSACTION" and "END TRANSACTION" on db. Throw sqlite::Error.
  void BeginTransaction();
  void EndTransaction();
  // The end of a run that went through: closes the database, then raises
  // the skip summary, summary (unless empty), the statistics of count files
  // since start and the count, and marks the report completed. Returns
  // count. Throws sqlite::Error when the close fails. REQUIRES: every
  // statement of the run finalized.
  int FinishRun(RunLog* log, const std::string& summary,
                std::chrono::steady_clock::time_point start, int count);

  // SOURCE: as given; an update may take the recorded spelling instead.
  std::string source;
  const std::string database;  // DATABASE as given
  const RunOptions& options;
  sqlite::Connection& db;
  RunReport& report;
  MessageSignal& sigMessage;
  StatusSignal& sigStatus;
  RunCounters counters;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_IMPORT_RUN_CONTEXT_H_
