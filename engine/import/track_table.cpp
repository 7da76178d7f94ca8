/*
 * Keeps a tracking row beside each row of Resources, so that a file can be matched to its stored
 * row by name and status. Find tries a cursor that walks the tracking rows in rowid order, then an
 * index lookup by name, and restarts the cursor after the row it found that way. Each write first
 * calls Suspend, which ends the cursor's read and remembers its place for the next Find. Find also
 * records the rowid ranges it leaps over, and UnpassedRanges with CollectUnseen turn these into
 * the rows no file claimed. Inspect compares the recorded stamp with Resources, so WriteStamp has
 * to follow the last change to that table.
 */
#include "engine/import/track_table.h"

#include "engine/names/resource_names.h"

#include <sqlite3.h>

#include <time.h>

#include <climits>
#include <cstring>

namespace blobloader {

namespace {

const char kCreateFiles[] =
    "CREATE TABLE IF NOT EXISTS BlobloaderFiles ( ResourceRowid INTEGER PRIMARY KEY, "
    "ResourceName TEXT, FileSize INTEGER, MtimeNs INTEGER, CtimeNs INTEGER, Inode INTEGER, "
    "Device INTEGER )";
const char kCreateIndex[] =
    "CREATE INDEX IF NOT EXISTS BlobloaderFilesByName ON BlobloaderFiles (ResourceName)";
const char kCreateInfo[] =
    "CREATE TABLE IF NOT EXISTS BlobloaderInfo ( Key TEXT PRIMARY KEY, Value )";
const char kFilesColumns[] = "ResourceRowid,ResourceName,FileSize,MtimeNs,CtimeNs,Inode,Device";
const char kInfoColumns[] = "Key,Value";
const char kStampKey[] = "ResourcesMaxRowid";
const char kSourceKey[] = "Source";
// max() over an empty table is NULL, so coalesce makes an empty Resources compare as 0.
const char kResourcesMaxRowid[] = "SELECT coalesce(max(rowid), 0) FROM Resources";

// The status columns, in the order ReadStatus expects them.
#define BLOBLOADER_STATUS_COLUMNS "FileSize, MtimeNs, CtimeNs, Inode, Device"

// Steps statement to its first row and returns column 0 as an integer (0
// when there is no row). Throws sqlite::Error.
std::int64_t SingleInteger(sqlite::Connection& db, const std::string& sql) {
  sqlite::Statement statement(db, sql);
  const int rc = statement.Step();
  sqlite::Check(rc, db.get(), sql);
  return rc == SQLITE_ROW ? statement.ColumnInt64(0) : 0;
}

// The same, column 0 as text ("" when there is no row or it is NULL).
std::string SingleText(sqlite::Connection& db, const std::string& sql) {
  sqlite::Statement statement(db, sql);
  const int rc = statement.Step();
  sqlite::Check(rc, db.get(), sql);
  return rc == SQLITE_ROW ? statement.ColumnText(0) : std::string();
}

std::string ColumnsOf(sqlite::Connection& db, const char* table) {
  return SingleText(db, std::string("SELECT group_concat(name) FROM pragma_table_info('") +
                            table + "')");
}

}  // namespace

TrackTable::TrackTable(sqlite::Connection& db) : m_db(db) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The cast comes before the multiplication so that the product is computed in 64 bits. With the
  // clock at 100 s the limit is 98 s: a file modified at 97.9 s keeps its time, one modified at 98
  // s or later does not.
  m_trustedBefore = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - kRecentNs;
}

TrackTable::~TrackTable() = default;

void TrackTable::Create() {
  m_db.Exec(kCreateFiles);
  m_db.Exec(kCreateInfo);
}

void TrackTable::CreateIndex() { m_db.BuildIndex(kCreateIndex); }

