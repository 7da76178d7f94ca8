/*
 * Builds test databases over one read-write connection and throws when a step fails. Exec runs
 * plain SQL, while AddRow binds SqlValues to an INSERT so that arbitrary bytes and types need no
 * quoting; AddFile is AddRow with the values derived from a name and its data. AddRow and AddFile
 * need the Resources table to exist first. DamagePage works on the file itself, without SQLite.
 */
#include "testing/db_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <stdexcept>

namespace blobloader {
namespace testing {

SqlValue SqlValue::Text(const std::string& bytes) {
  SqlValue value;
  value.type = kText;
  value.bytes = bytes;
  return value;
}

SqlValue SqlValue::Blob(const std::string& bytes) {
  SqlValue value;
  value.type = kBlob;
  value.bytes = bytes;
  return value;
}

SqlValue SqlValue::Integer(std::int64_t integer) {
  SqlValue value;
  value.type = kInteger;
  value.integer = integer;
  return value;
}

DbWriter::DbWriter(const std::string& path) : m_path(path) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    // The message is copied before the close that frees it. The handle has to be closed here,
    // since a constructor that throws gets no destructor call.
    const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
    sqlite3_close(m_db);
    m_db = nullptr;
    throw std::runtime_error("DbWriter: open " + path + ": " + message);
  }
}

// Closing rolls back a transaction that is still open, including the one HoldExclusiveLock starts.
DbWriter::~DbWriter() { sqlite3_close_v2(m_db); }

void DbWriter::Exec(const std::string& sql) {
  char* error = nullptr;
  // Statements run in order up to the first failure; what earlier ones did is not undone here.
  if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("DbWriter: " + sql + ": " + message);
  }
}

void DbWriter::CreateResources() {
  // The column types matter to AddRow: TEXT affinity stores an integer name or size as text, while
  // the BLOB column keeps an integer as it is.
  Exec("CREATE TABLE Resources (ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB)");
}

namespace {

// SQLITE_STATIC without the header's C cast: the values outlive the step.
const sqlite3_destructor_type kStatic = nullptr;

int Bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
  // A non-null address for empty values: a null pointer binds NULL.
  static const char kEmpty[1] = {0};
  const char* bytes = value.bytes.empty() ? kEmpty : value.bytes.data();
  const auto size = static_cast<sqlite3_uint64>(value.bytes.size());
  switch (value.type) {
    case SqlValue::kNull:
      return sqlite3_bind_null(statement, index);
    case SqlValue::kText:
      return sqlite3_bind_text64(statement, index, bytes, size, kStatic, SQLITE_UTF8);
    case SqlValue::kBlob:
      return sqlite3_bind_blob64(statement, index, bytes, size, kStatic);
    case SqlValue::kInteger:
      return sqlite3_bind_int64(statement, index, value.integer);
  }
  // Reached only for a type outside the enum; AddRow then throws.
  return SQLITE_MISUSE;
}

}  // namespace

void DbWriter::AddRow(const SqlValue& name, const SqlValue& sizeText, const SqlValue& data) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(
      m_db, "INSERT INTO Resources (ResourceName, ResourceSize, ResourceData) VALUES (?, ?, ?)",
      -1, &statement, nullptr);
  // Each step runs only if the one before succeeded, so rc ends as the first failure or as
  // SQLITE_DONE.
  if (rc == SQLITE_OK) rc = Bind(statement, 1, name);
  if (rc == SQLITE_OK) rc = Bind(statement, 2, sizeText);
  if (rc == SQLITE_OK) rc = Bind(statement, 3, data);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("DbWriter: INSERT: ") + sqlite3_errmsg(m_db));
  }
}

void DbWriter::AddFile(const std::string& name, const std::string& data) {
  // Three bytes give "3 bytes"; empty data gives "0 bytes" and a zero-length BLOB, not NULL.
  AddRow(SqlValue::Text(name), SqlValue::Text(std::to_string(data.size()) + " bytes"),
         SqlValue::Blob(data));
}

void DbWriter::HoldExclusiveLock() {
  // The transaction is left open on purpose, as it holds the lock. A second call throws, because
  // BEGIN cannot nest, and rows added afterwards belong to this transaction.
  Exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
       "CREATE TABLE IF NOT EXISTS LockHolder (x); INSERT INTO LockHolder VALUES (1)");
}

void DamagePage(const std::string& path, int pageSize, int page) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("DamagePage: open " + path);
  const std::string junk(static_cast<std::size_t>(pageSize), '\xff');
  // Page 3 of 4096-byte pages starts at 2 * 4096 = 8192. The cast comes first so that the product
  // is computed as off_t, and pageSize must match the file's real page size to hit one whole page.
  const ssize_t n = ::pwrite(fd, junk.data(), junk.size(),
                             static_cast<off_t>(page - 1) * pageSize);
  ::close(fd);
  // A short write counts as a failure too.
  if (n != static_cast<ssize_t>(junk.size())) throw std::runtime_error("DamagePage: write " + path);
}

}  // namespace testing
}  // namespace blobloader
