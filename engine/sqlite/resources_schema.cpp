#include "engine/sqlite/resources_schema.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstddef>

#include <boost/format.hpp>

#include "engine/sqlite/entries_table.h"

namespace blobloader {
namespace schema {

const char kTableName[] = "Resources";
const char kNameColumn[] = "ResourceName";
const char kSizeColumn[] = "ResourceSize";
const char kDataColumn[] = "ResourceData";

namespace {

const char* const kColumns[] = {kNameColumn, kSizeColumn, kDataColumn};

bool SameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

const std::string& CreateTableSql() {
  // The table's argument carries a blank of its own, so the text has two
  // blanks before the parenthesis, as every version wrote it.
  static const std::string sql =
      (boost::format("CREATE TABLE IF NOT EXISTS %s ( %s, %s, %s ) ") % "Resources " %
       "ResourceName TEXT" % "ResourceSize TEXT" % "ResourceData BLOB")
          .str();
  return sql;
}

std::string ResourcesShape::Describe() const {
  switch (kind) {
    case kTable: return "";
    case kMissing: return "no table Resources";
    case kView: return "Resources is a view";
    case kVirtual: return "Resources is a virtual table";
    case kWithoutRowid: return "Resources is a WITHOUT ROWID table";
    case kMissingColumns: return "table Resources has no column " + Join(columns);
    case kGenerated: return "table Resources has the generated column " + Join(columns);
  }
  return "";
}

ResourcesShape ReadResourcesShape(const sqlite::Connection& db) {
  ResourcesShape shape;
  // table_list names the object's kind (table, view, virtual, shadow) and
  // whether a table is WITHOUT ROWID; its name match is case-insensitive.
  sqlite::Statement list(db,
                         "SELECT type, wr FROM pragma_table_list "
                         "WHERE schema = 'main' AND name = 'Resources' COLLATE NOCASE");
  int rc = list.Step();
  sqlite::Check(rc, db.get(), "reading the schema");
  if (rc != SQLITE_ROW) return shape;
  const std::string type = list.ColumnText(0);
  if (type == "view") {
    shape.kind = ResourcesShape::kView;
  } else if (type == "virtual") {
    shape.kind = ResourcesShape::kVirtual;
  } else if (type != "table") {
    shape.kind = ResourcesShape::kMissing;  // a shadow table of some virtual table
  } else if (list.ColumnInt64(1) != 0) {
    shape.kind = ResourcesShape::kWithoutRowid;
  } else {
    shape.kind = ResourcesShape::kTable;
  }
  if (shape.kind != ResourcesShape::kTable) return shape;

  // hidden: 0 an ordinary column, 2 and 3 generated ones (1 is for virtual tables).
  bool found[3] = {false, false, false};
  sqlite::Statement columns(db, "SELECT name, hidden FROM pragma_table_xinfo('Resources')");
  while ((rc = columns.Step()) == SQLITE_ROW) {
    const std::string name = columns.ColumnText(0);
    for (std::size_t i = 0; i < 3; ++i) {
      if (!SameName(name, kColumns[i]) || found[i]) continue;
      found[i] = true;
      if (columns.ColumnInt64(1) != 0) shape.columns.push_back(kColumns[i]);
    }
  }
  sqlite::Check(rc, db.get(), "reading the schema");
  if (!shape.columns.empty()) {
    shape.kind = ResourcesShape::kGenerated;
  } else {
    for (std::size_t i = 0; i < 3; ++i) {
      if (!found[i]) shape.columns.push_back(kColumns[i]);
    }
    if (!shape.columns.empty()) shape.kind = ResourcesShape::kMissingColumns;
  }

  sqlite::Statement triggers(db,
                             "SELECT name FROM sqlite_master WHERE type = 'trigger' "
                             "AND tbl_name = 'Resources' COLLATE NOCASE ORDER BY name");
  while ((rc = triggers.Step()) == SQLITE_ROW) shape.triggers.push_back(triggers.ColumnText(0));
  sqlite::Check(rc, db.get(), "reading the schema");
  return shape;
}

std::vector<std::string> ForeignObjects(const sqlite::Connection& db) {
  // Each of ours by its kind too: a view named Resources is not the table.
  sqlite::Statement objects(
      db,
      "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "AND NOT (type = 'table' AND name COLLATE NOCASE IN "
      "('Resources', 'BlobloaderFiles', 'BlobloaderInfo')) "
      "AND NOT (type = 'index' AND name COLLATE NOCASE IN "
      "('BlobloaderFilesByName', 'ResourcesByName', 'BlobloaderEntriesByDirectory')) "
      "ORDER BY name");
  std::vector<std::string> names;
  int rc;
  while ((rc = objects.Step()) == SQLITE_ROW) names.push_back(objects.ColumnText(0));
  sqlite::Check(rc, db.get(), "reading the schema");
  objects.Reset();
  // The metadata table is ours only in the layout this version writes: one
  // of another layout (another version's) is left alone as a foreign table.
  const auto entries = std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return sqlite3_stricmp(name.c_str(), kEntriesTable) == 0;
  });
  if (entries != names.end() && HasEntriesTable(db)) names.erase(entries);
  return names;
}

}  // namespace schema
}  // namespace blobloader
