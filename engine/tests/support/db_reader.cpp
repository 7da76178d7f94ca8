/*
 * Reads a finished database back for assertions through plain SQLite calls. DbReader owns the
 * connection, and its row and scalar methods each run one local Query, which prepares, steps and
 * finalizes a statement. Statements thus end before the connection closes, as sqlite3_close needs.
 * SQLite failures surface as std::runtime_error.
 */
#include "engine/tests/support/db_reader.h"

#include <sqlite3.h>

#include <stdexcept>

namespace blobloader {
namespace testing {
namespace {

// Owns one prepared statement.
class Query {
 public:
  Query(sqlite3* db, const std::string& sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
      // Copied before the finalize, since later SQLite calls may replace the connection's message.
      // The finalize is done here because a throwing constructor runs no destructor.
      const std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(m_stmt);
      throw std::runtime_error("DbReader: " + sql + ": " + message);
    }
  }
  ~Query() { sqlite3_finalize(m_stmt); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Steps once: true for a row, false when done; throws on failure.
  bool Next() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("DbReader: step: ") + sqlite3_errmsg(m_db));
  }
  // SQLite converts a number to its text first, so an integer 12 comes back as "12". The length
  // comes from the byte count, so embedded zero bytes survive. NULL and a zero-length blob both
  // give "".
  std::string Column(int i) const {
    const void* bytes = sqlite3_column_blob(m_stmt, i);
    const int size = sqlite3_column_bytes(m_stmt, i);
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes),
                                          static_cast<std::size_t>(size))
                            : std::string();
  }
  std::int64_t Integer(int i) const { return sqlite3_column_int64(m_stmt, i); }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace

DbReader::DbReader(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
    sqlite3_close(m_db);
    m_db = nullptr;
    throw std::runtime_error("DbReader: open " + path + ": " + message);
  }
}

DbReader::~DbReader() { sqlite3_close(m_db); }

std::vector<StoredRow> DbReader::Rows() const {
  Query query(m_db,
              "SELECT rowid, ResourceName, ResourceSize, typeof(ResourceData), ResourceData "
              "FROM Resources ORDER BY rowid");
  std::vector<StoredRow> rows;
  while (query.Next()) {
    StoredRow row;
    row.rowid = query.Integer(0);
    row.name = query.Column(1);
    row.sizeText = query.Column(2);
    // Tells NULL from an empty blob, which look alike in data.
    row.dataType = query.Column(3);
    row.data = query.Column(4);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::int64_t DbReader::RowCount() const { return Integer("SELECT count(*) FROM Resources"); }

std::string DbReader::Text(const std::string& sql) const {
  Query query(m_db, sql);
  return query.Next() ? query.Column(0) : std::string();
}

std::int64_t DbReader::Integer(const std::string& sql) const {
  Query query(m_db, sql);
  // No row gives 0, the same as a stored 0 or NULL.
  return query.Next() ? query.Integer(0) : 0;
}

std::string StoredName(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

}  // namespace testing
}  // namespace blobloader
