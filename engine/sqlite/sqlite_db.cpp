#include "engine/sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <climits>

#include "engine/sqlite/sqlite_memory.h"

namespace blobloader {
namespace sqlite {
namespace {

// SQLITE_STATIC spelled without the header's C cast: SQLite copies nothing
// and never frees the buffer.
const sqlite3_destructor_type kStatic = nullptr;

// A non-null address for zero-length values: SQLite binds NULL for a null
// pointer, and an empty file must get a zero-length BLOB.
const char kEmptyValue[1] = {0};

// Opens an incremental BLOB handle (writable unless flags is 0). Throws
// Error; a handle SQLite returned with a failure is closed first.
sqlite3_blob* OpenBlob(const Connection& db, const char* table, const char* column,
                       std::int64_t rowid, int flags) {
  sqlite3_blob* handle = nullptr;
  const int rc = sqlite3_blob_open(db.get(), "main", table, column,
                                   static_cast<sqlite3_int64>(rowid), flags, &handle);
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(handle);
    Check(rc, db.get(), "opening the BLOB");
  }
  return handle;
}

}  // namespace

Error::Error(const std::string& what, int code, const std::string& message)
    : std::runtime_error(what), m_code(code), m_message(message) {}

void Check(int rc, sqlite3* db, const std::string& what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // sqlite3_errmsg describes the connection's latest failure; without a
  // connection only the code can be described.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw Error(what, rc, message != nullptr ? message : "unknown error");
}

// ---------------------------------------------------------------- Connection

Connection::~Connection() { Close(); }

void Connection::Open(const std::string& path, const char* vfs) {
  OpenWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, vfs);
}

void Connection::OpenWithFlags(const std::string& path, int flags, const char* vfs) {
  UseCachingAllocator();
  Close();
  Check(sqlite3_open_v2(path.c_str(), &m_handle, flags, vfs), m_handle, "open");
  // The file may come from anywhere: its schema must not be able to run
  // functions with side effects from triggers or views, nor the statements
  // change the schema's own records or corrupt the file on purpose.
  Check(sqlite3_db_config(m_handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr), m_handle,
        "defensive settings");
  Check(sqlite3_db_config(m_handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr), m_handle,
        "defensive settings");
}

void Connection::OpenReadOnly(const std::string& path, int busyTimeoutMs) {
  OpenWithFlags(path, SQLITE_OPEN_READONLY, nullptr);
  Check(sqlite3_busy_timeout(m_handle, busyTimeoutMs), m_handle, "busy timeout");
}

void Connection::OpenExisting(const std::string& path) {
  // NOMUTEX: the connection is used by one thread at a time (see the header),
  // and an update calls SQLite for every file of the tree.
  OpenWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
}

void Connection::Exec(const std::string& sql) {
  Check(sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr), m_handle, sql);
}

void Connection::BuildIndex(const std::string& sql) {
  sqlite3_stmt* read = nullptr;
  int before = -1;  // 0 DEFAULT, 1 FILE, 2 MEMORY; -1 unknown
  if (sqlite3_prepare_v2(m_handle, "PRAGMA temp_store", -1, &read, nullptr) == SQLITE_OK &&
      sqlite3_step(read) == SQLITE_ROW) {
    before = sqlite3_column_int(read, 0);
  }
  sqlite3_finalize(read);
  const bool onDisk = before >= 0 && before != 1 &&
                      sqlite3_exec(m_handle, "PRAGMA temp_store = FILE", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
  const int autocommit = sqlite3_get_autocommit(m_handle);
  int rc = sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr);
  if (onDisk) {
    const std::string restore = "PRAGMA temp_store = " + std::to_string(before);
    const bool tempFileFailed = rc == SQLITE_CANTOPEN || (rc & 0xff) == SQLITE_IOERR ||
                                (rc & 0xff) == SQLITE_FULL;
    if (tempFileFailed && sqlite3_get_autocommit(m_handle) == autocommit) {
      // No temporary file could be made or written, and the transaction is
      // still the one it was: sort in memory.
      sqlite3_exec(m_handle, restore.c_str(), nullptr, nullptr, nullptr);
      rc = sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(m_handle, restore.c_str(), nullptr, nullptr, nullptr);
    }
  }
  Check(rc, m_handle, sql);
}

int Connection::Close() noexcept {
  if (m_handle == nullptr) return SQLITE_OK;
  int rc = sqlite3_close(m_handle);
  if (rc != SQLITE_OK) {
    // Only a statement or BLOB handle still open makes the close fail; hand
    // the connection to SQLite to free once they go, so it is never leaked
    // nor closed twice. (A failed sqlite3_close frees nothing.)
    sqlite3_close_v2(m_handle);  // cppcheck-suppress doubleFree
  }
  m_handle = nullptr;
  return rc;
}

