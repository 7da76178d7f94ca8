#include "engine/import/entry_table.h"

#include <sqlite3.h>

#include <vector>

#include "engine/names/resource_names.h"

namespace blobloader {

EntryTable::EntryTable(sqlite::Connection& db) : m_db(db), m_writer(db) {}

void EntryTable::Create() { m_writer.CreateTable(); }

bool EntryTable::Read(const std::string& walkPath) {
  if (m_facts.Read(walkPath, &m_entry) != 0) return false;
  names::StoredNameOf(walkPath, &m_name);
  return true;
}

void EntryTable::Add(const std::string& walkPath) {
  if (Read(walkPath)) m_writer.Insert(m_name, m_entry);
}

void EntryTable::Sync(const std::string& walkPath) {
  if (!Read(walkPath)) return;
  if (!m_reader) {
    m_writer.CreateIndex();  // the lookups below need it (a no-op when it is there)
    m_reader.reset(new EntriesReader(m_db));
  }
  std::int64_t rowid = 0;
  if (m_reader->Find(m_name, &m_stored, &rowid) && m_met.count(rowid) == 0) {
    if (!m_stored.SameShape(m_entry) || !m_stored.SameOwner(m_entry)) {
      m_writer.Update(rowid, m_entry);
    }
    m_met.insert(rowid);
    return;
  }
  m_met.insert(m_writer.Insert(m_name, m_entry));
}

void EntryTable::RemoveUnmet() {
  std::vector<std::int64_t> unmet;
  {
    sqlite::Statement scan(m_db, "SELECT rowid FROM BlobloaderEntries");
    for (;;) {
      const int rc = scan.Step();
      sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
      if (rc != SQLITE_ROW) break;
      const std::int64_t rowid = scan.ColumnInt64(0);
      if (m_met.count(rowid) == 0) unmet.push_back(rowid);
    }
  }
  for (const std::int64_t rowid : unmet) m_writer.Delete(rowid);
}

void EntryTable::Finish() { m_writer.CreateIndex(); }

}  // namespace blobloader
