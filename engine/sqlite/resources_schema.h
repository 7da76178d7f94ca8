// The stored layout of the table Resources: its name, its three columns, the
// statement that creates it, and the one check of whether a database's
// Resources is the table the import makes. Every command and the Contents
// window judge a database through ResourcesShape, so all of them accept and
// refuse the same files.
//
// Thread-safety: the functions keep no state; a connection is used by one
// thread at a time, as everywhere.
#ifndef BLOBLOADER_ENGINE_SQLITE_RESOURCES_SCHEMA_H_
#define BLOBLOADER_ENGINE_SQLITE_RESOURCES_SCHEMA_H_

#include <string>
#include <vector>

#include "engine/sqlite/sqlite_db.h"

namespace blobloader {
namespace schema {

extern const char kTableName[];   // "Resources"
extern const char kNameColumn[];  // "ResourceName"
extern const char kSizeColumn[];  // "ResourceSize"
extern const char kDataColumn[];  // "ResourceData"

// The statement the import runs to create the table. Its text is what
// sqlite_master keeps, so it never changes: files made by every version are
// byte for byte alike.
const std::string& CreateTableSql();

// What a database's Resources is.
struct ResourcesShape {
  enum Kind {
    kTable,           // an ordinary rowid table with the three columns: usable
    kMissing,         // no table (nor view) of that name
    kView,            // a view named Resources
    kVirtual,         // a virtual table (fts5, ...)
    kWithoutRowid,    // a WITHOUT ROWID table
    kMissingColumns,  // a rowid table that lacks some of the three columns
    kGenerated,       // one of the three columns is a generated column
  };
  Kind kind = kMissing;
  // kMissingColumns: the columns not found; kGenerated: the generated ones.
  std::vector<std::string> columns;
  // Triggers on Resources (any kind): readers may ignore them, writers refuse.
  std::vector<std::string> triggers;

  bool usable() const { return kind == kTable; }
  // What was found, as a user reads it: "no table Resources", "Resources is a
  // view", "table Resources has no column ResourceData", ... "" for kTable.
  std::string Describe() const;
};

// Reads db's schema (sqlite_master and the table's columns, compared
// case-insensitively as SQLite compares names) and says what Resources is.
// Throws sqlite::Error when the schema cannot be read (not a database,
// damaged, busy).
ResourcesShape ReadResourcesShape(const sqlite::Connection& db);

// The objects of db's schema (tables, views, indexes, triggers) that
// Blobloader does not make, by name, sorted: everything but the table
// Resources, the tracking tables BlobloaderFiles and BlobloaderInfo, the
// metadata table BlobloaderEntries in this version's layout, the indexes
// BlobloaderFilesByName, ResourcesByName and BlobloaderEntriesByDirectory, and SQLite's own
// sqlite_* objects (names compared as SQLite compares them). An empty
// database has none. Throws sqlite::Error when the schema cannot be read (not
// a database, damaged, busy).
std::vector<std::string> ForeignObjects(const sqlite::Connection& db);

}  // namespace schema
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SQLITE_RESOURCES_SCHEMA_H_
