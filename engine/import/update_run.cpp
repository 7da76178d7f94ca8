#include "engine/import/update_run.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "engine/tree/file_feed.h"
#include "engine/names/messages.h"
#include "engine/names/path_rules.h"
#include "engine/base/posix_io.h"
#include "engine/names/resource_names.h"

namespace blobloader {

namespace {

// An update changes the only copy of the database: a journal on disk (the
// file's own mode, a rollback journal unless it was set to WAL), synced at
// every commit, and a lock that keeps other writers out for the whole run.
// The page cache holds a batch's changed pages: a page that has to leave the
// cache before the commit costs a sync of the journal first. 32 MiB are 1024
// of the import's pages of 32 KiB, room for a batch of kFilesWrittenPerBatch
// files at up to three pages each (the row, its tracking row, an index).
const char* const kUpdatePragmas[] = {
    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA synchronous = FULL",
    "PRAGMA cache_size = -32768",
};
constexpr std::int64_t kFilesWrittenPerBatch = 256;

}  // namespace

CBlobload::UpdateRun::UpdateRun(CBlobload& job)
    : m_job(job),
      m_log(job.SigMessage, job.m_report, job.m_options.verbose),
      m_exclude(job.m_options.excludes),
      m_pool(FeedOptions().largeFileThreshold + 1) {}

int CBlobload::UpdateRun::Execute() {
  m_compareAll = PrepareDatabase();
  m_rows.reset(new ResourceRows(m_job.m_db, &m_job.m_progressBytes));

  FeedOptions options = m_job.FeedOptionsFor(m_exclude);
  options.statOnly = !m_compareAll;
  FileFeed feed(m_job.m_importPath, options);
  FeedItem item;  // after the feed: its directory must go before the walk

  const auto start = std::chrono::steady_clock::now();
  m_job.BeginTransaction();
  m_changesAtCommit = m_job.m_db.TotalChanges();
  while (feed.Next(&item)) {
    boost::this_thread::interruption_point();
    Take(item);
  }
  RemoveUnseen();
  m_track->WriteStamp();
  m_job.EndTransaction();
  NoteCommitted();
  if (m_job.m_options.index) ResourceRows::CreateNameIndex(m_job.m_db);
  m_rows.reset();
  m_track.reset();
  const RunReport& report = m_job.m_report;
  return m_job.FinishRun(
      &m_log,
      messages::UpdateSummary(report.added, report.replaced, report.removed, report.unchanged),
      start, report.filesMet);
}

bool CBlobload::UpdateRun::PrepareDatabase() {
  const std::string& path = m_job.m_sqlitePath;
  std::string refusal = RefusalToUpdate(path);
  if (!refusal.empty()) throw RunFailure{std::move(refusal)};
  sqlite::Connection& db = m_job.m_db;
  try {
    db.OpenExisting(path);
    for (const char* pragma : kUpdatePragmas) db.Exec(pragma);
    if (!ResourceRows::HasResourcesTable(db)) throw RunFailure{messages::NoResourcesTable(path)};
  } catch (const sqlite::Error& error) {
    // A file with the header but not readable as a database.
    if (error.code() == SQLITE_NOTADB) throw RunFailure{messages::NotADatabase(path)};
    throw;
  }
  // From here on no other connection may write until the run closes.
  db.Exec("BEGIN EXCLUSIVE");
  m_database = m_job.DatabaseIdentity();
  m_track.reset(new TrackTable(db));
  const bool rebuild =
      m_job.m_options.checksum || m_track->Inspect() != TrackTable::State::kUsable;
  if (rebuild) m_track->RebuildFromResources();
  m_job.EndTransaction();  // a rebuilt tracking table is committed on its own
  m_lastBefore = m_track->MaxRowid();
  m_countBefore = m_track->Count();
  NoteCommitted();
  return rebuild;
}

void CBlobload::UpdateRun::Take(FeedItem& item) {
  if (m_log.TakeNonFile(item)) return;
  m_job.MeetFile(item.path);

  const bool hasStatus = item.kind == FeedItem::kExamined || item.kind == FeedItem::kFile ||
                         item.kind == FeedItem::kLargeFile;
  const FileStatus status = hasStatus ? StatusOf(item) : FileStatus();
  TrackTable::Row row;
  const bool found = m_track->Find(item.path, m_seen, hasStatus ? &status : nullptr, &row);
  if (found) {
    m_seen.Insert(row.rowid);
    if (row.rowid <= m_lastBefore) ++m_seenBefore;
  }
  if (found && !m_compareAll && item.kind == FeedItem::kExamined && row.hasStatus &&
      row.status == status && !IsSameFile(item, m_database)) {
    ++m_job.m_report.unchanged;
  } else {
    names::StoredNameOf(item.path, &m_name);
    Reconcile(item, m_name, found, row.rowid);
  }
  AfterFile();
}

void CBlobload::UpdateRun::Reconcile(FeedItem& item, const std::string& name, bool found,
                                     std::int64_t rowid) {
  RunReport& report = m_job.m_report;
  if (item.kind == FeedItem::kExamined &&
      !ReadExamined(&item, FeedOptions().largeFileThreshold, &m_pool)) {
    // No longer a regular file since the walk listed it.
    NoRow(found, rowid, name, [&] { return messages::SkippedChanged(item.path); });
    return;
  }
  if (item.kind == FeedItem::kUnreadableFile || item.kind == FeedItem::kChangedFile) {
    NoRow(found, rowid, name, [&] { return NoRowText(item); });
    return;
  }
  if (IsSameFile(item, m_database)) {
    NoRow(found, rowid, name, [&] { return messages::SkippedDatabaseItself(item.path); });
    return;
  }

  int readError = 0;
  std::uint64_t stored = 0;
  if (found) {
    if (m_rows->Matches(rowid, item, &readError)) {
      ++report.unchanged;
      m_track->SetStatus(rowid, StatusOf(item));  // its new status, e.g. a touched file
      return;
    }
    if (readError != 0) {
      NoRow(found, rowid, name,
            [&] { return messages::SkippedFile(item.path, ErrnoText(readError)); });
      return;
    }
    const ResourceRows::Outcome outcome = m_rows->Replace(rowid, item, &stored, &readError);
    if (outcome == ResourceRows::Outcome::kStored) {
      ++report.replaced;
      // The stamp the stored bytes were read under.
      if (item.kind == FeedItem::kLargeFile) item.stamp = m_rows->StoredStamp();
      m_track->SetStatus(rowid, StatusOf(item));
      m_log.NoteName(item.path);
      m_log.Verbose([&] { return messages::Replaced(item.path); });
      return;
    }
    m_track->Delete(rowid);
    if (outcome != ResourceRows::Outcome::kMissing) {
      // Replace deleted the row: the file gets none now.
      ++report.removed;
      m_log.SkipFile([&] { return m_rows->WhyNoRow(item, outcome, readError); });
      m_log.Verbose([&] { return messages::Removed(name); });
      return;
    }
    // The row went away behind the tracking table's back: a new one below.
  }

  std::int64_t added = 0;
  const ResourceRows::Outcome outcome = m_rows->Insert(item, &added, &stored, &readError);
  if (outcome != ResourceRows::Outcome::kStored) {
    m_log.SkipFile([&] { return m_rows->WhyNoRow(item, outcome, readError); });
    return;
  }
  m_seen.Insert(added);  // never the row of a later file of the same name
  if (item.kind == FeedItem::kLargeFile) item.stamp = m_rows->StoredStamp();
  m_track->Insert(added, name, StatusOf(item));
  ++report.added;
  m_log.NoteName(item.path);
  m_log.Verbose([&] { return messages::Added(item.path); });
}

template <typename MakeText>
void CBlobload::UpdateRun::NoRow(bool found, std::int64_t rowid, const std::string& name,
                                 MakeText makeText) {
  m_log.SkipFile(makeText);
  if (found) RemoveRow(rowid, name);
}

void CBlobload::UpdateRun::RemoveRow(std::int64_t rowid, const std::string& name) {
  if (m_rows->Delete(rowid, name)) {
    ++m_job.m_report.removed;
    m_log.Verbose([&] { return messages::Removed(name); });
  }
  m_track->Delete(rowid);
}

void CBlobload::UpdateRun::RemoveUnseen() {
  if (m_seenBefore >= m_countBefore) return;  // every tracked row was met
  std::vector<TrackTable::Row> rows;
  const std::size_t limit = static_cast<std::size_t>(kFilesWrittenPerBatch);
  // Only where the lookups jumped over rows, not the whole table.
  for (const auto& range : m_track->UnpassedRanges()) {
    const std::int64_t last = std::min(range.second - 1, m_lastBefore);
    for (std::int64_t after = range.first; after < last;) {
      rows.clear();
      after = m_track->CollectUnseen(after, last, m_seen, limit, &rows);
      for (const TrackTable::Row& row : rows) RemoveRow(row.rowid, row.name);
      if (rows.size() < limit) break;
      CommitBatch();
      boost::this_thread::interruption_point();
    }
  }
}

void CBlobload::UpdateRun::CommitBatch() {
  m_track->WriteStamp();
  m_job.EndTransaction();
  NoteCommitted();
  m_job.BeginTransaction();
  m_changesAtCommit = m_job.m_db.TotalChanges();
}

void CBlobload::UpdateRun::NoteCommitted() {
  const RunReport& report = m_job.m_report;
  m_job.m_progressCommitted.store(m_countBefore + report.added - report.removed,
                                  std::memory_order_relaxed);
}

void CBlobload::UpdateRun::AfterFile() {
  // The batch ends after kFilesWrittenPerBatch files written (a row and its
  // tracking row each), not after a number of files met, most of which an
  // update leaves alone: a commit costs its syncs of journal and file, and a
  // larger batch would no longer fit the page cache.
  if (m_job.m_db.TotalChanges() - m_changesAtCommit >= 2 * kFilesWrittenPerBatch) CommitBatch();
  const int filesMet = m_job.m_report.filesMet;
  if (filesMet % kFilesPerTransaction != 0) return;
  m_job.SigStatus(filesMet);
  boost::this_thread::interruption_point();
}

// ------------------------------------------------------------------- the job

boost::shared_ptr<CBlobloadResult> CBlobload::Update(const ImportPaths& paths) {
  boost::shared_ptr<CBlobloadResult> result = boost::make_shared<CBlobloadResult>();
  if (!ValidatePaths(paths)) return result;
  result->m_resultCode = Execute([this] { return UpdateRun(*this).Execute(); });
  return result;
}

}  // namespace blobloader
