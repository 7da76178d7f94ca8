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
#include "engine/import/replace_guard.h"
#include "engine/import/entry_table.h"
#include "engine/import/resource_rows.h"
#include "engine/import/run_context.h"
#include "engine/import/run_log.h"
#include "engine/import/update_run.h"
#include "engine/import/track_table.h"
#include "engine/sqlite/resources_schema.h"
#include "engine/sqlite/write_behind_vfs.h"

namespace blobloader {

namespace fs = boost::filesystem;

namespace {

// The rollback journal is a file beside the database: with synchronous off
// it is not synced, but it reaches the page cache before the database pages
// it protects are written (the write-behind writer writes them later still),
// so that a killed run leaves a journal that the next opener rolls back, and
// the file holds whole batches. Pages appended to a fresh file need no
// journal: it holds the few pages a batch changes below the end, and the
// exclusive locking mode keeps it, emptied, between batches.
//
// The last one keeps SQLite's page cache at its default of about 2 MB;
// without it, the default count of pages at 32768 bytes each is some 16 MB
// (figures in docs/performance.md). Memory only: the file is the same.
const char* const kPragmas[] = {
    "PRAGMA synchronous = OFF",    "PRAGMA journal_mode = DELETE",
    "PRAGMA count_changes = OFF",  "PRAGMA temp_store = MEMORY",
    "PRAGMA page_size = 32768",    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA cache_size = -2000",
};

// ------------------------------------------------------------------- the run

// One import: the walk, the rows and the statistics.
class ImportRun {
 public:
  explicit ImportRun(RunContext& run)
      : m_run(run),
        m_log(run.sigMessage, run.report, run.options.verbose),
        m_exclude(run.options.excludes) {}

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
  // True when item is the journal of the database being written, met where
  // the tree holds the database's directory (a bind mount, a link to it). It
  // comes and goes with the run and is none of the tree's files.
  bool IsOwnJournal(const FeedItem& item) const;
  // Counts a file that got its row.
  void CountStored(std::uint64_t size);
  // When the file count is a multiple of the batch size: commits the batch,
  // begins the next, raises the count as a progress code and lets a cancel in.
  void CommitBatchAtBoundary();
  // The database steps of the import's start. Throw sqlite::Error.
  void ApplyPragmas();
  void CreateTable();

  RunContext& m_run;
  RunLog m_log;
  ExcludeRules m_exclude;
  std::unique_ptr<ResourceRows> m_rows;
  std::unique_ptr<TrackTable> m_track;  // with --track only
  std::unique_ptr<EntryTable> m_entries;  // with --metadata only
  FileStatus m_database;  // the database file's identity (device, inode)
  // The journal beside it: its name, and the identity of its directory.
  std::string m_journalName;
  FileStatus m_databaseDir;
  std::string m_name;     // the stored name of a tracked file
};

int ImportRun::Execute() {
  PrepareDatabase();
  // The index on the names is kept by every insert from the first row on:
  // that costs little, while a build after the last batch read the whole
  // table back (figures in docs/performance.md). Each committed batch has
  // its rows in it.
  if (m_run.options.index) ResourceRows::CreateNameIndex(m_run.db);
  m_rows.reset(new ResourceRows(m_run.db, m_run.counters.bytes));

  const auto start = std::chrono::steady_clock::now();
  m_run.BeginTransaction();
  {
    // The walk, its threads and its buffers end before the indexes are
    // built, so that the sorter's memory does not come on top of theirs.
    FileFeed feed(m_run.source, m_run.FeedOptionsFor(m_exclude));
    FeedItem item;  // after the feed: its directory must go before the walk
    while (feed.Next(&item)) {
      boost::this_thread::interruption_point();
      HandleItem(item);
    }
  }
  if (m_track) {
    m_track->FlushHeld();
    m_track->CreateIndex();
    m_track->WriteStamp();
    m_track->WriteSource(m_run.source);  // an update's names start with it
  }
  if (m_entries) m_entries->Finish();
  m_run.EndTransaction();
  m_run.NoteCommitted(m_run.report.filesStored);
  m_rows.reset();
  m_track.reset();
  m_entries.reset();
  return m_run.FinishRun(&m_log, std::string(), start, m_run.report.filesMet);
}

void ImportRun::PrepareDatabase() {
  // A link at the database path stays: the file it leads to is rebuilt.
  const std::string& shown = m_run.database;
  const std::string path = FollowLinks(shown);
  // The old file keeps SQLite's lock until the new one has its own (taken
  // by the first write, kept by the exclusive locking mode): a second run
  // finds one or the other locked, and refuses.
  ReplaceGuard guard;
  guard.Acquire(path, shown, m_run.options.replace);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw RunFailure{messages::CannotDelete(shown, ErrnoText(errno))};
  }
  // Page writes go to the file on a helper thread, off this one.
  m_run.db.Open(path, sqlite::WriteBehindVfsName());
  ApplyPragmas();
  CreateTable();
  guard.Release();
  if (m_run.options.track) {
    m_track.reset(new TrackTable(m_run.db));
    m_track->Create();
  }
  if (m_run.options.metadata) {
    m_entries.reset(new EntryTable(m_run.db));
    m_entries->Create();
  }
  m_database = m_run.DatabaseIdentity();
  const std::string::size_type slash = path.rfind('/');
  m_journalName = (slash == std::string::npos ? path : path.substr(slash + 1)) + "-journal";
  struct stat dir;
  if (::stat(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), &dir) == 0) {
    m_databaseDir = StatusOf(dir);
  }
}

