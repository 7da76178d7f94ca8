#include "engine/archive/selected_rows.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>

#include "engine/names/resource_names.h"

namespace blobloader {

namespace {

// The index is used only when it is the import's: ResourcesByName on
// Resources (ResourceName).
// Names compare as SQLite compares them, without regard to case.
const char kIndexColumns[] =
    "SELECT group_concat(name) FROM pragma_index_info('ResourcesByName') "
    "WHERE (SELECT tbl_name FROM sqlite_master WHERE type = 'index' "
    "AND name = 'ResourcesByName' COLLATE NOCASE) = 'Resources' COLLATE NOCASE";
// A stored name with a "/" (through the index: it holds every name).
const char kSlashedName[] =
    "SELECT 1 FROM Resources INDEXED BY ResourcesByName "
    "WHERE instr(ResourceName, '/') > 0 LIMIT 1";
// The rows of a stored name and of the names below it ("\" is 0x5C, "]" the
// byte after it).
const char kNameAndBelow[] =
    "SELECT rowid FROM Resources WHERE ResourceName = ?1 "
    "OR (ResourceName > ?1 || '\\' AND ResourceName < ?1 || ']')";
const char kNameless[] = "SELECT rowid FROM Resources WHERE ResourceName IS NULL";

// A pattern that names one shown name literally, as NameSelection reads it
// (trailing "/" left out); false for a glob, an empty name, or a name
// without a leading "/" (it also matches names that lead with other
// separators or ".." components, which no lookup of one name finds).
bool LiteralText(const std::string& pattern, std::string* text) {
  *text = pattern;
  while (!text->empty() && text->back() == '/') text->pop_back();
  return !text->empty() && (*text)[0] == '/' &&
         text->find_first_of("*?[\\") == std::string::npos;
}

// Appends the rowids statement gives (column 0). Throws sqlite::Error.
void AppendRowids(sqlite::Connection& db, sqlite::Statement* statement,
                  std::vector<std::int64_t>* rowids) {
  for (;;) {
    const int rc = statement->Step();
    if (rc != SQLITE_ROW) {
      statement->Reset();
      sqlite::Check(rc, db.get(), "looking names up");
      return;
    }
    rowids->push_back(statement->ColumnInt64(0));
  }
}

}  // namespace

SelectedRows::SelectedRows(ArchiveDb& db, const std::vector<std::string>& patterns,
                           std::int64_t dataLimit, bool copyData)
    : m_cursor(db, dataLimit, copyData) {
  m_useIndex = LookUp(db, patterns);
}

bool SelectedRows::LookUp(ArchiveDb& db, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  std::vector<std::string> texts(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!LiteralText(patterns[i], &texts[i])) return false;
  }
  sqlite::Connection& connection = db.connection();
  try {
    sqlite::Statement columns(connection, kIndexColumns);
    const int rc = columns.Step();
    sqlite::Check(rc, connection.get(), "reading the schema");
    if (rc != SQLITE_ROW || ::strcasecmp(columns.ColumnText(0).c_str(), "ResourceName") != 0) {
      return false;
    }
    sqlite::Statement slashed(connection, kSlashedName);
    const int found = slashed.Step();
    sqlite::Check(found, connection.get(), "looking names up");
    if (found == SQLITE_ROW) return false;

    sqlite::Statement lookup(connection, kNameAndBelow);
    std::string stored;
    for (const std::string& text : texts) {
      // The shown name back to the stored one: "/" -> "\" (no stored name
      // holds a "/", see above).
      names::StoredNameOf(text, &stored);
      sqlite::Check(lookup.BindText(1, stored.data(), stored.size()), connection.get(),
                    "looking names up");
      AppendRowids(connection, &lookup, &m_rowids);
    }
    sqlite::Statement nameless(connection, kNameless);
    AppendRowids(connection, &nameless, &m_rowids);
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
  std::sort(m_rowids.begin(), m_rowids.end());
  m_rowids.erase(std::unique(m_rowids.begin(), m_rowids.end()), m_rowids.end());
  return true;
}

bool SelectedRows::Next(ArchiveRow* row) {
  if (!m_useIndex) return m_cursor.Next(row);
  while (m_next < m_rowids.size()) {
    if (m_cursor.Fetch(m_rowids[m_next++], row)) return true;
  }
  return false;
}

}  // namespace blobloader