// The checks run from shape to content, because the stamp can only be read once the table's
// columns are known. If just one of the two tables exists, the other's column list is "", which
// differs from the expected one and gives kStale rather than kMissing. With a recorded stamp of 40
// and a largest rowid of 41 in Resources the result is also kStale.
TrackTable::State TrackTable::Inspect() {
  const std::string files = ColumnsOf(m_db, "BlobloaderFiles");
  const std::string info = ColumnsOf(m_db, "BlobloaderInfo");
  if (files.empty() && info.empty()) return State::kMissing;
  if (files != kFilesColumns || info != kInfoColumns) return State::kStale;
  if (SingleInteger(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                          "name = 'BlobloaderFilesByName' AND tbl_name = 'BlobloaderFiles'") != 1) {
    return State::kStale;
  }
  // The typeof test turns a stamp of another type into no row at all, so it is treated like an
  // absent one.
  const std::string stamp = std::string("SELECT Value FROM BlobloaderInfo WHERE Key = '") +
                            kStampKey + "' AND typeof(Value) = 'integer'";
  sqlite::Statement read(m_db, stamp);
  const int rc = read.Step();
  sqlite::Check(rc, m_db.get(), stamp);
  if (rc != SQLITE_ROW) return State::kStale;
  const std::int64_t recorded = read.ColumnInt64(0);
  return recorded == SingleInteger(m_db, kResourcesMaxRowid) ? State::kUsable : State::kStale;
}

void TrackTable::RebuildFromResources() {
  // The statements go before the tables do: SQLite refuses to drop a table while a SELECT on the
  // connection is still running.
  m_cursor.reset();
  m_byName.reset();
  m_insert.reset();
  m_setStatus.reset();
  m_delete.reset();
  m_stamp.reset();
  m_unseen.reset();
  m_cursorOpen = false;
  // INT64_MIN stands before the first row, so the next cursor starts at the beginning, negative
  // rowids included.
  m_resumeAfter = INT64_MIN;
  m_passed = INT64_MIN;
  m_jumpedOver.clear();
  m_db.Exec("DROP TABLE IF EXISTS BlobloaderFiles");
  m_db.Exec("DROP TABLE IF EXISTS BlobloaderInfo");
  Create();
  // The status columns are left NULL, so ReadStatus reports hasStatus false for these rows until
  // SetStatus fills them in.
  m_db.Exec("INSERT INTO BlobloaderFiles ( ResourceRowid, ResourceName ) "
            "SELECT rowid, ResourceName FROM Resources");
  CreateIndex();
  WriteStamp();
}

std::int64_t TrackTable::Count() {
  return SingleInteger(m_db, "SELECT count(*) FROM BlobloaderFiles");
}

std::int64_t TrackTable::MaxRowid() {
  return SingleInteger(m_db, "SELECT coalesce(max(ResourceRowid), 0) FROM BlobloaderFiles");
}

// Only MtimeNs decides hasStatus, since BindStatus can leave that column NULL while filling the
// other four. The unsigned fields are stored as signed integers and cast back here, so a value of
// 2^63 or more survives the round trip even though it looks negative in the table.
void TrackTable::ReadStatus(const sqlite::Statement& statement, int first, Row* row) {
  row->hasStatus = statement.ColumnType(first + 1) != SQLITE_NULL;
  row->status.size = static_cast<std::uint64_t>(statement.ColumnInt64(first));
  row->status.mtimeNs = statement.ColumnInt64(first + 1);
  row->status.ctimeNs = statement.ColumnInt64(first + 2);
  row->status.inode = static_cast<std::uint64_t>(statement.ColumnInt64(first + 3));
  row->status.device = static_cast<std::uint64_t>(statement.ColumnInt64(first + 4));
}

void TrackTable::RestartCursor(std::int64_t after) {
  if (!m_cursor) {
    m_cursor.reset(new sqlite::Statement(
        m_db, "SELECT ResourceRowid, ResourceName, " BLOBLOADER_STATUS_COLUMNS
              " FROM BlobloaderFiles WHERE ResourceRowid > ? ORDER BY ResourceRowid"));
  }
  // SQLite rejects a bind on a statement that is in the middle of its rows, so the reset has to
  // come first.
  m_cursor->Reset();
  sqlite::Check(m_cursor->BindInt64(1, after), m_db.get(), "tracking cursor");
  m_cursorOpen = true;
  StepCursor();
}