bool ImportRun::IsOwnJournal(const FeedItem& item) const {
  const std::string& path = item.path;
  if (path.size() <= m_journalName.size() ||
      path.compare(path.size() - m_journalName.size(), std::string::npos, m_journalName) != 0 ||
      path[path.size() - m_journalName.size() - 1] != '/') {
    return false;
  }
  struct stat dir;
  const std::string parent = path.substr(0, path.size() - m_journalName.size());
  return ::stat(parent.c_str(), &dir) == 0 && IsSameFile(StatusOf(dir), m_databaseDir);
}

void ImportRun::HandleItem(FeedItem& item) {
  if (m_entries && m_run.KeepsEntryOf(item)) m_entries->Add(item);
  if (m_log.TakeNonFile(item)) return;
  if (IsOwnJournal(item)) return;
  m_run.MeetFile(item.path);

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
    m_track->InsertLater(rowid, m_name, StatusOf(item));
  }
  CountStored(stored);
  if (m_entries) m_entries->AddFile(item);
  m_log.NoteName(item.path);
  CommitBatchAtBoundary();
}

void ImportRun::CountStored(std::uint64_t size) {
  RunReport& report = m_run.report;
  ++report.filesStored;
  report.bytesStored += size;
}

void ImportRun::CommitBatchAtBoundary() {
  const int filesMet = m_run.report.filesMet;
  if (filesMet % RunContext::kFilesPerTransaction != 0) return;
  if (m_track) {
    m_track->FlushHeld();
    m_track->WriteStamp();
  }
  if (m_entries) m_entries->Flush();
  m_run.EndTransaction();
  m_run.NoteCommitted(m_run.report.filesStored);
  m_run.BeginTransaction();
  m_run.sigStatus(filesMet);
  boost::this_thread::interruption_point();
}

void ImportRun::ApplyPragmas() {
  for (const char* pragma : kPragmas) m_run.db.Exec(pragma);
}

void ImportRun::CreateTable() { m_run.db.Exec(schema::CreateTableSql()); }

}  // namespace

// ------------------------------------------------------------------- the job

CBlobload::CBlobload() = default;

CBlobload::~CBlobload() { m_db.Close(); }

void CBlobload::SetOptions(const RunOptions& options) { m_options = options; }

boost::shared_ptr<CBlobloadResult> CBlobload::Import(const ImportPaths& paths) {
  boost::shared_ptr<CBlobloadResult> result = boost::make_shared<CBlobloadResult>();
  if (!ValidatePaths(paths)) return result;
  result->m_resultCode = Execute([](RunContext& run) { return ImportRun(run).Execute(); });
  return result;
}

boost::shared_ptr<CBlobloadResult> CBlobload::Update(const ImportPaths& paths) {
  boost::shared_ptr<CBlobloadResult> result = boost::make_shared<CBlobloadResult>();
  if (!ValidatePaths(paths)) return result;
  result->m_resultCode = Execute([](RunContext& run) { return UpdateRun(run).Execute(); });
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

int CBlobload::Execute(const std::function<int(RunContext&)>& run) {
  m_report = RunReport();
  m_progressFilesMet.store(0);
  m_progressBytes.store(0);
  m_progressCommitted.store(0);
  const RunCounters counters{&m_progressFilesMet, &m_progressBytes, &m_progressCommitted,
                             &m_currentFileMutex, &m_currentFile};
  RunContext context{m_importPath, m_sqlitePath, m_options, m_db,
                     m_report,     SigMessage,   SigStatus, counters};
  std::string failure;
  int code = kDatabaseFailed;
  try {
    // The run's statements are finalized and its walk joined when it
    // returns or throws, before anything below.
    return run(context);
  } catch (const sqlite::Error& error) {
    failure = messages::DatabaseError(error.what(), error.sqliteMessage());
  } catch (const RunFailure& refused) {
    failure = refused.text;
    code = refused.code;
  }
  m_db.Close();
  // The file as the last commit left it, also for read-only readers.
  if (code == kDatabaseFailed) RollBackLeftJournal(FollowLinks(m_sqlitePath));
  SigMessage(failure);
  SigStatus(code);
  return code;
}

std::string CBlobload::CurrentFile() const {
  const std::lock_guard<std::mutex> lock(m_currentFileMutex);
  return m_currentFile;
}

ProgressSnapshot CBlobload::Progress() const {
  ProgressSnapshot snapshot;
  snapshot.files = m_progressFilesMet.load(std::memory_order_relaxed);
  snapshot.bytes = m_progressBytes.load(std::memory_order_relaxed);
  snapshot.rowsCommitted = m_progressCommitted.load(std::memory_order_relaxed);
  return snapshot;
}

namespace {

// A path that cannot be resolved at all (a name too long, a loop of links, a
// parent that cannot be searched) is as unusable as a missing one: it is
// rejected with the path's own code, not run and failed.
bool PathResolves(const std::string& path) {
  boost::system::error_code error;
  return fs::exists(fs::path(path), error) && !error;
}

}  // namespace

bool CBlobload::ValidateImportPath(const std::string& path) {
  if (PathResolves(path)) return true;
  SigMessage(messages::kInvalidImportPath);
  SigStatus(kInvalidImportPath);
  return false;
}

bool CBlobload::ValidateSQLitePath(const std::string& path) {
  const std::string dir = DatabaseDirectory(path);
  if (!dir.empty() && PathResolves(dir)) return true;
  SigMessage(messages::kInvalidSqlitePath);
  SigStatus(kInvalidSqlitePath);
  return false;
}


}  // namespace blobloader
