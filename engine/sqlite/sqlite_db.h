// Thin RAII owners for the SQLite C API: one owner per SQLite object, one
// place (Check) where a result code becomes an error, destructors that never
// throw.
//
// Thread-safety: an object is used by one thread at a time (the import's
// worker thread, or the thread of one read-side operation); the job's
// destructor may close the connection on another thread once the run has
// ended.
#ifndef BLOBLOADER_ENGINE_SQLITE_DB_H_
#define BLOBLOADER_ENGINE_SQLITE_DB_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace blobloader {
namespace sqlite {

// A failed SQLite call: what was attempted, SQLite's result code and message.
class Error : public std::runtime_error {
 public:
  Error(const std::string& what, int code, const std::string& message);
  int code() const { return m_code; }
  const std::string& sqliteMessage() const { return m_message; }

 private:
  int m_code;
  std::string m_message;
};

// Throws Error when rc is not SQLITE_OK, SQLITE_ROW or SQLITE_DONE. `what`
// names the step ("open", "PRAGMA page_size = 32768", ...); the message is
// taken from db when it is not null, else from sqlite3_errstr(rc).
void Check(int rc, sqlite3* db, const std::string& what);

// Owns one sqlite3 connection. Null until Open.
class Connection {
 public:
  Connection() = default;
  ~Connection();  // Close(), ignoring the result
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens path read-write, creating it (SQLITE_OPEN_READWRITE |
  // SQLITE_OPEN_CREATE), through the VFS named vfs (nullptr: the default
  // one), without SQLite's connection mutex (SQLITE_OPEN_NOMUTEX: one thread
  // at a time, as above). Throws Error; the handle SQLite returned is kept
  // so that Close releases it.
  void Open(const std::string& path, const char* vfs = nullptr);
  // Opens an existing path read-only (SQLITE_OPEN_READONLY, never creates
  // it): the connection takes shared locks only, so it never changes the
  // file nor keeps other readers out. A lock held by a writer is waited for
  // at most busyTimeoutMs, then the statement fails with SQLITE_BUSY.
  // Throws Error.
  void OpenReadOnly(const std::string& path, int busyTimeoutMs = 0);
  // Opens an existing file read-write without ever creating it
  // (SQLITE_OPEN_READWRITE), in SQLite's multi-thread mode (no mutex per
  // call: one thread at a time). Throws Error as Open does.
  void OpenExisting(const std::string& path);
  // Runs one statement text with sqlite3_exec, no callback. Throws Error.
  void Exec(const std::string& sql);
  // Runs sql, a CREATE INDEX, with its sort on disk: temp_store is FILE for
  // that one statement and set back to what it was afterwards (also when sql
  // fails). SQLite's sorter then keeps one run of about max(cache size,
  // 250 pages) in memory and merges the runs from temporary files, where with
  // temp_store = MEMORY it holds every key of the index at once. Where the
  // setting cannot change (a TEMP table is open in a transaction) or no
  // temporary file can be made, runs sql in memory as before. Throws Error.
  void BuildIndex(const std::string& sql);
  // Closes the connection (an open transaction is rolled back). Returns
  // SQLite's result code; SQLITE_OK when there was nothing to close.
  int Close() noexcept;

  sqlite3* get() const { return m_handle; }
  bool isOpen() const { return m_handle != nullptr; }
  explicit operator bool() const { return isOpen(); }
  // The connection's SQLITE_LIMIT_LENGTH. REQUIRES: open.
  std::int64_t LengthLimit() const;
  std::int64_t LastInsertRowid() const;
  // Rows changed by the latest INSERT, UPDATE or DELETE (sqlite3_changes64),
  // and by all of them since the connection opened (sqlite3_total_changes64).
  std::int64_t Changes() const;
  std::int64_t TotalChanges() const;

 private:
  // Opens path with the sqlite3_open_v2 flags through the VFS named vfs
  // (nullptr: the default one), with SQLite's defensive settings
  // (SQLITE_DBCONFIG_DEFENSIVE on, the schema not trusted), as every
  // connection is opened. Throws Error.
  void OpenWithFlags(const std::string& path, int flags, const char* vfs);

  sqlite3* m_handle = nullptr;
};

// Owns one prepared statement. Bindings use SQLITE_STATIC: SQLite copies
// nothing, so the caller keeps every bound buffer unchanged until the next
// Reset() (or the statement's destruction).
//
// Connection lifetime: the statement keeps the connection's raw sqlite3*.
// REQUIRES: the Connection stays open (neither closed nor opened again) until
// the statement is destroyed; destroy statements before calling Close.
// Closing first makes Close return SQLITE_BUSY and hand the connection to
// SQLite to free once the statement goes, and the statement then still works
// on a connection that the owner believes closed.
class Statement {
 public:
  // Prepares sql on db. Throws Error.
  Statement(const Connection& db, const std::string& sql);
  ~Statement();  // sqlite3_finalize
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Return SQLite's result code (no throw) so the caller can tell per-row
  // failures (SQLITE_TOOBIG) from fatal ones.
  int BindText(int index, const char* data, std::size_t size);
  int BindBlob(int index, const void* data, std::size_t size);  // size 0 gives a zero-length BLOB, never NULL
  int BindZeroBlob(int index, std::uint64_t size);
  int BindInt64(int index, std::int64_t value);
  int BindNull(int index);
  // Steps once; returns SQLite's result code.
  int Step();
  // sqlite3_clear_bindings then sqlite3_reset; the statement can run again.
  void Reset() noexcept;
  // Steps a statement that gives no rows to its end, then resets it. Throws
  // Error (what names the work) when it fails, or SQLITE_MISUSE when it gave
  // a row.
  void StepDone(const std::string& what);

