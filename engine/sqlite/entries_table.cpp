/*
 * Recognises, fills and reads back the SQLite table that holds per-directory runs of entry facts.
 * The layout check comes first: the writer and reader rely on rowids and on the two expected
 * columns. The writer prepares its statements on first use, so it can be constructed before the
 * table exists. The reader has two decoding paths, lookup by stored name through a small cache of
 * directories and a scan in rowid order. Both pass rows through Decode and share the set of rowids
 * already reported as malformed.
 */
#include "engine/sqlite/entries_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace blobloader {

namespace schema {

// The SQL in these functions spells the name out itself, so changing this constant alone renames
// nothing there.
const char kEntriesTable[] = "BlobloaderEntries";

// Rejects in stages: first by the kind of object, then by its CREATE text, and last by its
// columns. A name that is absent gives kNone, while a present object that fails a later stage
// gives kUnknown.
EntriesLayout ReadEntriesLayout(const sqlite::Connection& db) {
  // SQLite resolves table names without regard to case, but = on sqlite_master compares bytes,
  // hence NOCASE. The type filter keeps an index or trigger of that name from being taken for the
  // table.
  sqlite::Statement object(db,
                           "SELECT type, sql FROM sqlite_master "
                           "WHERE name = 'BlobloaderEntries' COLLATE NOCASE "
                           "AND type IN ('table', 'view')");
  int rc = object.Step();
  sqlite::Check(rc, db.get(), "read the schema");
  if (rc != SQLITE_ROW) return EntriesLayout::kNone;
  const std::string type = object.ColumnText(0);
  std::string sql = object.ColumnText(1);
  object.Reset();
  // Keywords may be stored in the case they were typed, so the text is folded before it is
  // searched. The unsigned char parameter matters: toupper is undefined for negative values other
  // than EOF.
  std::transform(sql.begin(), sql.end(), sql.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // A table without rowids cannot serve Delete, EntryId or the ORDER BY rowid queries.
  if (type != "table" || sql.compare(0, 14, "CREATE VIRTUAL") == 0 ||
      sql.find("WITHOUT ROWID") != std::string::npos) {
    return EntriesLayout::kUnknown;
  }
  // Exactly the two columns, in order, none of them hidden or generated.
  sqlite::Statement columns(db,
                            "SELECT name, hidden FROM pragma_table_xinfo('BlobloaderEntries')");
  std::vector<std::string> names;
  while ((rc = columns.Step()) == SQLITE_ROW) {
    if (columns.ColumnInt64(1) != 0) return EntriesLayout::kUnknown;
    names.push_back(columns.ColumnText(0));
  }
  sqlite::Check(rc, db.get(), "read the schema");
  if (names.size() != 2 || sqlite3_stricmp(names[0].c_str(), "Directory") != 0 ||
      sqlite3_stricmp(names[1].c_str(), "Entries") != 0) {
    return EntriesLayout::kUnknown;
  }
  return EntriesLayout::kKnown;
}

// An absent table and an unknown one both give false; a caller that must tell them apart needs
// ReadEntriesLayout.
bool HasEntriesTable(const sqlite::Connection& db) {
  return ReadEntriesLayout(db) == EntriesLayout::kKnown;
}

std::string UnknownEntriesText(const std::string& path) {
  return path +
         ": the table BlobloaderEntries has a layout this version does not know; modes, "
         "times and links are not read from it";
}

}  // namespace schema

EntriesWriter::EntriesWriter(sqlite::Connection& db) : m_db(db) {}
EntriesWriter::~EntriesWriter() = default;

// A table already there is left as it is, whatever its columns; the layout is not checked here.
void EntriesWriter::CreateTable() {
  m_db.Exec(
      "CREATE TABLE IF NOT EXISTS BlobloaderEntries (Directory TEXT NOT NULL, "
      "Entries BLOB NOT NULL)");
}

// Lookups by Directory give the same rows without the index, but then SQLite has to scan the table
// for each of them.
void EntriesWriter::CreateIndex() {
  m_db.BuildIndex(
      "CREATE INDEX IF NOT EXISTS BlobloaderEntriesByDirectory ON BlobloaderEntries (Directory)");
}

std::int64_t EntriesWriter::Insert(const std::string& directory, const std::string& blob) {
  return Insert(directory.data(), directory.size(), blob);
}

std::int64_t EntriesWriter::Insert(const char* directory, std::size_t directoryLength,
                                   const std::string& blob) {
  if (!m_insert) {
    m_insert.reset(new sqlite::Statement(
        m_db, "INSERT INTO BlobloaderEntries (Directory, Entries) VALUES (?, ?)"));
  }
  int rc = m_insert->BindText(1, directory, directoryLength);
  // The blob is bound only if the text was, so rc keeps the first failure.
  if (rc == SQLITE_OK) rc = m_insert->BindBlob(2, blob.data(), blob.size());
  sqlite::Check(rc, nullptr, "bind a row of BlobloaderEntries");
  m_insert->StepDone("insert into BlobloaderEntries");
  // Must directly follow the insert: another insert on this connection would change the value.
  return m_db.LastInsertRowid();
}

void EntriesWriter::Delete(std::int64_t rowid) {
  if (!m_delete) {
    m_delete.reset(new sqlite::Statement(m_db, "DELETE FROM BlobloaderEntries WHERE rowid = ?"));
  }
  sqlite::Check(m_delete->BindInt64(1, rowid), nullptr, "bind a rowid");
  m_delete->StepDone("delete from BlobloaderEntries");
}

// ------------------------------------------------------------------ reader

namespace {

// Directories whose entries a reader keeps decoded: a walk-order reader
// comes back to the directories above the one it is in.
constexpr std::size_t kCachedDirectories = 8;

}  // namespace

// ids[i] locates entries[i], and byName maps a name to that shared i. The names in byName are
// views into the strings in entries, so entries must not grow or be reordered once byName is
// filled.
struct EntriesReader::Cached {
  std::string directory;
  std::vector<DecodedEntry> entries;
  std::vector<EntryId> ids;
  std::unordered_map<std::string_view, std::size_t> byName;  // the first of each name
};

EntriesReader::EntriesReader(const sqlite::Connection& db, MalformedRow onMalformed)
    : m_db(db), m_onMalformed(std::move(onMalformed)) {}

// Defined here because destroying m_cache needs the complete type Cached, which the header only
// declares.
EntriesReader::~EntriesReader() = default;

bool EntriesReader::Decode(std::int64_t rowid, const std::string& directory, int directoryType,
                           const unsigned char* blob, std::size_t size, int blobType,
                           std::vector<DecodedEntry>* entries) {
  std::string why;
  if (directoryType != SQLITE_TEXT) {
    why = "Directory is not TEXT";
  } else if (blobType != SQLITE_BLOB) {
    why = "Entries is not a BLOB";
  } else {
    why = DecodeEntryBlob(directory, blob, size, entries);
  }
  if (why.empty()) return true;
  // Callers reuse the vector from row to row, so a rejected row must not leave earlier or partial
  // entries in it.
  entries->clear();
  // insert().second is true only the first time a rowid is added, so a row met by both Find and
  // Next is reported once.
  if (m_onMalformed && m_reported.insert(rowid).second) m_onMalformed(rowid, directory, why);
  return false;
}

// The bytes belong to the current row, so onRow must copy what it wants to keep. It must not call
// ForEachRowOf on the same reader, which would rebind the running statement; Find and Next use
// statements of their own.
void EntriesReader::ForEachRowOf(
    const std::string& directory,
    const std::function<void(std::int64_t, const unsigned char*, std::size_t)>& onRow) {
  if (!m_byDirectory) {
    m_byDirectory.reset(new sqlite::Statement(
        m_db, "SELECT rowid, Entries FROM BlobloaderEntries WHERE Directory = ? ORDER BY rowid"));
  }
  sqlite::Statement& query = *m_byDirectory;
  sqlite::Check(query.BindText(1, directory.data(), directory.size()), nullptr,
                "bind a directory");
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    std::size_t size = 0;
    const char* bytes = query.ColumnBytes(1, &size);
    onRow(query.ColumnInt64(0), reinterpret_cast<const unsigned char*>(bytes), size);
  }
  // Reset comes before the check so that the statement is ready for reuse even when the check
  // throws.
  query.Reset();
  sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
}

