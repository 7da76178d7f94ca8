// ArchiveDb: one read-only connection to a database that an import wrote (or
// another tool, as long as it has a table Resources with the columns
// ResourceName, ResourceSize and ResourceData), with the checks that tell a
// usable database from anything else, a cursor over the rows that reads
// names and lengths without the BLOBs, and reads of one row's data in
// pieces. Used by the list, extract and verify operations.
//
// The connection only ever reads: it takes shared locks, never writes, never
// creates the file, and never keeps another reader out. A running import
// holds an exclusive lock; a statement then waits at most kBusyTimeoutMs and
// fails with ReadError::kBusy ("database is busy").
//
// Every failure comes out as ReadError with a one-line message that starts
// with the database path.
//
// Thread-safety: an ArchiveDb and the cursors and readers made on it are used
// by one thread at a time (the thread of the operation).
#ifndef BLOBLOADER_ENGINE_ARCHIVE_DB_H_
#define BLOBLOADER_ENGINE_ARCHIVE_DB_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/sqlite/sqlite_db.h"

namespace blobloader {

// Why a read-side operation cannot go on.
class ReadError : public std::runtime_error {
 public:
  enum Kind {
    kUnusable,  // missing, not an SQLite database, damaged, no table Resources
                // with the three columns, or not a regular file
    kBusy,      // another connection (a running import) holds a lock
    kFailed,    // reading or writing failed: I/O error, disk full, memory
  };
  ReadError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

// One row of Resources as a cursor gives it.
struct ArchiveRow {
  enum DataType { kBlob, kText, kNull, kNumber };

  std::int64_t rowid = 0;
  bool hasName = false;      // false: ResourceName is NULL
  std::string name;          // ResourceName's bytes as stored ('\' separators)
  DataType dataType = kNull;
  std::int64_t length = 0;   // bytes of a BLOB or TEXT value; 0 otherwise
  std::string sizeText;      // ResourceSize as text ("" for NULL)
  // hasData: the cursor was asked for data up to a length and the row is a
  // BLOB of at most that length. Its bytes (length of them) are at
  // dataBytes until the cursor's next Next or Fetch; a cursor that copies
  // also puts them into data, which the caller may keep or take.
  bool hasData = false;
  const char* dataBytes = nullptr;
  std::string data;
};

class ArchiveDb {
 public:
  // How long a statement waits for a lock that a writer holds.
  static constexpr int kBusyTimeoutMs = 500;

  // Opens path read-only and checks that it is a regular file (a FIFO would
  // block the open) holding an SQLite database with the table Resources and
  // its three columns. Throws ReadError: kUnusable with "PATH: no such
  // file", "PATH: is a directory, not an SQLite database", "PATH: is an empty
  // file, not an SQLite database", "PATH: not an SQLite database", "PATH: no
  // table Resources", "PATH: Resources is a view" (schema::ResourcesShape),
  // "PATH has the journal of an interrupted update; ..." (a hot journal,
  // which a read-only connection cannot roll back), ...; kBusy; kFailed.
  explicit ArchiveDb(const std::string& path);
  ~ArchiveDb();
  ArchiveDb(const ArchiveDb&) = delete;
  ArchiveDb& operator=(const ArchiveDb&) = delete;

  // Runs PRAGMA quick_check. Throws ReadError kUnusable ("PATH: fails the
  // quick check: FIRST PROBLEM") when the file is damaged, kBusy, kFailed.
  void QuickCheck();
  // The number of rows of Resources as far as max(rowid) tells without a
  // scan: at least the count when every rowid is positive (the rows an
  // import writes), more where rows were deleted; 0 for an empty table or
  // when the query fails. For sizing tables ahead, never for results.
  std::int64_t RowsAtMost();

