/*
 * Reads an import's database over one read-only SQLite connection. The constructor checks the
 * path, opens it, checks that the path still leads to the same file, then checks the schema, and
 * each later step relies on the one before. A snapshot then brackets an operation's reads, while
 * cursors and data readers run their own statements or BLOB handle on the shared connection.
 * SQLite failures travel as sqlite::Error up to the public entry points, which turn them into
 * ReadError through ErrorOf; the private row-filling helpers leave that to their callers.
 */
#include "engine/archive/archive_db.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/base/posix_io.h"
#include "engine/sqlite/resources_schema.h"

namespace blobloader {

namespace {

// The columns every cursor reads, in this order: rowid, name, the data's
// length when it is a BLOB (else -1 for NULL, -2 for TEXT, -3 for a number),
// the size text, and the data of values up to ?1 bytes (none when ?1 < 0).
// typeof() and length() of a BLOB that spills to overflow pages are read from
// the record header; a BLOB on the row's own page is copied for each function
// that names the column, so the column is named as rarely as it can be.
const char kRowColumns[] =
    "SELECT rowid, ResourceName, "
    "CASE typeof(ResourceData) WHEN 'blob' THEN length(ResourceData) "
    "WHEN 'null' THEN -1 WHEN 'text' THEN -2 ELSE -3 END, "
    "ResourceSize, "
    "CASE WHEN ?1 >= 0 AND length(ResourceData) <= ?1 THEN ResourceData END "
    "FROM Resources";

// Tests the size before using the pointer, since SQLite may give a null pointer for an empty or
// NULL column and std::string must not be built from one.
std::string Bytes(const sqlite::Statement& statement, int column) {
  std::size_t size = 0;
  const char* bytes = statement.ColumnBytes(column, &size);
  return size > 0 ? std::string(bytes, size) : std::string();
}

}  // namespace

// ----------------------------------------------------------------- ArchiveDb

ArchiveDb::ArchiveDb(const std::string& path) : m_path(path) {
  // Must come before the open: it records the device and inode that the second stat below is
  // compared with.
  CheckFile();
  try {
    m_db.OpenReadOnly(path, kBusyTimeoutMs);
  } catch (const sqlite::Error& error) {
    throw ErrorOf(error);
  }
  // The path is looked up twice, before and after the open. A different inode, or a file that is
  // gone by now, means the connection may not belong to the file that was checked.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != m_dev ||
      static_cast<std::uint64_t>(st.st_ino) != m_ino) {
    throw ReadError(ReadError::kFailed, m_path + ": the file was replaced while it was opened");
  }
  // SQLite does not read the file's header when it opens it, so a file that is no database may
  // show itself only at this first query.
  CheckSchema();
}

ArchiveDb::~ArchiveDb() = default;

void ArchiveDb::CheckFile() {
  struct stat st;
  if (::stat(m_path.c_str(), &st) != 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    throw ReadError(ReadError::kUnusable,
                    m_path + ": " + (error == ENOENT ? std::string("no such file")
                                                     : ErrnoText(error)));
  }
  if (S_ISDIR(st.st_mode)) {
    throw ReadError(ReadError::kUnusable, m_path + ": is a directory, not an SQLite database");
  }
  if (!S_ISREG(st.st_mode)) {
    throw ReadError(ReadError::kUnusable, m_path + ": is not a regular file");
  }
  // SQLite takes a zero-length file for a valid database without tables; without this test the
  // user would be told of a missing table instead.
  if (st.st_size == 0) {
    throw ReadError(ReadError::kUnusable, m_path + ": is an empty file, not an SQLite database");
  }
  m_dev = static_cast<std::uint64_t>(st.st_dev);
  m_ino = static_cast<std::uint64_t>(st.st_ino);
}

void ArchiveDb::CheckSchema() {
  schema::ResourcesShape shape;
  try {
    shape = schema::ReadResourcesShape(m_db);
  } catch (const sqlite::Error& error) {
    throw ErrorOf(error);
  }
  if (!shape.usable()) throw ReadError(ReadError::kUnusable, m_path + ": " + shape.Describe());
}

std::int64_t ArchiveDb::RowsAtMost() {
  // A hint only: a failure of the query (busy, damaged) is met again, and
  // reported, by the work that follows.
  try {
    // On an empty table max() still yields one row, holding NULL, which reads as 0. Rowids 1, 2
    // and 9 give 9 for three rows.
    sqlite::Statement read(m_db, "SELECT max(rowid) FROM Resources");
    if (read.Step() != SQLITE_ROW) return 0;
    const std::int64_t rows = read.ColumnInt64(0);
    // Negative rowids are legal in SQLite. The result is clamped because extract casts it to
    // size_t, where -5 would become a huge reservation.
    return rows > 0 ? rows : 0;
  } catch (const sqlite::Error&) {
    return 0;
  }
}

