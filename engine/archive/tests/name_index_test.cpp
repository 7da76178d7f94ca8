// NameIndex: entries are found by hash after the table grew or was sized
// ahead, marks stay with their entries, and a size hint far beyond reason
// is capped instead of allocated.
#include "engine/archive/name_index.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace blobloader {
namespace {

struct Case {
  const char* label;
  std::size_t reserve;  // 0: grown by doubling only
};

TEST(NameIndexTest, FindsEveryEntryGrownOrReserved) {
  const Case cases[] = {
      {"grown", 0},
      {"reserved exactly", 5000},
      {"reserved too few", 100},
      {"hint far too high", std::numeric_limits<std::size_t>::max() / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NameIndex index;
    if (c.reserve > 0) index.Reserve(c.reserve);
    for (std::int64_t rowid = 1; rowid <= 5000; ++rowid) {
      index.Insert(NameIndex::HashOf("f" + std::to_string(rowid)), rowid, rowid % 2 == 0);
      if (rowid == 2500) index.Reserve(5000);  // sized again while in use
    }
    EXPECT_EQ(5000u, index.size());
    int found = 0;
    for (std::int64_t rowid = 1; rowid <= 5000; ++rowid) {
      found += index.Find(NameIndex::HashOf("f" + std::to_string(rowid)), rowid % 3 == 0,
                          [&](std::int64_t id, bool marked) {
                            return id == rowid && marked == (rowid % 2 == 0);
                          })
                   ? 1
                   : 0;
    }
    EXPECT_EQ(5000, found);
    EXPECT_FALSE(index.Find(NameIndex::HashOf("absent"), false,
                            [](std::int64_t, bool) { return true; }));
    // Unmarked: the odd rowids not marked by the lookups (multiples of 3).
    std::vector<std::int64_t> expected;
    for (std::int64_t rowid = 1; rowid <= 5000; ++rowid) {
      if (rowid % 2 != 0 && rowid % 3 != 0) expected.push_back(rowid);
    }
    EXPECT_EQ(expected, index.Unmarked());
  }
}

}  // namespace
}  // namespace blobloader
