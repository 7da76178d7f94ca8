/*
 * Reads a SQLite file through short-lived Query objects, each owning one statement on the
 * connection that the constructor opened. A failed open leaves m_db null and its message in
 * m_error, and every reader checks that before it touches the connection. The strict readers turn
 * a Query's error into an exception, while the tolerant ones funnel it through TryText into a
 * string or -1. SoundDatabase chains the tolerant readers from open to integrity to content, and
 * HoldsWholeBatches builds on its result.
 */
#include "testing/db_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace blobloader {
namespace testing {
namespace {

// Owns one prepared statement; records SQLite's message instead of throwing,
// so that both the strict and the tolerant readers can use it.
class Query {
 public:
  Query(sqlite3* db, const std::string& sql) : m_db(db) {
    // Only the first statement of sql is compiled, as the tail pointer is not asked for. On
    // failure m_stmt stays null, which sqlite3_finalize accepts.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
      m_error = sqlite3_errmsg(db);
    }
  }
  ~Query() { sqlite3_finalize(m_stmt); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Steps once: true for a row; false when done or on failure (see failed()).
  bool Next() {
    // The first error sticks: no later call steps the statement again or replaces the message.
    if (failed()) return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) m_error = sqlite3_errmsg(m_db);
    return false;
  }
  bool failed() const { return !m_error.empty(); }
  // SQLite's message for the failed prepare or step.
  const std::string& error() const { return m_error; }
  // Column i's bytes ("" for NULL or an empty value). REQUIRES: Next() was true.
  std::string Column(int i) const {
    // The blob call comes before the size call because it may convert the value, and the size must
    // describe the converted form. An integer 5000 comes back as the text "5000", which TryInteger
    // relies on. The bytes are copied because SQLite's pointer dies with the next step.
    const void* bytes = sqlite3_column_blob(m_stmt, i);
    const int size = sqlite3_column_bytes(m_stmt, i);
    return bytes != nullptr && size > 0
               ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
               : std::string();
  }
  std::int64_t Integer(int i) const { return sqlite3_column_int64(m_stmt, i); }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
  std::string m_error;
};

void ThrowIfFailed(const Query& query, const std::string& sql) {
  if (query.failed()) throw std::runtime_error("DbReader: " + sql + ": " + query.error());
}

}  // namespace

DbReader::DbReader(const std::string& path) : m_path(path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails; it carries the message and
    // still has to be closed, in that order. Without a handle only the code's general text is
    // left.
    m_error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return;
  }
  // A file that is no database can still get here, since SQLite reads the content lazily; the
  // first query then reports it.
  m_db = db;
}

DbReader::~DbReader() { sqlite3_close(m_db); }

void DbReader::RequireOpen() const {
  if (m_db == nullptr) throw std::runtime_error("DbReader: open " + m_path + ": " + m_error);
}

std::string DbReader::ReadRows(std::vector<StoredRow>* rows) const {
  // typeof is read beside the data because Column gives "" for both NULL and an empty BLOB. The
  // rowid order is what RowsByName needs to settle duplicate names.
  Query query(m_db,
              "SELECT rowid, CAST(ResourceName AS BLOB), ResourceSize, typeof(ResourceData), "
              "ResourceData FROM Resources ORDER BY rowid");
  while (query.Next()) {
    StoredRow row;
    row.rowid = query.Integer(0);
    row.name = query.Column(1);
    row.sizeText = query.Column(2);
    row.dataType = query.Column(3);
    row.data = query.Column(4);
    rows->push_back(std::move(row));
  }
  return query.error();
}

std::vector<StoredRow> DbReader::Rows() const {
  RequireOpen();
  std::vector<StoredRow> rows;
  const std::string failure = ReadRows(&rows);
  if (!failure.empty()) throw std::runtime_error("DbReader: reading Resources: " + failure);
  return rows;
}

std::vector<RowContent> DbReader::RowSet() const {
  std::vector<RowContent> set;
  for (StoredRow& row : Rows()) {
    set.emplace_back(std::move(row.name), std::move(row.sizeText), std::move(row.dataType),
                     std::move(row.data));
  }
  // Duplicates survive the sort, so {a, a, b} and {a, b, b} compare as different.
  std::sort(set.begin(), set.end());
  return set;
}

std::int64_t DbReader::RowCount() const { return Integer("SELECT count(*) FROM Resources"); }

std::string DbReader::Text(const std::string& sql) const {
  RequireOpen();
  Query query(m_db, sql);
  std::string value = query.Next() ? query.Column(0) : std::string();
  // Next() is false both for no row and for a failure; this check separates the two, so an empty
  // value is returned only when the query worked.
  ThrowIfFailed(query, sql);
  return value;
}

std::int64_t DbReader::Integer(const std::string& sql) const {
  RequireOpen();
  Query query(m_db, sql);
  // SQLite converts the column leniently: NULL gives 0 and the text "12 bytes" gives 12, where
  // TryInteger would give -1.
  const std::int64_t value = query.Next() ? query.Integer(0) : 0;
  ThrowIfFailed(query, sql);
  return value;
}

