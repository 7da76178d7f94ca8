#include "engine/import/stored_rows.h"

#include <sqlite3.h>

#include "engine/sqlite/sqlite_db.h"

namespace blobloader {

std::int64_t CountStoredRows(const std::string& path) {
  try {
    sqlite::Connection db;
    db.OpenReadOnly(path);
    sqlite::Statement count(db, "SELECT count(*) FROM Resources");
    const int rc = count.Step();
    if (rc != SQLITE_ROW) return -1;
    return count.ColumnInt64(0);
  } catch (const sqlite::Error&) {
    // Missing, not a database, no such table, locked: nothing to count.
    return -1;
  }
}

}  // namespace blobloader
