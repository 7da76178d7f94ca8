/*
 * Runs fixed and caller-supplied SQL over one read-only SQLite connection and hands the results
 * back as plain values. Rows, Bytes and RowsWithWrongSize go through Number, which parses what
 * Text returns, so an SQLite error travels as text beginning with "error:" and ends up as -1.
 * Integrity and AllRows step through their own statements because they need more than the first
 * row. A separate helper lists unexpected names in a directory.
 */
#include "cli/faults/support/db_probe.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

namespace blobloader {
namespace faults {
namespace {

// Builds the string from pointer and length, so zero bytes inside a BLOB survive; NULL and a
// zero-length value both come back empty.
std::string ColumnBytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

DbProbe::DbProbe(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. Its message must be copied before the
    // close, which also frees that handle, and m_db stays null so that the other methods see a
    // closed probe.
    m_error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return;
  }
  m_db = db;
}

DbProbe::~DbProbe() { sqlite3_close(m_db); }

std::string DbProbe::Text(const std::string& sql) {
  if (m_db == nullptr) return "error: not open: " + m_error;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::string message = std::string("error: ") + sqlite3_errmsg(m_db);
    sqlite3_finalize(stmt);
    return message;
  }
  std::string value;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    value = ColumnBytes(stmt, 0);
  } else if (rc != SQLITE_DONE) {
    value = std::string("error: ") + sqlite3_errmsg(m_db);
  }
  sqlite3_finalize(stmt);
  return value;
}

std::int64_t DbProbe::Number(const std::string& sql) {
  const std::string text = Text(sql);
  if (text.empty() || text.compare(0, 6, "error:") == 0) return -1;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be numeric: "12" gives 12, while "12 bytes" stops at the space and gives
  // -1.
  return (end != nullptr && *end == '\0') ? value : -1;
}

std::string DbProbe::Integrity() {
  if (m_db == nullptr) return "not open: " + m_error;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(m_db);
    sqlite3_finalize(stmt);
    return message;
  }
  std::string result;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!result.empty()) result += "; ";
    result += ColumnBytes(stmt, 0);
  }
  if (rc != SQLITE_DONE) result += std::string(result.empty() ? "" : "; ") + sqlite3_errmsg(m_db);
  sqlite3_finalize(stmt);
  return result;
}

std::int64_t DbProbe::Rows() { return Number("SELECT count(*) FROM Resources"); }

std::int64_t DbProbe::Bytes() {
  // sum() over no rows is NULL, which Number would turn into -1; coalesce makes an empty table
  // count as 0.
  return Number("SELECT coalesce(sum(length(ResourceData)), 0) FROM Resources");
}

// IS NOT also counts a NULL size text as wrong, where <> would yield NULL and skip the row. A
// 5-byte BLOB must carry exactly "5 bytes".
std::int64_t DbProbe::RowsWithWrongSize() {
  return Number(
      "SELECT count(*) FROM Resources WHERE typeof(ResourceData) <> 'blob' "
      "OR ResourceSize IS NOT (length(ResourceData) || ' bytes')");
}

std::map<std::string, StoredRow> DbProbe::AllRows() {
  std::map<std::string, StoredRow> rows;
  if (m_db == nullptr) return rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db,
                         "SELECT CAST(ResourceName AS BLOB), ResourceSize, ResourceData, "
                         "typeof(ResourceData) FROM Resources ORDER BY rowid",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    StoredRow row;
    row.name = ColumnBytes(stmt, 0);
    row.sizeText = ColumnBytes(stmt, 1);
    row.data = ColumnBytes(stmt, 2);
    row.dataType = ColumnBytes(stmt, 3);
    // Rows arrive in rowid order, so for a repeated name the highest rowid wins.
    rows[row.name] = row;
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::vector<std::string> OtherFilesIn(const std::string& dir,
                                      const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return others;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Sub-directories are reported too, since only the name is compared.
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  ::closedir(d);
  std::sort(others.begin(), others.end());
  return others;
}

}  // namespace faults
}  // namespace blobloader
