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

namespace {

// Rows held back at most: a batch of the import's is 5000 files, plus its
// directories and links.
constexpr std::size_t kMostPending = 8192;

}  // namespace

void EntryTable::Add(const std::string& walkPath) {
  if (Read(walkPath)) Hold();
}

void EntryTable::Hold() {
  if (m_used == m_pending.size()) m_pending.emplace_back();
  std::pair<std::string, EntryFacts>& row = m_pending[m_used++];
  row.first.swap(m_name);
  std::swap(row.second, m_entry);
  if (m_used >= kMostPending) Flush();
}

void EntryTable::Flush() {
  for (std::size_t i = 0; i < m_used; ++i) m_writer.Insert(m_pending[i].first, m_pending[i].second);
  m_used = 0;
}

void EntryTable::AddFile(const FeedItem& item) {
  if (!item.hasOwner || item.viaLink) return Add(item.path);
  m_entry.kind = EntryFacts::kFile;
  m_entry.mode = item.mode;
  m_entry.mtimeNs =
      static_cast<std::int64_t>(item.stamp.mtime.tv_sec) * 1000000000 + item.stamp.mtime.tv_nsec;
  m_entry.uid = item.uid;
  m_entry.gid = item.gid;
  m_entry.user = m_facts.UserName(item.uid);
  m_entry.group = m_facts.GroupName(item.gid);
  m_entry.target.clear();
  names::StoredNameOf(item.path, &m_name);
  Hold();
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

void EntryTable::Finish() {
  Flush();
  m_writer.CreateIndex();
}

}  // namespace blobloader