  const std::string& path() const { return m_path; }
  sqlite::Connection& connection() { return m_db; }
  // True when other was opened on the same file (device and inode at
  // open): a second connection to "the same path" may have met a file that
  // replaced it meanwhile.
  bool SameFileAs(const ArchiveDb& other) const {
    return m_dev == other.m_dev && m_ino == other.m_ino;
  }

  // The ReadError for an SQLite failure while reading this database: busy
  // or locked give kBusy, damaged or foreign contents and a hot journal
  // kUnusable, the rest kFailed. The message names the path, the step and
  // SQLite's message.
  ReadError ErrorOf(const sqlite::Error& error) const;

 private:
  void CheckFile();
  void CheckSchema();

  std::string m_path;
  std::uint64_t m_dev = 0;
  std::uint64_t m_ino = 0;
  sqlite::Connection m_db;
};

// One read transaction on an ArchiveDb for the object's lifetime: every read
// meanwhile sees the same state of the file (one snapshot), and the shared
// lock is taken once instead of per statement. A writer that changes the
// file in place waits until it ends (a new import deletes and recreates the
// file, so it does not). The operations hold one while they run.
class ReadSnapshot {
 public:
  // BEGIN and a first read (which takes the shared lock). Throws ReadError
  // (kBusy while a writer holds the file).
  explicit ReadSnapshot(ArchiveDb& db);
  // Ends the transaction; never throws.
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  ArchiveDb& m_db;
};

// The rows of Resources in rowid order (the import's order), or one row by
// its rowid. Reads each row's name, data type, data length and size text;
// the data itself only for BLOBs up to dataLimit bytes. The length of a BLOB
// that spills to overflow pages comes from the record header: a large BLOB
// is never loaded to learn its length.
class RowCursor {
 public:
  // dataLimit < 0: never read the data. copyData: also copy the data into
  // ArchiveRow::data. Throws ReadError.
  RowCursor(ArchiveDb& db, std::int64_t dataLimit, bool copyData = true);
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  // Fills *row with the next row. Returns false after the last one.
  // Throws ReadError.
  bool Next(ArchiveRow* row);
  // Fills *row with the row at rowid. Returns false when there is none.
  // Leaves the scan that Next makes where it is. Throws ReadError.
  bool Fetch(std::int64_t rowid, ArchiveRow* row);

 private:
  // Fills *row from statement's current row. Throws sqlite::Error.
  void Fill(const sqlite::Statement& statement, ArchiveRow* row);
  // The length in bytes of the TEXT value at rowid (length() counts
  // characters). Throws sqlite::Error.
  std::int64_t TextBytes(std::int64_t rowid);

  ArchiveDb& m_db;
  std::int64_t m_dataLimit;
  bool m_copyData;
  std::unique_ptr<sqlite::Statement> m_scan;
  std::unique_ptr<sqlite::Statement> m_fetch;      // prepared on first Fetch
  std::unique_ptr<sqlite::Statement> m_textBytes;  // prepared for the first TEXT value
};

// Reads one row's data (BLOB or TEXT) in pieces, through an incremental BLOB
// handle: memory stays bounded whatever the value's size.
class RowDataReader {
 public:
  // Opens the data of the row at rowid. Throws ReadError (kFailed for a
  // NULL or numeric value, which has no bytes to read).
  RowDataReader(ArchiveDb& db, std::int64_t rowid);
  ~RowDataReader();
  RowDataReader(const RowDataReader&) = delete;
  RowDataReader& operator=(const RowDataReader&) = delete;

  // Moves to the data of the row at rowid (far cheaper than a new reader).
  // Throws ReadError; after a failure the reader is not to be used again.
  void Reopen(std::int64_t rowid);

  std::int64_t Size() const { return m_size; }
  // Copies size bytes from offset into data. Throws ReadError.
  void Read(char* data, std::size_t size, std::int64_t offset);

 private:
  ArchiveDb& m_db;
  std::unique_ptr<sqlite::BlobReader> m_blob;
  std::int64_t m_size = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_ARCHIVE_DB_H_
