// The table BlobloaderEntries that `import --metadata` keeps beside
// Resources (whose layout it leaves alone): one row per entry of the tree,
// files, directories (empty ones too) and symbolic links, with what
// EntryFacts holds. Its layout, the statements that write it and those that
// read it, in one place for the import, the update and the readers.
//
//   ResourceName TEXT   the entry's name as Resources spells it ('\' separators)
//   Kind TEXT           'file', 'directory' or 'symlink'
//   Mode INTEGER        st_mode & 07777
//   MtimeNs INTEGER     modification time, nanoseconds since the epoch
//   Uid INTEGER, Gid INTEGER
//   UserName TEXT, GroupName TEXT   NULL where the system had no name
//   LinkTarget BLOB     a link's target, byte for byte; NULL otherwise
//
// Rows come in walk order: a directory before what it holds. The index
// BlobloaderEntriesByName on ResourceName is made after the last row.
//
// Thread-safety: one thread at a time per object, as the connection.
#ifndef BLOBLOADER_ENGINE_SQLITE_ENTRIES_TABLE_H_
#define BLOBLOADER_ENGINE_SQLITE_ENTRIES_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/entry_facts.h"
#include "engine/sqlite/sqlite_db.h"

namespace blobloader {
namespace schema {

extern const char kEntriesTable[];  // "BlobloaderEntries"

// True when db has a table BlobloaderEntries. Throws sqlite::Error.
bool HasEntriesTable(const sqlite::Connection& db);

}  // namespace schema

// Writes rows of BlobloaderEntries.
class EntriesWriter {
 public:
  // REQUIRES: db open read-write and outliving the object.
  explicit EntriesWriter(sqlite::Connection& db);
  ~EntriesWriter();
  EntriesWriter(const EntriesWriter&) = delete;
  EntriesWriter& operator=(const EntriesWriter&) = delete;

  // CREATE TABLE (IF NOT EXISTS) BlobloaderEntries. Throws sqlite::Error.
  void CreateTable();
  // CREATE INDEX IF NOT EXISTS BlobloaderEntriesByName. Throws sqlite::Error.
  void CreateIndex();
  // Inserts a row; returns its rowid. Throws sqlite::Error.
  std::int64_t Insert(const std::string& storedName, const EntryFacts& facts);
  // Rewrites the facts of the row at rowid. Throws sqlite::Error.
  void Update(std::int64_t rowid, const EntryFacts& facts);
  // Deletes the row at rowid. Throws sqlite::Error.
  void Delete(std::int64_t rowid);

 private:
  sqlite::Connection& m_db;
  std::unique_ptr<sqlite::Statement> m_insert;
  std::unique_ptr<sqlite::Statement> m_update;
  std::unique_ptr<sqlite::Statement> m_delete;
};

// Reads rows of BlobloaderEntries: by name (through the index when there is
// one) or all of them in rowid order.
class EntriesReader {
 public:
  // REQUIRES: db has the table (schema::HasEntriesTable) and outlives the
  // object. Throws sqlite::Error.
  explicit EntriesReader(const sqlite::Connection& db);
  ~EntriesReader();
  EntriesReader(const EntriesReader&) = delete;
  EntriesReader& operator=(const EntriesReader&) = delete;

  // The first row (lowest rowid) named storedName: fills *facts (and
  // *rowid when not null) and returns true; false when there is none, or its
  // kind is no word KindOfWord knows. Throws sqlite::Error.
  bool Find(const std::string& storedName, EntryFacts* facts, std::int64_t* rowid = nullptr);
  // The next row in rowid order: fills its name and facts. Returns false
  // after the last. Rows of unknown kind are passed over. Throws sqlite::Error.
  bool Next(std::int64_t* rowid, std::string* storedName, EntryFacts* facts);

 private:
  const sqlite::Connection& m_db;
  std::unique_ptr<sqlite::Statement> m_find;
  std::unique_ptr<sqlite::Statement> m_scan;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SQLITE_ENTRIES_TABLE_H_