std::string DbReader::TryText(const std::string& sql) const {
  if (m_db == nullptr) return "error: not open: " + m_error;
  Query query(m_db, sql);
  std::string value = query.Next() ? query.Column(0) : std::string();
  return query.failed() ? "error: " + query.error() : value;
}

std::int64_t DbReader::TryInteger(const std::string& sql) const {
  const std::string text = TryText(sql);
  // The empty text must be caught here, because strtoll would read it as a complete 0.
  if (text.empty() || text.compare(0, 6, "error:") == 0) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be consumed: "12" gives 12, while "12 bytes" stops at the space and gives
  // -1.
  return (end != nullptr && *end == '\0') ? value : -1;
}

std::int64_t DbReader::TryRowCount() const { return TryInteger("SELECT count(*) FROM Resources"); }

std::int64_t DbReader::TryBytes() const {
  // sum over no rows is NULL, which would reach TryInteger as "" and become -1; coalesce makes an
  // empty table count as 0 bytes.
  return TryInteger("SELECT coalesce(sum(length(ResourceData)), 0) FROM Resources");
}

std::int64_t DbReader::TryRowsWithWrongSize() const {
  // IS NOT treats NULL as an ordinary value, so a row with a NULL size is counted; with <> the
  // comparison would be NULL and the row would slip through. A 3-byte BLOB needs exactly "3
  // bytes".
  return TryInteger(
      "SELECT count(*) FROM Resources WHERE typeof(ResourceData) <> 'blob' "
      "OR ResourceSize IS NOT (length(ResourceData) || ' bytes')");
}

std::string DbReader::Integrity() const {
  if (m_db == nullptr) return "not open: " + m_error;
  Query query(m_db, "PRAGMA integrity_check");
  std::string result;
  while (query.Next()) {
    if (!result.empty()) result += "; ";
    result += query.Column(0);
  }
  // A failure after some rows is appended to them, so a check that broke off cannot read as plain
  // "ok".
  if (query.failed()) result += (result.empty() ? "" : "; ") + query.error();
  return result;
}

std::map<std::string, StoredRow> DbReader::RowsByName() const {
  std::map<std::string, StoredRow> byName;
  if (m_db == nullptr) return byName;
  std::vector<StoredRow> rows;
  ReadRows(&rows);
  for (StoredRow& row : rows) {
    // The key is a separate copy so that the stored row keeps its own name. Rows arrive by
    // ascending rowid, so each assignment replaces an earlier row of the same name.
    std::string name = row.name;
    byName[std::move(name)] = std::move(row);
  }
  return byName;
}

::testing::AssertionResult SoundDatabase(const std::string& dbPath, long long* rows) {
  DbReader probe(dbPath);
  if (!probe.isOpen()) {
    return ::testing::AssertionFailure() << dbPath << " does not open: " << probe.error();
  }
  const std::string integrity = probe.Integrity();
  if (integrity != "ok") {
    return ::testing::AssertionFailure() << dbPath << ": integrity_check: " << integrity;
  }
  const std::int64_t count = probe.TryRowCount();
  if (count < 0) {
    return ::testing::AssertionFailure() << dbPath << ": no readable Resources table: "
                                         << probe.TryText("SELECT count(*) FROM Resources");
  }
  const std::int64_t wrong = probe.TryRowsWithWrongSize();
  // Also true for -1, so a failed query does not pass as sound.
  if (wrong != 0) {
    return ::testing::AssertionFailure()
           << dbPath << ": " << wrong << " rows whose size text is not their BLOB length "
           << "(or whose data is not a BLOB), e.g. "
           << probe.TryText("SELECT hex(ResourceName) || ' ' || ResourceSize || ' ' || "
                            "typeof(ResourceData) || ' ' || length(ResourceData) FROM Resources "
                            "WHERE typeof(ResourceData) <> 'blob' OR ResourceSize IS NOT "
                            "(length(ResourceData) || ' bytes') LIMIT 1");
  }
  if (rows != nullptr) *rows = count;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult HoldsWholeBatches(const std::string& dbPath, long long* rows) {
  // Counted locally so that *rows stays untouched when the file is not sound.
  long long count = -1;
  ::testing::AssertionResult sound = SoundDatabase(dbPath, &count);
  if (!sound) return sound;
  if (rows != nullptr) *rows = count;
  // 0 and 10000 rows pass; 7500 leaves a remainder of 2500 and fails.
  if (count % kRowsPerBatch != 0) {
    return ::testing::AssertionFailure()
           << dbPath << ": " << count << " rows, not whole batches of " << kRowsPerBatch;
  }
  return ::testing::AssertionSuccess();
}

// A backslash already in path is kept, so "a/b" and "a\b" give the same name.
std::string StoredName(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

}  // namespace testing
}  // namespace blobloader
