/*
 * Encodes the entries the walk meets into one blob per Directory and stores each blob as a row.
 * TakeEntry or TakeFile fills the shared scratch members m_entry and m_name, and Hold (import) or
 * Gather (update) uses them up before the next item overwrites them. An import collects groups in
 * m_batch until Flush writes them; an update keeps a stack of open groups, and Close compares each
 * with its stored rows. Finish or FinishUpdate must come last, since groups still in memory are
 * written or compared there.
 */
#include "engine/import/entry_table.h"

#include <sqlite3.h>

#include <cstring>

#include "engine/names/resource_names.h"

namespace blobloader {

namespace {

// Entries held back at most by an import: a batch is 5000 files, plus its
// directories and links; a tree of mostly directories or links is written
// in rows of at most this many.
constexpr std::size_t kMostHeld = 8192;

// Compares position by position, so the same entries in another order count as different; the cost
// is a rewrite of the rows.
bool SameEntries(const std::vector<DecodedEntry>& a, const std::vector<DecodedEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || !a[i].facts.SameShape(b[i].facts) ||
        !a[i].facts.SameOwner(b[i].facts)) {
      return false;
    }
  }
  return true;
}

}  // namespace

EntryTable::EntryTable(sqlite::Connection& db) : m_db(db), m_writer(db) {}

EntryTable::~EntryTable() = default;

void EntryTable::Create() { m_writer.CreateTable(); }

bool EntryTable::Read(const std::string& walkPath) {
  // On failure m_name still holds the previous entry's name, so callers must stop at false.
  if (m_facts.Read(walkPath, &m_entry) != 0) return false;
  names::StoredNameOf(walkPath, &m_name);
  return true;
}

bool EntryTable::TakeEntry(const FeedItem& item) {
  return (item.kind == FeedItem::kDirectory && FactsOf(item, EntryFacts::kDirectory)) ||
         Read(item.path);
}

bool EntryTable::TakeFile(const FeedItem& item) {
  return FactsOf(item, EntryFacts::kFile) || Read(item.path);
}

bool EntryTable::FactsOf(const FeedItem& item, EntryFacts::Kind kind) {
  // Through a link the status is that of the target, while the entry must describe the link
  // itself, which lstat does.
  if (!item.hasOwner || item.viaLink) return false;
  m_entry.kind = kind;
  m_entry.mode = item.mode;
  // The cast comes before the multiplication so that it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  m_entry.mtimeNs =
      static_cast<std::int64_t>(item.stamp.mtime.tv_sec) * 1000000000 + item.stamp.mtime.tv_nsec;
  m_entry.uid = item.uid;
  m_entry.gid = item.gid;
  // m_entry is reused, so the target of a link read earlier would otherwise stay in this entry.
  m_entry.target.clear();
  names::StoredNameOf(item.path, &m_name);
  return true;
}

void EntryTable::NameOwner(const EntryBlobWriter& blob) {
  // Compares with the last entry of this very group, so it must run before blob.Add. When it
  // returns here, m_entry may still carry another owner's names.
  if (blob.SameOwnerAsLast(m_entry.uid, m_entry.gid)) return;
  m_entry.user = m_facts.UserName(m_entry.uid);
  m_entry.group = m_facts.GroupName(m_entry.gid);
}

std::unique_ptr<EntryTable::Group> EntryTable::TakeGroup(const char* directory,
                                                         std::size_t length) {
  std::unique_ptr<Group> group;
  if (m_spare.empty()) {
    group.reset(new Group);
  } else {
    group = std::move(m_spare.back());
    m_spare.pop_back();
    group->blob.Clear();
  }
  group->directory.assign(directory, length);
  return group;
}

// ------------------------------------------------------------------ import

void EntryTable::Add(const FeedItem& item) {
  if (TakeEntry(item)) Hold();
}

void EntryTable::AddFile(const FeedItem& item) {
  if (TakeFile(item)) Hold();
}

void EntryTable::Hold() {
  const std::size_t offset = EntryNameOffset(m_name);
  const std::string_view directory(m_name.data(), offset);
  Group* group = m_last;
  // Neighbours in the walk mostly share a Directory, so the last group is tried before the map.
  if (group == nullptr || std::string_view(group->directory) != directory) {
    const auto found = m_groupOf.find(directory);
    if (found != m_groupOf.end()) {
      group = m_batch[found->second].get();
    } else {
      m_batch.push_back(TakeGroup(m_name.data(), offset));
      group = m_batch.back().get();
      // The key views the string inside the heap-allocated Group, not m_name, which the next entry
      // overwrites. It stays valid when m_batch grows, because only the pointers move.
      m_groupOf.emplace(std::string_view(group->directory), m_batch.size() - 1);
    }
    m_last = group;
  }
  NameOwner(group->blob);
  group->blob.Add(m_name.data() + offset, m_name.size() - offset, m_entry);
  // The 8192nd entry empties the batch in mid-walk. A Directory met again afterwards gets a second
  // row, which is why Close can find several.
  if (++m_held >= kMostHeld) Flush();
}

