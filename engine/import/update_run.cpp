#include "engine/import/update_run.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include <boost/thread/thread.hpp>

#include "engine/tree/file_feed.h"
#include "engine/names/messages.h"
#include "engine/names/path_rules.h"
#include "engine/base/posix_io.h"
#include "engine/names/resource_names.h"
#include "engine/sqlite/resources_schema.h"
#include "engine/sqlite/entries_table.h"

namespace blobloader {

namespace {

// An update changes the only copy of the database: a journal on disk (the
// file's own mode, a rollback journal unless it was set to WAL), synced at
// the commit, and a lock that keeps other writers out for the whole run. The
// whole update is one transaction: whoever reads the file sees it as it was
// or as the update left it, never a part of the update, also after a kill.
// The page cache holds the changed pages: one that has to leave the cache
// before the commit costs a sync of the journal first (once per spill).
const char* const kUpdatePragmas[] = {
    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA synchronous = FULL",
    "PRAGMA cache_size = -32768",
};
// Rows of the tracking table that the removal of vanished files collects at
// a time.
constexpr std::size_t kUnseenPerScan = 256;

}  // namespace

UpdateRun::UpdateRun(RunContext& run)
    : m_run(run),
      m_log(run.sigMessage, run.report, run.options.verbose),
      m_exclude(run.options.excludes),
      m_pool(FeedOptions().largeFileThreshold + 1) {}

int UpdateRun::Execute() {
  m_compareAll = PrepareDatabase();
  m_rows.reset(new ResourceRows(m_run.db, m_run.counters.bytes));

  FeedOptions options = m_run.FeedOptionsFor(m_exclude);
  options.statOnly = !m_compareAll;
  options.reportDirectories = m_entries != nullptr;
  FileFeed feed(m_run.source, options);
  FeedItem item;  // after the feed: its directory must go before the walk

  const auto start = std::chrono::steady_clock::now();
  m_run.BeginTransaction();
  while (feed.Next(&item)) {
    boost::this_thread::interruption_point();
    Take(item);
  }
  RemoveUnseen();
  if (m_trackingMisled) MendTracking();
  if (m_entries) {
    // The rows below a directory that could not be listed stay, as its files' rows do.
    m_entries->FinishUpdate([this](const std::string& directory) { return BelowUnlisted(directory); });
  }
  m_track->WriteStamp();
  m_track->WriteSource(m_run.source);
  m_run.EndTransaction();
  NoteCommitted();
  if (m_run.options.index) ResourceRows::CreateNameIndex(m_run.db);
  m_rows.reset();
  m_track.reset();
  m_entries.reset();
  const RunReport& report = m_run.report;
  return m_run.FinishRun(
      &m_log,
      messages::UpdateSummary(report.added, report.replaced, report.removed, report.unchanged),
      start, report.filesMet);
}

bool UpdateRun::PrepareDatabase() {
  const std::string& path = m_run.database;
  std::string refusal = RefusalToUpdate(path);
  if (!refusal.empty()) {
    // A missing file or one that is no database is refused as the reading
    // commands refuse it; a status that cannot be read is a failure.
    const bool refused =
        refusal == messages::DatabaseNotFound(path) || refusal == messages::NotADatabase(path);
    throw RunFailure{std::move(refusal), refused ? kDatabaseRefused : kDatabaseFailed};
  }
  sqlite::Connection& db = m_run.db;
  try {
    db.OpenExisting(path);
    for (const char* pragma : kUpdatePragmas) db.Exec(pragma);
    // From here on no other connection may write until the run closes.
    db.Exec("BEGIN EXCLUSIVE");
    const schema::ResourcesShape shape = schema::ReadResourcesShape(db);
    if (!shape.usable()) throw RunFailure{messages::NoResourcesTable(path), kDatabaseRefused};
    // The update's statements must do what they say: a trigger could add,
    // keep or swallow rows behind the tracking table's back.
    if (!shape.triggers.empty()) {
      std::string names;
      for (const std::string& name : shape.triggers) names += (names.empty() ? "" : ", ") + name;
      throw RunFailure{messages::ResourcesTriggers(path, names), kDatabaseRefused};
    }
  } catch (const sqlite::Error& error) {
    const int primary = error.code() & 0xff;
    // A file with the header but not readable as a database.
    if (primary == SQLITE_NOTADB) throw RunFailure{messages::NotADatabase(path), kDatabaseRefused};
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      throw RunFailure{messages::DatabaseBusy(path), kDatabaseBusy};
    }
    throw;
  }
  m_database = m_run.DatabaseIdentity();
  m_track.reset(new TrackTable(db));
  TakeRecordedSource();  // before a rebuild drops what is recorded
  const bool rebuild =
      m_run.options.checksum || m_track->Inspect() != TrackTable::State::kUsable;
  if (rebuild) m_track->RebuildFromResources();
  const schema::EntriesLayout entries = schema::ReadEntriesLayout(db);
  if (entries == schema::EntriesLayout::kUnknown && m_run.options.metadata) {
    // Another layout's table is not this version's to rewrite; without
    // --metadata it is left as it is, as any other program's table.
    throw RunFailure{schema::UnknownEntriesText(path), kDatabaseRefused};
  }
  if (entries == schema::EntriesLayout::kKnown ||
      (entries == schema::EntriesLayout::kNone && m_run.options.metadata)) {
    m_entries.reset(new EntryTable(db));
    m_entries->Create();
  }
  CheckSource();  // a refusal rolls the rebuild back with the rest
  m_run.EndTransaction();  // a rebuilt tracking table is committed on its own
  m_lastBefore = m_track->MaxRowid();
  m_countBefore = m_track->Count();
  NoteCommitted();
  return rebuild;
}

