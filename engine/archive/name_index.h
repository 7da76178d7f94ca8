// NameIndex: rowids found by a 64-bit hash of a name, in 16 bytes per slot
// (at most half the slots in use) and one mark byte per slot, so that a
// million rows take about 40 MiB instead of holding their names. Several
// entries may share a hash (the same name, or a rare collision): the caller
// confirms a candidate by the row's real name.
//
// Thread-safety: one thread at a time.
#ifndef BLOBLOADER_ENGINE_NAME_INDEX_H_
#define BLOBLOADER_ENGINE_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blobloader {

class NameIndex {
 public:
  // The hash of name's bytes (never 0).
  static std::uint64_t HashOf(const std::string& name);

  // Makes room for entries entries in all without growing again: a table
  // that grows by doubling holds the old and the new slots at once, one and
  // a half times its final size. Takes at most kReserveCap of them into
  // account (entries is a hint that may be far too high).
  static constexpr std::size_t kReserveCap = std::size_t{1} << 20;
  void Reserve(std::size_t entries);

  // Adds an entry, marked or not.
  void Insert(std::uint64_t hash, std::int64_t rowid, bool marked = false);

  // Calls visit(rowid, marked) for each entry with hash (in no particular
  // order) until it returns true; then, when mark is set, marks that entry.
  // Returns whether a call returned true.
  template <typename Visit>
  bool Find(std::uint64_t hash, bool mark, Visit visit) {
    if (m_slots.empty()) return false;
    for (std::size_t i = Home(hash);; i = (i + 1) & m_mask) {
      const Slot& slot = m_slots[i];
      if (slot.hash == 0) return false;
      if (slot.hash == hash && visit(slot.rowid, m_marks[i] != 0)) {
        if (mark) m_marks[i] = 1;
        return true;
      }
    }
  }

  // The rowids of the entries never marked, in ascending order.
  std::vector<std::int64_t> Unmarked() const;

  std::size_t size() const { return m_used; }

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty
    std::int64_t rowid = 0;
  };
  std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & m_mask; }
  void Grow();
  void Rehash(std::size_t capacity);

  std::vector<Slot> m_slots;
  std::vector<unsigned char> m_marks;
  std::size_t m_mask = 0;
  std::size_t m_used = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_NAME_INDEX_H_