// Damage can surface in two ways: as an SQLite error from the step, which ErrorOf words, or as a
// result row with any text but "ok". The argument 1 ends the check at the first problem.
void ArchiveDb::QuickCheck() {
  std::string verdict;
  try {
    sqlite::Statement check(m_db, "PRAGMA quick_check(1)");
    const int rc = check.Step();
    sqlite::Check(rc, m_db.get(), "PRAGMA quick_check");
    if (rc == SQLITE_ROW) verdict = Bytes(check, 0);
  } catch (const sqlite::Error& error) {
    throw ErrorOf(error);
  }
  // A check that returned no row leaves verdict empty and so counts as failed too.
  if (verdict != "ok") {
    // SQLite's report may span lines; the message is one.
    for (char& c : verdict) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    throw ReadError(ReadError::kUnusable, m_path + ": fails the quick check: " + verdict);
  }
}

ReadError ArchiveDb::ErrorOf(const sqlite::Error& error) const {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  switch (error.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ReadError(ReadError::kBusy,
                       m_path + ": database is busy (an import may be writing it)");
    case SQLITE_NOTADB:
      return ReadError(ReadError::kUnusable, m_path + ": not an SQLite database");
    case SQLITE_CORRUPT:
      return ReadError(ReadError::kUnusable, m_path + ": damaged: " + error.sqliteMessage());
    case SQLITE_CANTOPEN:
      return ReadError(ReadError::kUnusable, m_path + ": cannot open: " + error.sqliteMessage());
    // sqlite3_extended_errcode tells only of the connection's latest call, so the look for a
    // -journal file also catches the case when another call came between, such as ReadSnapshot's
    // ROLLBACK. The handle is tested for null because this also runs after a failed open.
    case SQLITE_READONLY:
      // A read-only connection meets a hot journal: a transaction that was
      // cut off (a killed update) must be rolled back first, which only a
      // connection that may write does.
      if (m_db.get() != nullptr &&
          (sqlite3_extended_errcode(m_db.get()) == SQLITE_READONLY_ROLLBACK ||
           ::access((m_path + "-journal").c_str(), F_OK) == 0)) {
        return ReadError(ReadError::kUnusable,
                         m_path + " has the journal of an interrupted update; run the update "
                                  "again (or open it once read-write) to roll it back");
      }
      return ReadError(ReadError::kFailed, m_path + ": " + error.what() + " failed: " +
                                               error.sqliteMessage());
    default:
      return ReadError(ReadError::kFailed, m_path + ": " + error.what() + " failed: " +
                                               error.sqliteMessage());
  }
}

// -------------------------------------------------------------- ReadSnapshot