void UpdateRun::Take(FeedItem& item) {
  if (m_entries && m_run.KeepsEntryOf(item)) m_entries->Sync(item);
  if (item.kind == FeedItem::kUnlistableDir) {
    // What lies below it is not known: its rows are kept (a sync tool
    // skips deletions under an I/O error likewise).
    std::string prefix;
    names::StoredNameOf(item.path, &prefix);
    if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    m_unlisted.push_back(std::move(prefix));
  }
  if (m_log.TakeNonFile(item)) return;
  m_run.MeetFile(item.path);
  const int skippedBefore = m_run.report.filesSkipped;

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
    ++m_run.report.unchanged;
  } else {
    names::StoredNameOf(item.path, &m_name);
    Reconcile(item, m_name, found, row.rowid);
  }
  // A file that has its row (kept, added or rewritten) keeps its entry.
  if (m_entries && m_run.report.filesSkipped == skippedBefore) m_entries->SyncFile(item);
  AfterFile();
}

void UpdateRun::Reconcile(FeedItem& item, const std::string& name, bool found,
                                     std::int64_t rowid) {
  RunReport& report = m_run.report;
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
    // The row went away behind the tracking table's back, or its tracking
    // row named another row: a new one below, and the table is mended at
    // the end.
    m_trackingMisled = true;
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
void UpdateRun::NoRow(bool found, std::int64_t rowid, const std::string& name,
                                 MakeText makeText) {
  m_log.SkipFile(makeText);
  if (found) RemoveRow(rowid, name);
}

void UpdateRun::RemoveRow(std::int64_t rowid, const std::string& name,
                                     bool nameIsNull) {
  if (m_rows->Delete(rowid, name, nameIsNull)) {
    ++m_run.report.removed;
    m_log.Verbose([&] { return messages::Removed(name); });
  }
  m_track->Delete(rowid);
}

void UpdateRun::RemoveUnseen() {
  if (m_seenBefore >= m_countBefore) return;  // every tracked row was met
  std::vector<TrackTable::Row> rows;
  const std::size_t limit = kUnseenPerScan;
  // Only where the lookups jumped over rows, not the whole table.
  for (const auto& range : m_track->UnpassedRanges()) {
    const std::int64_t last = std::min(range.second - 1, m_lastBefore);
    for (std::int64_t after = range.first; after < last;) {
      rows.clear();
      after = m_track->CollectUnseen(after, last, m_seen, limit, &rows);
      for (const TrackTable::Row& row : rows) {
        // The rows below a directory that could not be listed stay.
        if (!row.nameIsNull && BelowUnlisted(row.name)) continue;
        RemoveRow(row.rowid, row.name, row.nameIsNull);
      }
      if (rows.size() < limit) break;
      boost::this_thread::interruption_point();
    }
  }
}

void UpdateRun::TakeRecordedSource() {
  const std::string given = m_run.source;
  std::string recorded;
  if (!m_track->ReadSource(&recorded) || recorded == given) return;
  // The same directory under another spelling ("./src", "src/", absolute):
  // the names start with the recorded one, so that one is walked.
  struct stat now;
  struct stat then;
  if (::stat(given.c_str(), &now) == 0 && ::stat(recorded.c_str(), &then) == 0 &&
      now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
      S_ISDIR(now.st_mode) == S_ISDIR(then.st_mode)) {
    m_run.source = recorded;
    m_log.Raise(messages::SourceAsRecorded(given, recorded));
    return;
  }
  // Another directory: with --source-moved its files get names of their
  // own (every row rewritten, as a fresh import would make them).
  if (m_run.options.sourceMoved) return;
  throw RunFailure{messages::SourceMoved(given, recorded), kDatabaseRefused};
}

void UpdateRun::CheckSource() {
  const std::string& source = m_run.source;
  // The walk's root as the stored names start with it (no trailing '/').
  std::string root = source;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string name;
  names::StoredNameOf(root, &name);
  std::string below = name;
  if (below.empty() || below.back() != '\\') below += '\\';
  std::string upper = below;
  upper.back() = static_cast<char>('\\' + 1);
  // What the database says SOURCE was: a tree (names below it) or one file.
  sqlite::Statement tracked(m_run.db,
                            "SELECT EXISTS (SELECT 1 FROM BlobloaderFiles WHERE ResourceName = ?1), "
                            "EXISTS (SELECT 1 FROM BlobloaderFiles "
                            "WHERE ResourceName >= ?2 AND ResourceName < ?3)");
  sqlite::Check(tracked.BindText(1, name.data(), name.size()), m_run.db.get(), "reading");
  sqlite::Check(tracked.BindText(2, below.data(), below.size()), m_run.db.get(), "reading");
  sqlite::Check(tracked.BindText(3, upper.data(), upper.size()), m_run.db.get(), "reading");
  const int rc = tracked.Step();
  sqlite::Check(rc, m_run.db.get(), "reading the tracking table");
  const bool wasFile = rc == SQLITE_ROW && tracked.ColumnInt64(0) != 0;
  const bool wasTree = rc == SQLITE_ROW && tracked.ColumnInt64(1) != 0;
  tracked.Reset();

  struct stat st;
  if (::stat(source.c_str(), &st) != 0) {
    throw RunFailure{messages::SourceNotListable(source, ErrnoText(errno)), kDatabaseRefused};
  }
  if (S_ISDIR(st.st_mode)) {
    if (wasFile && !wasTree) {
      throw RunFailure{messages::SourceKindChanged(source, "regular file"), kDatabaseRefused};
    }
    // A tree that cannot be listed would lose every row.
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) {
      throw RunFailure{messages::SourceNotListable(source, ErrnoText(errno)), kDatabaseRefused};
    }
    ::closedir(dir);
  } else if (!S_ISREG(st.st_mode) || wasTree) {
    throw RunFailure{
        messages::SourceKindChanged(source, wasFile && !wasTree ? "regular file" : "directory"),
        kDatabaseRefused};
  }
}

