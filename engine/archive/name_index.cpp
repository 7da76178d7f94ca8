/*
 * An open-addressing hash table with linear probing, kept in two parallel arrays of slots and
 * marks. The capacity is a power of two, so that m_mask can wrap an index, and at least half the
 * slots stay empty, which ends every probe. Entries are never removed, so a probe may stop at the
 * first empty slot.
 */
#include "engine/archive/name_index.h"

#include <algorithm>

namespace blobloader {

std::uint64_t NameIndex::HashOf(const std::string& name) {
  // FNV-1a, then a final mix so that the low bits (the home slot) depend on
  // every byte.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  // A hash of 0 would read as an empty slot, so it becomes 1.
  return h != 0 ? h : 1;
}

void NameIndex::Insert(std::uint64_t hash, std::int64_t rowid, bool marked) {
  // Checked before probing, which also gives an empty table its first slots. With 1024 slots the
  // 512th entry still fits; the 513th doubles them.
  if ((m_used + 1) * 2 > m_slots.size()) Grow();
  std::size_t i = Home(hash);
  while (m_slots[i].hash != 0) i = (i + 1) & m_mask;
  m_slots[i].hash = hash;
  m_slots[i].rowid = rowid;
  m_marks[i] = marked ? 1 : 0;
  ++m_used;
}

void NameIndex::Reserve(std::size_t entries) {
  // The cap also keeps the doubling below from overflowing. For example, 3000 entries need 6000
  // slots and get 8192.
  entries = std::min(entries, kReserveCap);
  std::size_t capacity = m_slots.empty() ? 1024 : m_slots.size();
  while (capacity < entries * 2) capacity *= 2;
  if (capacity > m_slots.size()) Rehash(capacity);
}

void NameIndex::Grow() { Rehash(m_slots.empty() ? 1024 : m_slots.size() * 2); }

// capacity must be a power of two above the number of entries. Home depends on the mask, so every
// entry is placed anew, its mark moving with it.
void NameIndex::Rehash(std::size_t capacity) {
  std::vector<Slot> old;
  old.swap(m_slots);
  std::vector<unsigned char> oldMarks;
  oldMarks.swap(m_marks);
  m_slots.assign(capacity, Slot());
  m_marks.assign(capacity, 0);
  m_mask = capacity - 1;
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (old[k].hash == 0) continue;
    std::size_t i = Home(old[k].hash);
    while (m_slots[i].hash != 0) i = (i + 1) & m_mask;
    m_slots[i] = old[k];
    m_marks[i] = oldMarks[k];
  }
}

std::vector<std::int64_t> NameIndex::Unmarked() const {
  std::vector<std::int64_t> rowids;
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i].hash != 0 && m_marks[i] == 0) rowids.push_back(m_slots[i].rowid);
  }
  std::sort(rowids.begin(), rowids.end());
  return rowids;
}

}  // namespace blobloader