void TrackTable::StepCursor() {
  const int rc = m_cursor->Step();
  m_cursorValid = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW) {
    // At the end the cursor stays there: rows added later lie beyond it
    // anyway.
    m_resumeAfter = INT64_MAX;
    // The reset comes before the check, so the read is closed even when the check throws.
    m_cursor->Reset();
    m_cursorOpen = false;
    sqlite::Check(rc, m_db.get(), "tracking cursor");
  }
}

// The rowid must be read before the reset, which takes the current row away. From row 8 the resume
// point becomes 7, and the next "> 7" query lands on 8 again, or on its successor if 8 was deleted
// meanwhile. A cursor that already reached the end is not valid, so its resume point stays at
// INT64_MAX.
void TrackTable::Suspend() noexcept {
  if (m_cursorValid) m_resumeAfter = m_cursor->ColumnInt64(0) - 1;  // resume at this row
  if (m_cursorOpen) m_cursor->Reset();
  m_cursorOpen = false;
  m_cursorValid = false;
}

// The caller must add the returned rowid to seen before the next call; that is what keeps two
// files from claiming the same row when names repeat. The cursor's row is taken at once if the
// name fits and its status equals the file's, is absent, or is not asked for. Otherwise the index
// lookup weighs the unseen rows of that name, which can include the cursor's own row again.
bool TrackTable::Find(const std::string& path, const RowidSet& seen, const FileStatus* status,
                      Row* row) {
  // INT64_MAX marks a cursor that ran to the end; reopening it on each call would only query for
  // nothing.
  if (!m_cursorOpen && m_resumeAfter != INT64_MAX) RestartCursor(m_resumeAfter);
  // The cursor's row: the file that followed the last one found, last time.
  if (m_cursorValid) {
    const std::int64_t rowid = m_cursor->ColumnInt64(0);
    std::size_t size = 0;
    const char* text = m_cursor->ColumnBytes(1, &size);
    if (text != nullptr && names::IsStoredNameOf(text, size, path) &&
        !seen.Contains(rowid)) {
      row->rowid = rowid;
      ReadStatus(*m_cursor, 2, row);
      if (status == nullptr || !row->hasStatus || row->status == *status) {
        // The cursor moves one row at a time, so no range needs recording here. The test matters
        // after a lookup went backwards, when the cursor passes rows below m_passed again.
        if (rowid > m_passed) m_passed = rowid;
        StepCursor();
        return true;
      }
      // Another row of the same name may fit better (names can repeat).
    }
  }

  if (!m_byName) {
    m_byName.reset(new sqlite::Statement(
        m_db, "SELECT ResourceRowid, " BLOBLOADER_STATUS_COLUMNS
              " FROM BlobloaderFiles WHERE ResourceName = ? ORDER BY ResourceRowid"));
  }
  sqlite::Statement& lookup = *m_byName;
  std::string name;
  names::StoredNameOf(path, &name);
  sqlite::Check(lookup.BindText(1, name.data(), name.size()), m_db.get(), "tracking lookup");
  bool found = false;
  for (;;) {
    const int rc = lookup.Step();
    if (rc != SQLITE_ROW) {
      lookup.Reset();
      sqlite::Check(rc, m_db.get(), "tracking lookup");
      break;
    }
    const std::int64_t rowid = lookup.ColumnInt64(0);
    if (seen.Contains(rowid)) continue;
    Row candidate;
    candidate.rowid = rowid;
    ReadStatus(lookup, 1, &candidate);
    const bool fits = status != nullptr && candidate.hasStatus && candidate.status == *status;
    // The first unseen row is kept as a fallback and replaced only by an exact fit. If rows 3 and
    // 7 share the name and the file's status equals that of 7, the result is 7; if neither fits,
    // it is 3.
    if (!found || fits) {
      *row = candidate;
      found = true;
    }
    if (fits || status == nullptr) {
      lookup.Reset();
      break;
    }
  }
  if (!found) return false;
  // If m_passed is 4 and the name is found at row 9, the range (4, 9) is noted, which stands for
  // rows 5 to 8, and m_passed becomes 9. A find at row 5 leaves no gap and notes nothing. A row
  // below m_passed changes neither.
  if (row->rowid > m_passed) {
    if (row->rowid > m_passed + 1) m_jumpedOver.emplace_back(m_passed, row->rowid);
    m_passed = row->rowid;
  }
  // The walk goes on from here: the next file is likely the next row.
  RestartCursor(row->rowid);
  return true;
}

