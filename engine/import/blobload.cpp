#include "engine/import/blobload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "engine/names/exclude_rules.h"
#include "engine/tree/file_feed.h"
#include "engine/names/messages.h"
#include "engine/names/path_rules.h"
#include "engine/base/posix_io.h"
#include "engine/names/resource_names.h"
#include "engine/import/resource_rows.h"
#include "engine/import/run_log.h"
#include "engine/import/track_table.h"
#include "engine/sqlite/resources_schema.h"
#include "engine/sqlite/write_behind_vfs.h"

namespace blobloader {

namespace fs = boost::filesystem;

namespace {

// The last one keeps SQLite's page cache at its default of about 2 MB;
// without it, the default count of pages at 32768 bytes each is some 16 MB
// (figures in docs/performance.md). Memory only: the file is the same.
const char* const kPragmas[] = {
    "PRAGMA synchronous = OFF",    "PRAGMA journal_mode = MEMORY",
    "PRAGMA count_changes = OFF",  "PRAGMA temp_store = MEMORY",
    "PRAGMA page_size = 32768",    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA cache_size = -2000",
};

}  // namespace

// ------------------------------------------------------------------- the run

class CBlobload::Run {
 public:
  explicit Run(CBlobload& job)
      : m_job(job),
        m_log(job.SigMessage, job.m_report, job.m_options.verbose),
        m_exclude(job.m_options.excludes) {}

  // Rebuilds the database, imports the tree and raises the statistics.
  // Returns the file count. Throws sqlite::Error or RunFailure when the
  // database cannot be written (the caller reports it), and
  // boost::thread_interrupted on a cancel.
  int Execute();

 private:
  // Deletes the old file, opens, applies the settings, creates the table
  // (and with --track the tracking tables) and notes the new file's
  // identity. Throws RunFailure, sqlite::Error.
  void PrepareDatabase();
  // Handles one item of the walk: counts it, stores it or names it as skipped.
  void HandleItem(FeedItem& item);
  // Counts a file that got its row.
  void CountStored(std::uint64_t size);
  // When the file count is a multiple of the batch size: commits the batch,
  // begins the next, raises the count as a progress code and lets a cancel in.
  void CommitBatchAtBoundary();

  CBlobload& m_job;
  RunLog m_log;
  ExcludeRules m_exclude;
  std::unique_ptr<ResourceRows> m_rows;
  std::unique_ptr<TrackTable> m_track;  // with --track only
  FileStatus m_database;  // the database file's identity (device, inode)
  std::string m_name;     // the stored name of a tracked file
};

int CBlobload::Run::Execute() {
  PrepareDatabase();
  m_rows.reset(new ResourceRows(m_job.m_db, &m_job.m_progressBytes));

  FileFeed feed(m_job.m_importPath, m_job.FeedOptionsFor(m_exclude));
  FeedItem item;  // after the feed: its directory must go before the walk

  const auto start = std::chrono::steady_clock::now();
  m_job.BeginTransaction();
  while (feed.Next(&item)) {
    boost::this_thread::interruption_point();
    HandleItem(item);
  }
  if (m_track) {
    m_track->CreateIndex();
    m_track->WriteStamp();
  }
  m_job.EndTransaction();
  m_job.m_progressCommitted.store(m_job.m_report.filesStored, std::memory_order_relaxed);
  if (m_job.m_options.index) ResourceRows::CreateNameIndex(m_job.m_db);
  m_rows.reset();
  m_track.reset();
  return m_job.FinishRun(&m_log, std::string(), start, m_job.m_report.filesMet);
}

void CBlobload::Run::PrepareDatabase() {
  const std::string& path = m_job.m_sqlitePath;
  std::string refusal = RefusalToReplace(path);
  if (!refusal.empty()) throw RunFailure{std::move(refusal)};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw RunFailure{messages::CannotDelete(path, ErrnoText(errno))};
  }
  // Page writes go to the file on a helper thread, off this one.
  m_job.m_db.Open(path, sqlite::WriteBehindVfsName());
  m_job.ApplyPragmas();
  m_job.CreateTable();
  if (m_job.m_options.track) {
    m_track.reset(new TrackTable(m_job.m_db));
    m_track->Create();
  }
  m_database = m_job.DatabaseIdentity();
}

void CBlobload::Run::HandleItem(FeedItem& item) {
  if (m_log.TakeNonFile(item)) return;
  m_job.MeetFile(item.path);

  if (item.kind == FeedItem::kUnreadableFile || item.kind == FeedItem::kChangedFile) {
    m_log.SkipFile([&] { return NoRowText(item); });
    return;
  }
  if (IsSameFile(item, m_database)) {
    m_log.SkipFile([&] { return messages::SkippedDatabaseItself(item.path); });
    return;
  }
  std::int64_t rowid = 0;
  std::uint64_t stored = 0;
  int readError = 0;
  const ResourceRows::Outcome outcome = m_rows->Insert(item, &rowid, &stored, &readError);
  if (outcome != ResourceRows::Outcome::kStored) {
    m_log.SkipFile([&] { return m_rows->WhyNoRow(item, outcome, readError); });
    return;
  }
  if (m_track) {
    if (item.kind == FeedItem::kLargeFile) item.stamp = m_rows->StoredStamp();
    names::StoredNameOf(item.path, &m_name);
    m_track->Insert(rowid, m_name, StatusOf(item));
  }
  CountStored(stored);
  m_log.NoteName(item.path);
  CommitBatchAtBoundary();
}