// Returns a reference into the cache, good until that directory is evicted by later loads. A
// directory without rows is cached too, so repeated misses cost no query. Rows written while a
// directory is cached are not seen through it.
const EntriesReader::Cached& EntriesReader::Load(const char* directory, std::size_t length) {
  for (std::size_t i = 0; i < m_cache.size(); ++i) {
    const std::string& cached = m_cache[i]->directory;
    if (cached.size() == length && std::memcmp(cached.data(), directory, length) == 0) {
      const auto at = m_cache.begin() + static_cast<std::ptrdiff_t>(i);
      // Moves the hit to the front and shifts those before it back by one: with A B C D and i = 2
      // the order becomes C A B D.
      if (i != 0) std::rotate(m_cache.begin(), at, at + 1);
      return *m_cache.front();
    }
  }
  std::unique_ptr<Cached> made;
  if (m_cache.size() >= kCachedDirectories) {
    made = std::move(m_cache.back());  // its buffers are reused
    m_cache.pop_back();
    made->entries.clear();
    made->ids.clear();
    made->byName.clear();
  } else {
    made.reset(new Cached);
  }
  Cached& into = *made;
  into.directory.assign(directory, length);
  if (!m_load) {
    // Rows whose Directory compares equal as TEXT (a BLOB-typed one does not).
    m_load.reset(new sqlite::Statement(
        m_db, "SELECT rowid, Entries FROM BlobloaderEntries WHERE Directory = ? ORDER BY rowid"));
  }
  sqlite::Statement& query = *m_load;
  sqlite::Check(query.BindText(1, into.directory.data(), into.directory.size()), nullptr,
                "bind a directory");
  std::vector<DecodedEntry> row;
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    const std::int64_t rowid = query.ColumnInt64(0);
    // The type is read before the bytes, since SQLite leaves a column's reported type undefined
    // after a conversion.
    const int blobType = query.ColumnType(1);
    std::size_t size = 0;
    const char* bytes = query.ColumnBytes(1, &size);
    // SQLITE_TEXT is passed as a constant because the WHERE match already implies it.
    if (!Decode(rowid, into.directory, SQLITE_TEXT,
                reinterpret_cast<const unsigned char*>(bytes), size, blobType, &row)) {
      continue;
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      into.entries.push_back(std::move(row[i]));
      // The index counts within the row, not within the directory: the third entry of row 7 is {7,
      // 2}, even when earlier rows came first.
      into.ids.push_back(EntryId{rowid, static_cast<std::uint32_t>(i)});
    }
  }
  query.Reset();
  sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
  // The views point into the entries, which no longer move.
  for (std::size_t i = 0; i < into.entries.size(); ++i) {
    // emplace does not replace an existing key, so of duplicates at 0 and 5 the one at 0 stays,
    // which is the one with the lowest rowid.
    into.byName.emplace(std::string_view(into.entries[i].name), i);
  }
  // Added only once complete, so a read that throws leaves no half-filled directory to be found
  // later.
  m_cache.insert(m_cache.begin(), std::move(made));
  return *m_cache.front();
}

