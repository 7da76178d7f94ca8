// SelectedRows: the rows that a list of name patterns (names::NameSelection)
// can select, in rowid order, for list and extract. Without patterns, or when
// the database has no index ResourcesByName on ResourceName, or a pattern is
// a glob or does not start with "/", they are every row (a scan). With the
// index and only literal patterns they are the rows the index gives for
// each pattern's stored name and the names below it, and the rows without a
// name: a lookup instead of a scan. A table that holds a name with a "/" (not made by an import: its
// shown name would not map back to one stored name) is always scanned. The
// caller still applies the selection to every row it gets.
//
// Thread-safety: one thread at a time (the operation's).
#ifndef BLOBLOADER_ENGINE_SELECTED_ROWS_H_
#define BLOBLOADER_ENGINE_SELECTED_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_db.h"

namespace blobloader {

class SelectedRows {
 public:
  // dataLimit and copyData as RowCursor's. Throws ReadError.
  SelectedRows(ArchiveDb& db, const std::vector<std::string>& patterns, std::int64_t dataLimit,
               bool copyData = true);
  SelectedRows(const SelectedRows&) = delete;
  SelectedRows& operator=(const SelectedRows&) = delete;

  // Fills *row with the next row. Returns false after the last one. Throws
  // ReadError.
  bool Next(ArchiveRow* row);

  // True when the index gave the rows (no scan).
  bool UsesIndex() const { return m_useIndex; }

 private:
  // Collects the rowids through the index; false when a scan is needed.
  // Throws ReadError.
  bool LookUp(ArchiveDb& db, const std::vector<std::string>& patterns);

  RowCursor m_cursor;
  bool m_useIndex = false;
  std::vector<std::int64_t> m_rowids;  // with the index: sorted, unique
  std::size_t m_next = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SELECTED_ROWS_H_
