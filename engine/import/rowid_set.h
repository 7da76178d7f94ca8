// RowidSet: a set of SQLite rowids as a sparse bitmap, for marking the rows
// an update has met. One bit per rowid within blocks of 65,536 rowids that
// are allocated on first use: a million consecutive rowids take 128 KiB,
// scattered ones 8 KiB per block touched.
//
// Thread-safety: one thread at a time.
#ifndef BLOBLOADER_ENGINE_ROWID_SET_H_
#define BLOBLOADER_ENGINE_ROWID_SET_H_

#include <cstdint>
#include <map>
#include <vector>

namespace blobloader {

class RowidSet {
 public:
  RowidSet() = default;
  RowidSet(const RowidSet&) = delete;
  RowidSet& operator=(const RowidSet&) = delete;

  // Adds rowid. Returns true when it was not in the set before.
  bool Insert(std::int64_t rowid) {
    std::vector<std::uint64_t>& block = BlockFor(BlockOf(rowid));
    const std::uint64_t offset = OffsetOf(rowid);
    const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
    std::uint64_t& word = block[offset / 64];
    if ((word & bit) != 0) return false;
    word |= bit;
    ++m_size;
    return true;
  }

  // True when rowid is in the set.
  bool Contains(std::int64_t rowid) const {
    const std::uint64_t number = BlockOf(rowid);
    const std::vector<std::uint64_t>* block = nullptr;
    if (m_last != nullptr && m_lastNumber == number) {
      block = m_last;
    } else {
      const auto found = m_blocks.find(number);
      if (found == m_blocks.end()) return false;
      block = &found->second;
    }
    const std::uint64_t offset = OffsetOf(rowid);
    return ((*block)[offset / 64] >> (offset % 64) & 1) != 0;
  }

  // How many rowids the set holds.
  std::int64_t size() const { return m_size; }

 private:
  static constexpr std::uint64_t kBlockRowids = 65536;

  // Rowids may be negative: the block number is taken from the bits as
  // unsigned, which keeps every rowid in exactly one block.
  static std::uint64_t BlockOf(std::int64_t rowid) {
    return static_cast<std::uint64_t>(rowid) / kBlockRowids;
  }
  static std::uint64_t OffsetOf(std::int64_t rowid) {
    return static_cast<std::uint64_t>(rowid) % kBlockRowids;
  }

  // The block of that number, made on first use; remembered, as rowids come
  // mostly in order.
  std::vector<std::uint64_t>& BlockFor(std::uint64_t number) {
    if (m_last != nullptr && m_lastNumber == number) return *m_last;
    std::vector<std::uint64_t>& block = m_blocks[number];
    if (block.empty()) block.resize(kBlockRowids / 64);
    m_last = &block;  // map nodes do not move
    m_lastNumber = number;
    return block;
  }

  std::map<std::uint64_t, std::vector<std::uint64_t> > m_blocks;
  std::vector<std::uint64_t>* m_last = nullptr;
  std::uint64_t m_lastNumber = 0;
  std::int64_t m_size = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_ROWID_SET_H_