void CBlobload::Run::CountStored(std::uint64_t size) {
  RunReport& report = m_job.m_report;
  ++report.filesStored;
  report.bytesStored += size;
}

void CBlobload::Run::CommitBatchAtBoundary() {
  const int filesMet = m_job.m_report.filesMet;
  if (filesMet % kFilesPerTransaction != 0) return;
  if (m_track) m_track->WriteStamp();
  m_job.EndTransaction();
  m_job.m_progressCommitted.store(m_job.m_report.filesStored, std::memory_order_relaxed);
  m_job.BeginTransaction();
  m_job.SigStatus(filesMet);
  boost::this_thread::interruption_point();
}

// ------------------------------------------------------------------- the job

CBlobload::CBlobload() = default;

CBlobload::~CBlobload() { m_db.Close(); }

void CBlobload::SetOptions(const RunOptions& options) { m_options = options; }

boost::shared_ptr<CBlobloadResult> CBlobload::Import(const ImportPaths& paths) {
  boost::shared_ptr<CBlobloadResult> result = boost::make_shared<CBlobloadResult>();
  if (!ValidatePaths(paths)) return result;
  result->m_resultCode = Execute([this] { return Run(*this).Execute(); });
  return result;
}

bool CBlobload::ValidatePaths(const ImportPaths& paths) {
  if (!ValidateImportPath(paths.source)) return false;
  if (!ValidateSQLitePath(paths.database)) return false;
  if (IsInsideImportTree(paths.source, paths.database)) {
    SigMessage(messages::kInvalidCombination);
    SigStatus(kInvalidCombination);
    return false;
  }
  m_importPath = paths.source;
  m_sqlitePath = paths.database;
  return true;
}

int CBlobload::Execute(const std::function<int()>& run) {
  m_report = RunReport();
  m_progressFilesMet.store(0);
  m_progressBytes.store(0);
  m_progressCommitted.store(0);
  std::string failure;
  try {
    // The run's statements are finalized and its walk joined when it
    // returns or throws, before anything below.
    return run();
  } catch (const sqlite::Error& error) {
    failure = messages::DatabaseError(error.what(), error.sqliteMessage());
  } catch (const RunFailure& refused) {
    failure = refused.text;
  }
  SigMessage(failure);
  SigStatus(kDatabaseFailed);
  m_db.Close();
  return kDatabaseFailed;
}

FeedOptions CBlobload::FeedOptionsFor(const ExcludeRules& exclude) const {
  FeedOptions options;
  options.exclude = &exclude;
  options.reportExcluded = m_options.verbose;
  return options;
}

int CBlobload::FinishRun(RunLog* log, const std::string& summary,
                         std::chrono::steady_clock::time_point start, int count) {
  const int closed = m_db.Close();
  const auto end = std::chrono::steady_clock::now();
  sqlite::Check(closed, nullptr, "close");
  log->RaiseSkipSummary();
  if (!summary.empty()) log->Raise(summary);
  log->RaiseStatistics(count, std::chrono::duration<double>(end - start).count());
  m_report.completed = true;
  SigStatus(count);
  return count;
}

FileStatus CBlobload::DatabaseIdentity() const {
  // The walk must not store the file being written, whatever link leads to it.
  struct stat st;
  if (::stat(m_sqlitePath.c_str(), &st) != 0) {
    throw RunFailure{messages::DatabaseError("stat", ErrnoText(errno))};
  }
  return StatusOf(st);
}

std::string CBlobload::CurrentFile() const {
  const std::lock_guard<std::mutex> lock(m_currentFileMutex);
  return m_currentFile;
}

void CBlobload::MeetFile(const std::string& path) {
  ++m_report.filesMet;
  m_progressFilesMet.store(m_report.filesMet, std::memory_order_relaxed);
  // Copied into the buffer it already has: no allocation per file.
  const std::lock_guard<std::mutex> lock(m_currentFileMutex);
  m_currentFile.assign(path);
}

ProgressSnapshot CBlobload::Progress() const {
  ProgressSnapshot snapshot;
  snapshot.files = m_progressFilesMet.load(std::memory_order_relaxed);
  snapshot.bytes = m_progressBytes.load(std::memory_order_relaxed);
  snapshot.rowsCommitted = m_progressCommitted.load(std::memory_order_relaxed);
  return snapshot;
}

bool CBlobload::ValidateImportPath(const std::string& path) {
  if (fs::exists(fs::path(path))) return true;
  SigMessage(messages::kInvalidImportPath);
  SigStatus(kInvalidImportPath);
  return false;
}

bool CBlobload::ValidateSQLitePath(const std::string& path) {
  const std::string dir = DatabaseDirectory(path);
  if (!dir.empty() && fs::exists(fs::path(dir))) return true;
  SigMessage(messages::kInvalidSqlitePath);
  SigStatus(kInvalidSqlitePath);
  return false;
}

void CBlobload::ApplyPragmas() {
  for (const char* pragma : kPragmas) m_db.Exec(pragma);
}

void CBlobload::CreateTable() {
  m_db.Exec(schema::CreateTableSql());
}

void CBlobload::BeginTransaction() { m_db.Exec("BEGIN TRANSACTION"); }

void CBlobload::EndTransaction() { m_db.Exec("END TRANSACTION"); }

}  // namespace blobloader