ReadSnapshot::ReadSnapshot(ArchiveDb& db) : m_db(db) {
  try {
    db.connection().Exec("BEGIN");
    // A plain BEGIN is deferred and takes no lock; this read takes it, so a busy database is met
    // here.
    db.connection().Exec("SELECT 1 FROM Resources LIMIT 1");
  } catch (const sqlite::Error& error) {
    // The destructor does not run when the constructor throws, so the transaction is ended here;
    // otherwise the next BEGIN on this connection would fail. The result is ignored, as BEGIN
    // itself may have been what failed.
    sqlite3_exec(db.connection().get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw db.ErrorOf(error);
  }
}

ReadSnapshot::~ReadSnapshot() {
  // Called directly so that nothing can throw from a destructor. Callers declare the snapshot
  // before their cursors, so that those finalize their statements first and hold no lock past this
  // point.
  sqlite3_exec(m_db.connection().get(), "COMMIT", nullptr, nullptr, nullptr);
}

// ----------------------------------------------------------------- RowCursor

RowCursor::RowCursor(ArchiveDb& db, std::int64_t dataLimit, bool copyData)
    : m_db(db), m_dataLimit(dataLimit), m_copyData(copyData) {
  try {
    m_scan.reset(new sqlite::Statement(db.connection(),
                                       std::string(kRowColumns) + " ORDER BY rowid"));
    // Bound once for the whole scan. A negative limit makes the last column NULL in each row, so
    // no data is read.
    sqlite::Check(m_scan->BindInt64(1, m_dataLimit), db.connection().get(), "binding");
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
}

RowCursor::~RowCursor() = default;

bool RowCursor::Next(ArchiveRow* row) {
  try {
    const int rc = m_scan->Step();
    if (rc == SQLITE_ROW) {
      // Stays inside the try: for a TEXT value Fill runs a query of its own, which may throw
      // sqlite::Error.
      Fill(*m_scan, row);
      return true;
    }
    sqlite::Check(rc, m_db.connection().get(), "reading the rows");
    return false;
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
}

bool RowCursor::Fetch(std::int64_t rowid, ArchiveRow* row) {
  sqlite3* handle = m_db.connection().get();
  try {
    if (!m_fetch) {
      m_fetch.reset(new sqlite::Statement(m_db.connection(),
                                          std::string(kRowColumns) + " WHERE rowid = ?2"));
    }
    // SQLite refuses to bind to a statement that was stepped and not reset. The reset waits until
    // here, not after the step, because row->dataBytes points into the statement's current row.
    m_fetch->Reset();
    sqlite::Check(m_fetch->BindInt64(1, m_dataLimit), handle, "binding");
    sqlite::Check(m_fetch->BindInt64(2, rowid), handle, "binding");
    const int rc = m_fetch->Step();
    if (rc == SQLITE_ROW) {
      Fill(*m_fetch, row);
      return true;
    }
    sqlite::Check(rc, handle, "reading a row");
    return false;
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
}

void RowCursor::Fill(const sqlite::Statement& statement, ArchiveRow* row) {
  row->rowid = statement.ColumnInt64(0);
  row->hasName = statement.ColumnType(1) != SQLITE_NULL;
  std::size_t size = 0;
  const char* bytes = statement.ColumnBytes(1, &size);
  row->name.assign(bytes != nullptr ? bytes : "", size);
  // The third column carries both type and length: 300 is a BLOB of 300 bytes, 0 an empty BLOB, -2
  // a TEXT value whose length is found at the end.
  const std::int64_t length = statement.ColumnInt64(2);
  row->dataType = length >= 0    ? ArchiveRow::kBlob
                  : length == -1 ? ArchiveRow::kNull
                  : length == -2 ? ArchiveRow::kText
                                 : ArchiveRow::kNumber;
  row->length = length >= 0 ? length : 0;
  bytes = statement.ColumnBytes(3, &size);
  row->sizeText.assign(bytes != nullptr ? bytes : "", size);
  // A value up to the limit that is TEXT (or a number) is no BLOB data.
  row->hasData = statement.ColumnType(4) == SQLITE_BLOB;
  // May be null although hasData is true: SQLite gives no pointer for an empty BLOB.
  row->dataBytes = row->hasData ? statement.ColumnBytes(4, &size) : nullptr;
  // size still holds the length of the size text here. For "1234" that is 4, and the assign below
  // would read 4 bytes from an empty literal.
  if (!row->hasData) size = 0;
  if (m_copyData) {
    row->data.assign(row->dataBytes != nullptr ? row->dataBytes : "", size);
  } else {
    // Callers reuse one row object, so an earlier row's bytes must not remain.
    row->data.clear();
  }
  // Uses a statement of its own, so the current row of the one being read stays valid.
  if (row->dataType == ArchiveRow::kText) row->length = TextBytes(row->rowid);
}

std::int64_t RowCursor::TextBytes(std::int64_t rowid) {
  sqlite3* handle = m_db.connection().get();
  if (!m_textBytes) {
    m_textBytes.reset(new sqlite::Statement(
        m_db.connection(),
        "SELECT length(CAST(ResourceData AS BLOB)) FROM Resources WHERE rowid = ?"));
  }
  m_textBytes->Reset();
  sqlite::Check(m_textBytes->BindInt64(1, rowid), handle, "binding");
  const int rc = m_textBytes->Step();
  sqlite::Check(rc, handle, "reading a TEXT value's length");
  // 0 also stands for a row that no longer exists.
  return rc == SQLITE_ROW ? m_textBytes->ColumnInt64(0) : 0;
}

// ------------------------------------------------------------- RowDataReader

RowDataReader::RowDataReader(ArchiveDb& db, std::int64_t rowid) : m_db(db) {
  try {
    m_blob.reset(new sqlite::BlobReader(db.connection(), schema::kTableName, schema::kDataColumn, rowid));
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
  m_size = m_blob->Size();
}

RowDataReader::~RowDataReader() = default;

void RowDataReader::Reopen(std::int64_t rowid) {
  try {
    sqlite::Check(m_blob->Reopen(rowid), m_db.connection().get(), "opening the BLOB");
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
  // Rows differ in size, so the cached value is renewed after each move.
  m_size = m_blob->Size();
}

// The range must lie within Size(), as SQLite fails a read past the end. CatRows cuts 2500000
// bytes into two pieces of 1048576 and a last one of 402848.
void RowDataReader::Read(char* data, std::size_t size, std::int64_t offset) {
  try {
    sqlite::Check(m_blob->Read(data, size, offset), m_db.connection().get(), "reading the BLOB");
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
}

}  // namespace blobloader