  // Column values of the current row. REQUIRES: the last Step returned
  // SQLITE_ROW. ColumnBytes points into the statement: valid until the next
  // Step, Reset or the statement's destruction; it is the value's bytes as
  // stored (TEXT unconverted, a number as its text), null for NULL or empty.
  int ColumnType(int index) const;  // SQLITE_INTEGER, ..., SQLITE_NULL
  std::int64_t ColumnInt64(int index) const;
  const char* ColumnBytes(int index, std::size_t* size) const;
  // The column's bytes copied ("" for NULL or empty).
  std::string ColumnText(int index) const;

  sqlite3_stmt* get() const { return m_handle; }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_handle = nullptr;
};

// Owns one incremental BLOB handle, open for writing on one row.
//
// Connection lifetime: as for Statement. REQUIRES: the Connection stays open
// until the writer is destroyed; destroy it before calling Close. The row
// must not be changed by other statements while the writer is open (SQLite
// then expires the handle: Write returns SQLITE_ABORT).
class BlobWriter {
 public:
  // Opens column of table at rowid for writing. Throws Error.
  BlobWriter(const Connection& db, const char* table, const char* column,
             std::int64_t rowid);
  ~BlobWriter();  // sqlite3_blob_close
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Writes size bytes at offset. Returns SQLite's result code. The data is
  // copied before the call returns.
  int Write(const void* data, std::size_t size, std::int64_t offset);

 private:
  sqlite3_blob* m_handle = nullptr;
};

// Owns one incremental BLOB handle, open read-only on one row. The value may
// be a BLOB or TEXT (its bytes as stored); any other type fails the open.
class BlobReader {
 public:
  // Opens column of table at rowid for reading. Throws Error (SQLITE_ERROR
  // "cannot open value of type null" for a NULL value).
  BlobReader(const Connection& db, const char* table, const char* column,
             std::int64_t rowid);
  ~BlobReader();  // sqlite3_blob_close
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  // Moves the handle to the same column of the row at rowid, without
  // compiling a statement again as the constructor does. Returns SQLite's
  // result code; after a failure the handle reads nothing (SQLITE_ABORT).
  int Reopen(std::int64_t rowid);
  // The value's length in bytes.
  std::int64_t Size() const;
  // Copies size bytes from offset into data. Returns SQLite's result code
  // (SQLITE_ERROR when the range lies beyond the value).
  int Read(void* data, std::size_t size, std::int64_t offset);

 private:
  sqlite3_blob* m_handle = nullptr;
};

}  // namespace sqlite
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SQLITE_DB_H_
