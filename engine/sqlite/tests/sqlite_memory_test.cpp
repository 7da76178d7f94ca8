// The caching allocator SQLite runs on: block sizes at the edges of its size
// classes, contents kept across reallocation, blocks freed on another thread
// than the one that allocated them (and the caches of ended threads given
// back: the sanitizer builds see a leak or a race), and an import through
// it, judged by what SQLite stored.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sqlite/sqlite_memory.h"
#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace {

// Installed while the program starts, before anything initialises SQLite.
const bool kInstalled = sqlite::UseCachingAllocator();

// Byte i of a block filled with Fill(seed).
char PatternByte(int seed, std::size_t i) {
  return static_cast<char>((seed * 131 + static_cast<int>(i % 251)) & 0xff);
}

void Fill(void* block, std::size_t size, int seed) {
  char* bytes = static_cast<char*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(seed, i);
}

// The first mismatching offset, or size when all size bytes match.
std::size_t FirstDifference(const void* block, std::size_t size, int seed) {
  const char* bytes = static_cast<const char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != PatternByte(seed, i)) return i;
  }
  return size;
}

TEST(CachingAllocator, IsInstalledBeforeSQLiteStarts) {
  EXPECT_TRUE(kInstalled);
  // SQLite asks the allocator for the size of what it got.
  void* block = sqlite3_malloc(1000);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(sqlite3_msize(block), 1000u);
  EXPECT_EQ(sqlite3_msize(block), static_cast<sqlite3_uint64>(sqlite::Size(block)));
  sqlite3_free(block);
}

TEST(CachingAllocator, KeepsTheBytesAcrossSizesAndReallocation) {
  // Sizes at the edges of the classes (16 bytes of each block are its
  // header), the largest cached class and beyond it.
  const int sizes[] = {1, 47, 48, 49, 112, 113, 4080, 4081, 8176, 65520, 65521, 200000};
  int seed = 0;
  for (const int size : sizes) {
    for (const int target : {1, size / 2 + 1, size, size + 1, 2 * size + 7, 70000, 300000}) {
      SCOPED_TRACE(std::to_string(size) + " -> " + std::to_string(target));
      ++seed;
      void* block = sqlite::Allocate(size);
      ASSERT_NE(block, nullptr);
      ASSERT_GE(sqlite::Size(block), size);
      Fill(block, static_cast<std::size_t>(size), seed);
      void* moved = sqlite::Reallocate(block, target);
      ASSERT_NE(moved, nullptr);
      ASSERT_GE(sqlite::Size(moved), target);
      const std::size_t kept = static_cast<std::size_t>(std::min(size, target));
      EXPECT_EQ(FirstDifference(moved, kept, seed), kept);
      // The whole usable size may be written.
      Fill(moved, static_cast<std::size_t>(sqlite::Size(moved)), seed);
      sqlite::Free(moved);
    }
  }
  sqlite::Free(nullptr);
}

TEST(CachingAllocator, ReusedBlocksHoldNothingOfOtherBlocks) {
  // Blocks freed and taken again from the cache are distinct while alive.
  std::vector<void*> blocks;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      const int size = 100 + i * 40;
      void* block = sqlite::Allocate(size);
      ASSERT_NE(block, nullptr);
      Fill(block, static_cast<std::size_t>(size), i);
      blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::size_t size = 100 + i * 40;
      ASSERT_EQ(FirstDifference(blocks[i], size, static_cast<int>(i)), size) << i;
      sqlite::Free(blocks[i]);
    }
    blocks.clear();
  }
}

TEST(CachingAllocator, BlocksMoveBetweenThreadsAndEndedThreadsGiveThemBack) {
  std::vector<void*> blocks;
  std::thread allocating([&] {
    for (int i = 0; i < 2000; ++i) {
      void* block = sqlite::Allocate(24 + (i % 64) * 256);
      Fill(block, 24, i);
      blocks.push_back(block);
    }
  });
  allocating.join();
  std::thread freeing([&] {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(FirstDifference(blocks[i], 24, static_cast<int>(i)), 24u);
      sqlite::Free(blocks[i]);
    }
    // Taken again from this thread's cache, then freed into it for good.
    void* again = sqlite::Allocate(8000);
    Fill(again, 8000, 7);
    sqlite::Free(again);
  });
  freeing.join();
}

TEST(CachingAllocator, AnImportStoresEveryByte) {
  testing::TempTree tree;
  std::vector<std::string> contents;
  for (int i = 0; i < 300; ++i) {
    // Sizes that fill the record classes from a few bytes to 64 KiB and beyond.
    std::string bytes(static_cast<std::size_t>((i * 977) % 90000), '\0');
    Fill(&bytes[0], bytes.size(), i);
    tree.WriteFile("d" + std::to_string(i % 7) + "/f" + std::to_string(i), bytes);
    contents.push_back(bytes);
  }
  testing::TempTree out;
  const std::string database = out.Path("files.db");
  const testing::ImportOutcome outcome = testing::RunImport(tree.Root(), database);
  ASSERT_EQ(outcome.report.filesStored, 300) << testing::Describe(outcome.events);

  testing::DbReader reader(database);
  ASSERT_TRUE(reader.isOpen()) << reader.error();
  std::vector<std::string> stored(300);
  for (const testing::StoredRow& row : reader.Rows()) {
    const std::size_t slash = row.name.rfind("\\f");
    ASSERT_NE(slash, std::string::npos) << row.name;
    const std::size_t index = std::stoul(row.name.substr(slash + 2));
    ASSERT_LT(index, contents.size()) << row.name;
    EXPECT_EQ(row.dataType, "blob") << row.name;
    EXPECT_EQ(row.sizeText, std::to_string(contents[index].size()) + " bytes") << row.name;
    stored[index] = row.data;
  }
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_TRUE(stored[i] == contents[i]) << "file f" << i;
  }
  EXPECT_EQ(reader.Integrity(), "ok");
}

}  // namespace
}  // namespace blobloader