bool EntriesReader::Find(const std::string& storedName, EntryFacts* facts, EntryId* id) {
  const std::size_t offset = EntryNameOffset(storedName);
  const Cached& cached = Load(storedName.data(), offset);
  const auto found = cached.byName.find(
      std::string_view(storedName.data() + offset, storedName.size() - offset));
  if (found == cached.byName.end()) return false;
  *facts = cached.entries[found->second].facts;
  if (id != nullptr) *id = cached.ids[found->second];
  return true;
}

bool EntriesReader::Next(EntryId* id, std::string* storedName, EntryFacts* facts) {
  if (!m_scan) {
    m_scan.reset(new sqlite::Statement(
        m_db, "SELECT rowid, Directory, Entries FROM BlobloaderEntries ORDER BY rowid"));
  }
  // A loop rather than a single test, because a malformed or empty row yields no entries and the
  // scan must move on to the next. The initial 0 >= 0 fetches the first row.
  while (m_rowNext >= m_rowEntries.size()) {
    m_rowEntries.clear();
    m_rowNext = 0;
    const int rc = m_scan->Step();
    sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
    if (rc != SQLITE_ROW) return false;
    m_row = m_scan->ColumnInt64(0);
    // The scan has no WHERE to exclude a Directory that is not TEXT, so the real type goes to
    // Decode.
    const int directoryType = m_scan->ColumnType(1);
    m_rowDirectory = m_scan->ColumnText(1);
    const int blobType = m_scan->ColumnType(2);
    std::size_t size = 0;
    const char* bytes = m_scan->ColumnBytes(2, &size);
    Decode(m_row, m_rowDirectory, directoryType, reinterpret_cast<const unsigned char*>(bytes),
           size, blobType, &m_rowEntries);
  }
  const DecodedEntry& entry = m_rowEntries[m_rowNext];
  id->row = m_row;
  id->index = static_cast<std::uint32_t>(m_rowNext);
  ++m_rowNext;
  storedName->assign(m_rowDirectory);
  storedName->append(entry.name);
  *facts = entry.facts;
  return true;
}

}  // namespace blobloader