void TrackTable::BindStatus(sqlite::Statement* statement, int first,
                            const FileStatus& status) {
  sqlite3* db = m_db.get();
  // For a recent time the MtimeNs parameter is not bound at all, and SQLite reads an unbound
  // parameter as NULL. The slot must hold no earlier binding, because sqlite3_reset alone keeps
  // bindings.
  const bool trusted = status.mtimeNs < m_trustedBefore;
  sqlite::Check(statement->BindInt64(first, static_cast<std::int64_t>(status.size)), db,
                "tracking row");
  if (trusted) sqlite::Check(statement->BindInt64(first + 1, status.mtimeNs), db, "tracking row");
  sqlite::Check(statement->BindInt64(first + 2, status.ctimeNs), db, "tracking row");
  sqlite::Check(statement->BindInt64(first + 3, static_cast<std::int64_t>(status.inode)), db,
                "tracking row");
  sqlite::Check(statement->BindInt64(first + 4, static_cast<std::int64_t>(status.device)), db,
                "tracking row");
}

void TrackTable::Insert(std::int64_t rowid, const std::string& name, const FileStatus& status) {
  Suspend();
  if (!m_insert) {
    m_insert.reset(new sqlite::Statement(
        m_db, "INSERT INTO BlobloaderFiles ( ResourceRowid, ResourceName, "
              BLOBLOADER_STATUS_COLUMNS " ) VALUES ( ?, ?, ?, ?, ?, ?, ? )"));
  }
  sqlite::Statement& insert = *m_insert;
  sqlite::Check(insert.BindInt64(1, rowid), m_db.get(), "tracking row");
  sqlite::Check(insert.BindText(2, name.data(), name.size()), m_db.get(), "tracking row");
  BindStatus(&insert, 3, status);
  insert.StepDone("tracking row");
}

namespace {

// Held rows are inserted this many to a statement, as soon as there are
// that many: a step of its own for each row cost about as much as the row.
// Holding more (a whole batch) was no faster and, on a tree of large files,
// raised the peak memory by some 8 MiB (figures in docs/performance.md).
constexpr std::size_t kRowsPerInsert = 64;
// Must equal the number of placeholders in each tuple of the SQL, because the parameter numbers in
// FlushHeld are computed from it. A full group binds 64 * 7 = 448 parameters.
constexpr int kColumnsPerRow = 7;

}  // namespace

void TrackTable::InsertLater(std::int64_t rowid, const std::string& name,
                             const FileStatus& status) {
  // The vector grows only when each slot is in use. FlushHeld resets the count but not the vector,
  // so later rows reuse the slots and their string buffers. Until a flush, held rows are invisible
  // to Find, Count and MaxRowid.
  if (m_heldCount == m_held.size()) m_held.emplace_back();
  HeldRow& row = m_held[m_heldCount++];
  row.rowid = rowid;
  row.name.assign(name);
  row.status = status;
  if (m_heldCount >= kRowsPerInsert) FlushHeld();
}

