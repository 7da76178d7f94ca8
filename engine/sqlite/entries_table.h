// The table BlobloaderEntries that `import --metadata` keeps beside
// Resources (whose layout it leaves alone): the files', directories' (empty
// ones too) and symbolic links' facts (EntryFacts), a run of one
// directory's entries per row:
//
//   Directory TEXT NOT NULL   the stored names' part up to and including
//                             their last '\' (EntryNameOffset): "" for a
//                             name without one
//   Entries BLOB NOT NULL     the entries, in walk order (entry_blob.h)
//
// An entry's name as Resources spells it is Directory + its name in the
// blob. A directory may have several rows (one per import batch that met
// it); they are read in rowid order as one sequence, and rows come in walk
// order, so that a directory's own entry (in its parent's row) comes before
// the rows of what it holds. The index BlobloaderEntriesByDirectory is made
// after the last row. Its layout, the statements that write it and those
// that read it are in this one place for the import, the update and the
// readers.
//
// Thread-safety: one thread at a time per object, as the connection.
#ifndef BLOBLOADER_ENGINE_SQLITE_ENTRIES_TABLE_H_
#define BLOBLOADER_ENGINE_SQLITE_ENTRIES_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/entry_blob.h"
#include "engine/base/entry_facts.h"
#include "engine/sqlite/sqlite_db.h"

namespace blobloader {
namespace schema {

extern const char kEntriesTable[];  // "BlobloaderEntries"

// What the database's BlobloaderEntries is.
enum class EntriesLayout {
  kNone,     // no object of that name
  kKnown,    // an ordinary rowid table with exactly the columns Directory, Entries
  kUnknown,  // anything else of that name: another version's table, a view...
};
// Reads db's schema (names compared as SQLite compares them). Throws
// sqlite::Error.
EntriesLayout ReadEntriesLayout(const sqlite::Connection& db);
// True when db has the table in the layout this version reads and writes.
// Throws sqlite::Error.
bool HasEntriesTable(const sqlite::Connection& db);
// The line readers show for a table of an unknown layout, which they ignore:
// "PATH: the table BlobloaderEntries has a layout this version does not
// know; modes, times and links are not read from it".
std::string UnknownEntriesText(const std::string& path);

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
  // Builds the index BlobloaderEntriesByDirectory unless it exists. Throws
  // sqlite::Error.
  void CreateIndex();
  // Inserts a row; returns its rowid. Throws sqlite::Error.
  std::int64_t Insert(const std::string& directory, const std::string& blob);
  std::int64_t Insert(const char* directory, std::size_t directoryLength, const std::string& blob);
  // Deletes the row at rowid. Throws sqlite::Error.
  void Delete(std::int64_t rowid);

 private:
  sqlite::Connection& m_db;
  std::unique_ptr<sqlite::Statement> m_insert;
  std::unique_ptr<sqlite::Statement> m_delete;
};

// Where an entry is kept: its row and its place in the row's blob.
struct EntryId {
  std::int64_t row = 0;
  std::uint32_t index = 0;
  bool operator==(const EntryId& other) const { return row == other.row && index == other.index; }
};
struct EntryIdHash {
  std::size_t operator()(const EntryId& id) const {
    return std::hash<std::int64_t>()(id.row) * 31 + id.index;
  }
};

// Reads BlobloaderEntries: by an entry's stored name (the rows of its
// Directory through the index, decoded and kept for the next lookups: a
// few Directories at a time, as readers look names up in walk order), or
// everything in rowid order, one row decoded at a time. A row that is
// malformed (its blob does not decode, its columns are not TEXT and BLOB)
// is skipped whole and named once through onMalformed.
class EntriesReader {
 public:
  typedef std::function<void(std::int64_t rowid, const std::string& directory,
                             const std::string& why)>
      MalformedRow;

  // REQUIRES: db has the table (schema::HasEntriesTable) and outlives the
  // object. Throws sqlite::Error.
  explicit EntriesReader(const sqlite::Connection& db, MalformedRow onMalformed = MalformedRow());
  ~EntriesReader();
  EntriesReader(const EntriesReader&) = delete;
  EntriesReader& operator=(const EntriesReader&) = delete;

  // The first entry (lowest rowid, first in its row) named storedName:
  // fills *facts (and *id when not null) and returns true; false when there
  // is none. Throws sqlite::Error.
  bool Find(const std::string& storedName, EntryFacts* facts, EntryId* id = nullptr);
  // The next entry in rowid order (within a row, in its order): fills its
  // stored name and facts. Returns false after the last. Throws
  // sqlite::Error.
  bool Next(EntryId* id, std::string* storedName, EntryFacts* facts);
  // Calls onRow(rowid, blob, size) for each row of directory in rowid order,
  // malformed ones included (their columns' types unchecked: a non-BLOB
  // Entries comes as its bytes). Throws sqlite::Error.
  void ForEachRowOf(const std::string& directory,
                    const std::function<void(std::int64_t, const unsigned char*, std::size_t)>& onRow);

 private:
  struct Cached;
  // The decoded entries of directory, from the cache or read now.
  const Cached& Load(const char* directory, std::size_t length);
  // Decodes a row into *entries; false when it is malformed (it is then
  // named once, and *entries is empty).
  bool Decode(std::int64_t rowid, const std::string& directory, int directoryType,
              const unsigned char* blob, std::size_t size, int blobType,
              std::vector<DecodedEntry>* entries);

  const sqlite::Connection& m_db;
  MalformedRow m_onMalformed;
  std::unordered_set<std::int64_t> m_reported;
  std::unique_ptr<sqlite::Statement> m_byDirectory;  // ForEachRowOf
  std::unique_ptr<sqlite::Statement> m_load;         // Load
  std::unique_ptr<sqlite::Statement> m_scan;
  std::vector<std::unique_ptr<Cached> > m_cache;  // most recently used first
  // Next: the row being handed out.
  std::int64_t m_row = 0;
  std::string m_rowDirectory;
  std::vector<DecodedEntry> m_rowEntries;
  std::size_t m_rowNext = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SQLITE_ENTRIES_TABLE_H_
