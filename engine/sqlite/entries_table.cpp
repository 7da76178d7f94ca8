#include "engine/sqlite/entries_table.h"

#include <sqlite3.h>

namespace blobloader {

namespace schema {

const char kEntriesTable[] = "BlobloaderEntries";

bool HasEntriesTable(const sqlite::Connection& db) {
  sqlite::Statement query(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'BlobloaderEntries'");
  const int rc = query.Step();
  sqlite::Check(rc, db.get(), "read the schema");
  return rc == SQLITE_ROW;
}

}  // namespace schema

namespace {

const char kColumns[] = "Kind, Mode, MtimeNs, Uid, Gid, UserName, GroupName, LinkTarget";

// Binds facts to the eight columns starting at parameter first. The
// strings are bound without a copy: facts must stay until the step.
void BindFacts(sqlite::Statement& statement, int first, const EntryFacts& facts) {
  const char* kind = KindWord(facts.kind);
  int rc = statement.BindText(first, kind, std::char_traits<char>::length(kind));
  if (rc == SQLITE_OK) rc = statement.BindInt64(first + 1, facts.mode);
  if (rc == SQLITE_OK) rc = statement.BindInt64(first + 2, facts.mtimeNs);
  if (rc == SQLITE_OK) rc = statement.BindInt64(first + 3, facts.uid);
  if (rc == SQLITE_OK) rc = statement.BindInt64(first + 4, facts.gid);
  if (rc == SQLITE_OK && !facts.user.empty()) {
    rc = statement.BindText(first + 5, facts.user.data(), facts.user.size());
  }
  if (rc == SQLITE_OK && !facts.group.empty()) {
    rc = statement.BindText(first + 6, facts.group.data(), facts.group.size());
  }
  if (rc == SQLITE_OK && facts.kind == EntryFacts::kSymlink) {
    rc = statement.BindBlob(first + 7, facts.target.data(), facts.target.size());
  }
  sqlite::Check(rc, nullptr, "bind an entry's facts");
}

// Reads the eight columns starting at column first. False for a kind that
// is no known word.
bool ReadFacts(const sqlite::Statement& statement, int first, EntryFacts* facts) {
  if (!KindOfWord(statement.ColumnText(first), &facts->kind)) return false;
  facts->mode = static_cast<std::uint32_t>(statement.ColumnInt64(first + 1)) & 07777u;
  facts->mtimeNs = statement.ColumnInt64(first + 2);
  facts->uid = static_cast<std::uint32_t>(statement.ColumnInt64(first + 3));
  facts->gid = static_cast<std::uint32_t>(statement.ColumnInt64(first + 4));
  facts->user = statement.ColumnText(first + 5);
  facts->group = statement.ColumnText(first + 6);
  facts->target = statement.ColumnText(first + 7);
  return true;
}

}  // namespace

EntriesWriter::EntriesWriter(sqlite::Connection& db) : m_db(db) {}
EntriesWriter::~EntriesWriter() = default;

void EntriesWriter::CreateTable() {
  m_db.Exec(
      "CREATE TABLE IF NOT EXISTS BlobloaderEntries (ResourceName TEXT, Kind TEXT, "
      "Mode INTEGER, MtimeNs INTEGER, Uid INTEGER, Gid INTEGER, UserName TEXT, "
      "GroupName TEXT, LinkTarget BLOB)");
}

void EntriesWriter::CreateIndex() {
  m_db.Exec(
      "CREATE INDEX IF NOT EXISTS BlobloaderEntriesByName ON BlobloaderEntries (ResourceName)");
}

std::int64_t EntriesWriter::Insert(const std::string& storedName, const EntryFacts& facts) {
  if (!m_insert) {
    m_insert.reset(new sqlite::Statement(
        m_db, std::string("INSERT INTO BlobloaderEntries (ResourceName, ") + kColumns +
                  ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  }
  sqlite::Check(m_insert->BindText(1, storedName.data(), storedName.size()), nullptr,
                "bind an entry's name");
  BindFacts(*m_insert, 2, facts);
  m_insert->StepDone("insert into BlobloaderEntries");
  return m_db.LastInsertRowid();
}

void EntriesWriter::Update(std::int64_t rowid, const EntryFacts& facts) {
  if (!m_update) {
    m_update.reset(new sqlite::Statement(
        m_db, "UPDATE BlobloaderEntries SET Kind = ?, Mode = ?, MtimeNs = ?, Uid = ?, "
              "Gid = ?, UserName = ?, GroupName = ?, LinkTarget = ? WHERE rowid = ?"));
  }
  BindFacts(*m_update, 1, facts);
  sqlite::Check(m_update->BindInt64(9, rowid), nullptr, "bind a rowid");
  m_update->StepDone("update BlobloaderEntries");
}

void EntriesWriter::Delete(std::int64_t rowid) {
  if (!m_delete) {
    m_delete.reset(new sqlite::Statement(m_db, "DELETE FROM BlobloaderEntries WHERE rowid = ?"));
  }
  sqlite::Check(m_delete->BindInt64(1, rowid), nullptr, "bind a rowid");
  m_delete->StepDone("delete from BlobloaderEntries");
}

EntriesReader::EntriesReader(const sqlite::Connection& db) : m_db(db) {}
EntriesReader::~EntriesReader() = default;

bool EntriesReader::Find(const std::string& storedName, EntryFacts* facts, std::int64_t* rowid) {
  if (!m_find) {
    m_find.reset(new sqlite::Statement(
        m_db, std::string("SELECT rowid, ") + kColumns +
                  " FROM BlobloaderEntries WHERE ResourceName = ? ORDER BY rowid LIMIT 1"));
  }
  sqlite::Check(m_find->BindText(1, storedName.data(), storedName.size()), nullptr,
                "bind an entry's name");
  const int rc = m_find->Step();
  sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
  bool found = rc == SQLITE_ROW && ReadFacts(*m_find, 1, facts);
  if (found && rowid != nullptr) *rowid = m_find->ColumnInt64(0);
  m_find->Reset();
  return found;
}

bool EntriesReader::Next(std::int64_t* rowid, std::string* storedName, EntryFacts* facts) {
  if (!m_scan) {
    m_scan.reset(new sqlite::Statement(
        m_db, std::string("SELECT rowid, ResourceName, ") + kColumns +
                  " FROM BlobloaderEntries ORDER BY rowid"));
  }
  for (;;) {
    const int rc = m_scan->Step();
    sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
    if (rc != SQLITE_ROW) return false;
    if (!ReadFacts(*m_scan, 2, facts)) continue;
    *rowid = m_scan->ColumnInt64(0);
    *storedName = m_scan->ColumnText(1);
    return true;
  }
}

}  // namespace blobloader