void TrackTable::FlushHeld() {
  // Counted down first: a failed insert must not leave rows to insert twice.
  const std::size_t count = m_heldCount;
  m_heldCount = 0;
  std::size_t done = 0;
  if (count >= kRowsPerInsert) {
    Suspend();
    if (!m_insertMany) {
      std::string sql = "INSERT INTO BlobloaderFiles ( ResourceRowid, ResourceName, "
                        BLOBLOADER_STATUS_COLUMNS " ) VALUES ";
      for (std::size_t row = 0; row < kRowsPerInsert; ++row) {
        sql += row == 0 ? "( ?, ?, ?, ?, ?, ?, ? )" : ", ( ?, ?, ?, ?, ?, ?, ? )";
      }
      m_insertMany.reset(new sqlite::Statement(m_db, sql));
    }
    sqlite::Statement& insert = *m_insertMany;
    for (; done + kRowsPerInsert <= count; done += kRowsPerInsert) {
      for (std::size_t row = 0; row < kRowsPerInsert; ++row) {
        const HeldRow& held = m_held[done + row];
        // SQLite numbers parameters from 1. Row 2 of a group starts at 2 * 7 + 1 = 15, with its
        // name at 16 and its status at 17 to 21.
        const int first = static_cast<int>(row) * kColumnsPerRow + 1;
        sqlite::Check(insert.BindInt64(first, held.rowid), m_db.get(), "tracking row");
        sqlite::Check(insert.BindText(first + 1, held.name.data(), held.name.size()), m_db.get(),
                      "tracking row");
        BindStatus(&insert, first + 2, held.status);  // MtimeNs stays NULL when not bound
      }
      insert.StepDone("tracking row");
    }
  }
  // A group that is not full goes in row by row, so ten held rows mean ten calls of Insert and the
  // large statement is never prepared for them.
  for (; done < count; ++done) Insert(m_held[done].rowid, m_held[done].name, m_held[done].status);
}

// BindStatus fills ?1 to ?5, and ?6 picks the row. An update that matches no row is no error in
// SQLite, so an unknown rowid changes nothing.
void TrackTable::SetStatus(std::int64_t rowid, const FileStatus& status) {
  Suspend();
  if (!m_setStatus) {
    m_setStatus.reset(new sqlite::Statement(
        m_db, "UPDATE BlobloaderFiles SET FileSize = ?1, MtimeNs = ?2, CtimeNs = ?3, "
              "Inode = ?4, Device = ?5 WHERE ResourceRowid = ?6"));
  }
  sqlite::Statement& update = *m_setStatus;
  BindStatus(&update, 1, status);
  sqlite::Check(update.BindInt64(6, rowid), m_db.get(), "tracking row");
  update.StepDone("tracking row");
}

void TrackTable::Delete(std::int64_t rowid) {
  Suspend();
  if (!m_delete) {
    m_delete.reset(
        new sqlite::Statement(m_db, "DELETE FROM BlobloaderFiles WHERE ResourceRowid = ?"));
  }
  sqlite::Check(m_delete->BindInt64(1, rowid), m_db.get(), "tracking row");
  m_delete->StepDone("tracking row");
}

// IS NOT compares NULL like a value, so a missing stamp counts as different and is inserted. With
// 40 recorded and 40 the largest rowid, the SELECT yields no row and nothing is written; with 42
// it yields one, and the conflict on Key turns the insert into an update.
void TrackTable::WriteStamp() {
  Suspend();
  if (!m_stamp) {
    // Written only when it differs: a run that changed nothing writes nothing.
    m_stamp.reset(new sqlite::Statement(
        m_db, std::string("INSERT INTO BlobloaderInfo ( Key, Value ) SELECT '") + kStampKey +
                  "', now FROM ( SELECT coalesce(max(rowid), 0) AS now FROM Resources ) "
                  "WHERE now IS NOT ( "
                  "SELECT Value FROM BlobloaderInfo WHERE Key = '" + kStampKey + "' ) "
                  "ON CONFLICT ( Key ) DO UPDATE SET Value = excluded.Value"));
  }
  m_stamp->StepDone("tracking stamp");
}