bool UpdateRun::BelowUnlisted(const std::string& name) const {
  for (const std::string& prefix : m_unlisted) {
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

void UpdateRun::MendTracking() {
  sqlite::Connection& db = m_run.db;
  m_track->Suspend();
  // Tracking rows that name another row (or none) are dropped...
  db.Exec("DELETE FROM BlobloaderFiles WHERE ResourceName IS NOT "
          "(SELECT r.ResourceName FROM Resources r WHERE r.rowid = ResourceRowid)");
  // ...rows of Resources that no tracking row describes and that a fresh
  // import would not make (a name already held by a tracked row, or none)
  // go...
  db.Exec("DELETE FROM Resources WHERE rowid NOT IN (SELECT ResourceRowid FROM BlobloaderFiles) "
          "AND (ResourceName IS NULL OR ResourceName IN "
          "(SELECT ResourceName FROM BlobloaderFiles))");
  m_run.report.removed += static_cast<int>(db.Changes());
  // ...and the others are tracked again, without a status: their contents
  // are compared next time.
  db.Exec("INSERT INTO BlobloaderFiles ( ResourceRowid, ResourceName ) "
          "SELECT rowid, ResourceName FROM Resources "
          "WHERE rowid NOT IN (SELECT ResourceRowid FROM BlobloaderFiles)");
}

void UpdateRun::NoteCommitted() {
  const RunReport& report = m_run.report;
  m_run.NoteCommitted(m_countBefore + report.added - report.removed);
}

void UpdateRun::AfterFile() {
  const int filesMet = m_run.report.filesMet;
  if (filesMet % RunContext::kFilesPerTransaction != 0) return;
  m_run.sigStatus(filesMet);
  boost::this_thread::interruption_point();
}

}  // namespace blobloader
