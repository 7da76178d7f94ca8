/*
 * Opens a database read-only with the plain SQLite API and returns query results as strings, so
 * that a test can compare them directly. Failures never throw: a failed open leaves a null handle,
 * which the query methods check first, and a failed statement in Text comes back as text. Each
 * query prepares its own statement and finalizes it before returning, so nothing is left open when
 * the destructor closes the handle.
 */
#include "cli/tests/db_probe.h"

#include <sqlite3.h>

namespace blobloader {
namespace testing {

CDbProbe::CDbProbe(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed too; the
    // null set afterwards is what ok() reports.
    sqlite3_close(m_db);
    m_db = nullptr;
  }
}

CDbProbe::~CDbProbe() { sqlite3_close(m_db); }

std::string CDbProbe::Text(const std::string& sql) const {
  if (!m_db) return "error: not open";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return std::string("error: ") + sqlite3_errmsg(m_db);
  }
  std::string result;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    // An SQL NULL gives a null pointer here, so result stays empty, the same as for no row.
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (text) result = reinterpret_cast<const char*>(text);
  } else if (rc != SQLITE_DONE) {
    result = std::string("error: ") + sqlite3_errmsg(m_db);
  }
  sqlite3_finalize(stmt);
  return result;
}

std::map<std::string, StoredFile> CDbProbe::Files() const {
  std::map<std::string, StoredFile> files;
  if (!m_db) return files;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db,
                         "SELECT ResourceName, ResourceSize, typeof(ResourceData), ResourceData "
                         "FROM Resources",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return files;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    StoredFile file;
    file.size = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    file.type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    const void* blob = sqlite3_column_blob(stmt, 3);
    const int bytes = sqlite3_column_bytes(stmt, 3);
    // SQLite returns a null pointer for a zero-length BLOB, so data stays empty and type tells it
    // from NULL.
    if (blob) file.data.assign(static_cast<const char*>(blob), static_cast<std::size_t>(bytes));
    // Of several rows with the same name, the last one read remains.
    files[name] = file;
  }
  sqlite3_finalize(stmt);
  return files;
}

}  // namespace testing
}  // namespace blobloader