bool TrackTable::ReadSource(std::string* source) {
  Suspend();
  // Checked before the query is prepared, since preparing it against a missing table would fail
  // instead of giving false. *source is left untouched whenever the result is false.
  if (ColumnsOf(m_db, "BlobloaderInfo") != kInfoColumns) return false;  // none, or not ours
  sqlite::Statement read(m_db, std::string("SELECT Value FROM BlobloaderInfo WHERE Key = '") +
                                   kSourceKey + "' AND typeof(Value) = 'text'");
  const int rc = read.Step();
  sqlite::Check(rc, m_db.get(), "reading the recorded source");
  if (rc != SQLITE_ROW) return false;
  std::size_t size = 0;
  const char* bytes = read.ColumnBytes(0, &size);
  source->assign(bytes != nullptr ? bytes : "", size);
  return true;
}

// BlobloaderInfo must already exist. The source is bound rather than pasted in, so quotes in a
// path do no harm, and the final WHERE skips the write when the same text is already recorded.
void TrackTable::WriteSource(const std::string& source) {
  Suspend();
  sqlite::Statement write(m_db, std::string("INSERT INTO BlobloaderInfo ( Key, Value ) VALUES ( '") +
                                    kSourceKey + "', ?1 ) "
                                    "ON CONFLICT ( Key ) DO UPDATE SET Value = excluded.Value "
                                    "WHERE Value IS NOT excluded.Value");
  sqlite::Check(write.BindText(1, source.data(), source.size()), m_db.get(), "recording the source");
  write.StepDone("recording the source");
}

// Both ends of a range are exclusive. Before the first find there is a single range over the whole
// table. A jumped range can still hold rows that were found later by going back, so a scan of it
// needs the seen set as well.
std::vector<std::pair<std::int64_t, std::int64_t> > TrackTable::UnpassedRanges() const {
  std::vector<std::pair<std::int64_t, std::int64_t> > ranges = m_jumpedOver;
  if (m_passed < INT64_MAX) ranges.emplace_back(m_passed, INT64_MAX);
  return ranges;
}

// The limit counts what *rows already holds, so the caller clears it between calls. With unseen
// rows 11, 12 and 15 and a limit of 2, the first call returns 12 and the next, started after 12,
// finds 15. The scan is reset before returning, which leaves no read open while the caller deletes
// the collected rows.
std::int64_t TrackTable::CollectUnseen(std::int64_t after, std::int64_t last,
                                       const RowidSet& seen, std::size_t limit,
                                       std::vector<Row>* rows) {
  if (!m_unseen) {
    m_unseen.reset(new sqlite::Statement(
        m_db, "SELECT ResourceRowid, ResourceName FROM BlobloaderFiles "
              "WHERE ResourceRowid > ? AND ResourceRowid <= ? ORDER BY ResourceRowid"));
  }
  sqlite::Statement& scan = *m_unseen;
  sqlite::Check(scan.BindInt64(1, after), m_db.get(), "tracking scan");
  sqlite::Check(scan.BindInt64(2, last), m_db.get(), "tracking scan");
  std::int64_t reached = last;
  for (;;) {
    const int rc = scan.Step();
    if (rc != SQLITE_ROW) {
      scan.Reset();
      sqlite::Check(rc, m_db.get(), "tracking scan");
      break;
    }
    const std::int64_t rowid = scan.ColumnInt64(0);
    if (seen.Contains(rowid)) continue;
    Row row;
    row.rowid = rowid;
    row.name = scan.ColumnText(1);
    // The flag keeps a NULL name apart from an empty one, as the text alone does not.
    row.nameIsNull = scan.ColumnType(1) == SQLITE_NULL;
    rows->push_back(std::move(row));
    if (rows->size() >= limit) {
      reached = rowid;
      scan.Reset();
      break;
    }
  }
  return reached;
}

}  // namespace blobloader