void EntryTable::Flush() {
  for (std::unique_ptr<Group>& group : m_batch) {
    m_writer.Insert(group->directory, group->blob.bytes());
    m_spare.push_back(std::move(group));
  }
  m_batch.clear();
  m_groupOf.clear();
  // A stale pointer would let Hold add to a spare group, whose entries are dropped by Clear when
  // it is reused.
  m_last = nullptr;
  m_held = 0;
}

void EntryTable::Finish() {
  Flush();
  // Made after the last row, so that an import does not maintain the index on each insert.
  m_writer.CreateIndex();
}

// ------------------------------------------------------------------ update

void EntryTable::Sync(const FeedItem& item) {
  if (TakeEntry(item)) Gather();
}

void EntryTable::SyncFile(const FeedItem& item) {
  if (TakeFile(item)) Gather();
}

void EntryTable::Gather() {
  const std::size_t offset = EntryNameOffset(m_name);
  // The groups the walk has left: every one that does not lead to this
  // entry's Directory (a Directory ends in '\', so a prefix is an ancestor).
  while (!m_open.empty()) {
    const std::string& open = m_open.back()->directory;
    if (open.size() <= offset && m_name.compare(0, open.size(), open) == 0) break;
    Close(*m_open.back());
    m_spare.push_back(std::move(m_open.back()));
    m_open.pop_back();
  }
  // Whatever is left on top is a prefix of this Directory, so equal length means equal text; a
  // shorter one means the walk went deeper.
  if (m_open.empty() || m_open.back()->directory.size() != offset) {
    m_open.push_back(TakeGroup(m_name.data(), offset));
  }
  Group& group = *m_open.back();
  NameOwner(group.blob);
  group.blob.Add(m_name.data() + offset, m_name.size() - offset, m_entry);
}

void EntryTable::Close(Group& group) {
  if (!m_reader) {
    m_writer.CreateIndex();  // the lookups need it (a no-op when it is there)
    m_reader.reset(new EntriesReader(m_db));
  }
  if (!m_done.insert(group.directory).second) {
    // Met a second time (a name holding '\' makes a Directory of its own
    // beside the real one): its first part replaced the stored rows.
    m_writer.Insert(group.directory, group.blob.bytes());
    return;
  }
  std::vector<std::int64_t> rows;
  std::vector<std::string> stored;
  m_reader->ForEachRowOf(group.directory, [&](std::int64_t rowid, const unsigned char* blob,
                                              std::size_t size) {
    // Only noted here; the deletes wait until the reader is through with the rows.
    rows.push_back(rowid);
    stored.emplace_back(reinterpret_cast<const char*>(blob), size);
  });
  const std::string& now = group.blob.bytes();
  bool same = false;
  if (stored.size() == 1) {
    same = stored[0] == now;  // byte for byte what would be written
  } else if (stored.size() > 1) {
    // Rows written by several batches of an import: entry by entry.
    DecodeEntryBlob(group.directory, reinterpret_cast<const unsigned char*>(now.data()),
                    now.size(), &m_now);
    m_stored.clear();
    same = true;
    for (const std::string& row : stored) {
      // A non-empty return means the row could not be decoded; it then counts as changed and is
      // replaced.
      if (!DecodeEntryBlob(group.directory, reinterpret_cast<const unsigned char*>(row.data()),
                           row.size(), &m_storedRow)
               .empty()) {
        same = false;
        break;
      }
      m_stored.insert(m_stored.end(), m_storedRow.begin(), m_storedRow.end());
    }
    // Rows of 3 and 2 entries equal a group of 5 if their order agrees; they then stay two rows.
    same = same && SameEntries(m_stored, m_now);
  }
  if (same) return;
  for (const std::int64_t rowid : rows) m_writer.Delete(rowid);
  // Also reached with no stored rows, for a new Directory: nothing is deleted and the group is
  // inserted.
  m_writer.Insert(group.directory, now);
}

void EntryTable::FinishUpdate(const std::function<bool(const std::string&)>& keep) {
  // Must precede the scan: Close enters each Directory in m_done, and one missing there would have
  // its fresh rows deleted as unmet.
  while (!m_open.empty()) {
    Close(*m_open.back());
    m_open.pop_back();
  }
  // Close makes the index only when it runs, which it does not if the walk yielded no entry.
  m_writer.CreateIndex();
  std::vector<std::int64_t> unmet;
  {
    sqlite::Statement scan(m_db, "SELECT rowid, Directory FROM BlobloaderEntries");
    for (;;) {
      const int rc = scan.Step();
      sqlite::Check(rc, m_db.get(), "read BlobloaderEntries");
      if (rc != SQLITE_ROW) break;
      const std::string directory = scan.ColumnText(1);
      if (m_done.count(directory) == 0 && !keep(directory)) unmet.push_back(scan.ColumnInt64(0));
    }
  }
  // Deleted only after the scan's statement is gone, so the table does not change under a running
  // SELECT.
  for (const std::int64_t rowid : unmet) m_writer.Delete(rowid);
}

}  // namespace blobloader