std::int64_t Connection::LengthLimit() const {
  return sqlite3_limit(m_handle, SQLITE_LIMIT_LENGTH, -1);
}

std::int64_t Connection::LastInsertRowid() const {
  return sqlite3_last_insert_rowid(m_handle);
}

std::int64_t Connection::Changes() const { return sqlite3_changes64(m_handle); }

std::int64_t Connection::TotalChanges() const { return sqlite3_total_changes64(m_handle); }

// ----------------------------------------------------------------- Statement

Statement::Statement(const Connection& db, const std::string& sql) : m_db(db.get()) {
  const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_handle, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(m_handle);
    m_handle = nullptr;
    Check(rc, m_db, "prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(m_handle); }

int Statement::BindText(int index, const char* data, std::size_t size) {
  return sqlite3_bind_text64(m_handle, index, size != 0 ? data : kEmptyValue,
                             static_cast<sqlite3_uint64>(size), kStatic, SQLITE_UTF8);
}

int Statement::BindBlob(int index, const void* data, std::size_t size) {
  return sqlite3_bind_blob64(m_handle, index, size != 0 ? data : kEmptyValue,
                             static_cast<sqlite3_uint64>(size), kStatic);
}

int Statement::BindZeroBlob(int index, std::uint64_t size) {
  return sqlite3_bind_zeroblob64(m_handle, index, static_cast<sqlite3_uint64>(size));
}

int Statement::BindInt64(int index, std::int64_t value) {
  return sqlite3_bind_int64(m_handle, index, static_cast<sqlite3_int64>(value));
}

int Statement::BindNull(int index) { return sqlite3_bind_null(m_handle, index); }

int Statement::Step() { return sqlite3_step(m_handle); }

void Statement::StepDone(const std::string& what) {
  const int rc = Step();
  Reset();
  Check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc, m_db, what);
}

void Statement::Reset() noexcept {
  sqlite3_clear_bindings(m_handle);
  sqlite3_reset(m_handle);
}

int Statement::ColumnType(int index) const { return sqlite3_column_type(m_handle, index); }

std::int64_t Statement::ColumnInt64(int index) const {
  return sqlite3_column_int64(m_handle, index);
}

const char* Statement::ColumnBytes(int index, std::size_t* size) const {
  // sqlite3_column_blob first, then the length: the documented order that
  // converts nothing.
  const void* bytes = sqlite3_column_blob(m_handle, index);
  const int length = sqlite3_column_bytes(m_handle, index);
  *size = bytes != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
  return static_cast<const char*>(bytes);
}

std::string Statement::ColumnText(int index) const {
  std::size_t size = 0;
  const char* bytes = ColumnBytes(index, &size);
  return bytes != nullptr ? std::string(bytes, size) : std::string();
}

// ---------------------------------------------------------------- BlobWriter

BlobWriter::BlobWriter(const Connection& db, const char* table, const char* column,
                       std::int64_t rowid)
    : m_handle(OpenBlob(db, table, column, rowid, 1)) {}

BlobWriter::~BlobWriter() { sqlite3_blob_close(m_handle); }

int BlobWriter::Write(const void* data, std::size_t size, std::int64_t offset) {
  // SQLite's length limit keeps a BLOB below 2 GiB, so both fit an int.
  if (size > static_cast<std::size_t>(INT_MAX) || offset < 0 || offset > INT_MAX) {
    return SQLITE_TOOBIG;
  }
  return sqlite3_blob_write(m_handle, data, static_cast<int>(size), static_cast<int>(offset));
}

// ---------------------------------------------------------------- BlobReader

BlobReader::BlobReader(const Connection& db, const char* table, const char* column,
                       std::int64_t rowid)
    : m_handle(OpenBlob(db, table, column, rowid, 0)) {}

BlobReader::~BlobReader() { sqlite3_blob_close(m_handle); }

int BlobReader::Reopen(std::int64_t rowid) { return sqlite3_blob_reopen(m_handle, rowid); }

std::int64_t BlobReader::Size() const { return sqlite3_blob_bytes(m_handle); }

int BlobReader::Read(void* data, std::size_t size, std::int64_t offset) {
  if (size > static_cast<std::size_t>(INT_MAX) || offset < 0 || offset > INT_MAX) {
    return SQLITE_ERROR;
  }
  return sqlite3_blob_read(m_handle, data, static_cast<int>(size), static_cast<int>(offset));
}

}  // namespace sqlite
}  // namespace blobloader
