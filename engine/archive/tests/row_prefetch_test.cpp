// RowPrefetch, read ahead and inline: every row in rowid order across many
// batches, with the data up to the limit only, the name's hash and the
// size-text verdict; the rows before a damaged page come before its error;
// stopping early joins the reading thread while it waits for room.
#include "engine/archive/row_prefetch.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine/archive/name_index.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace testing {
namespace {

constexpr std::int64_t kLimit = 3000;
constexpr int kRows = 2000;  // several batches of kBatchRows

std::string NameOf(int i) { return "\\d\\f" + std::to_string(i); }
// Sizes on both sides of kLimit, bytes that tell the rows apart.
std::string DataOf(int i) {
  return std::string(static_cast<std::size_t>((i * 37) % 6000), static_cast<char>('a' + i % 26));
}

void WriteRows(const std::string& path) {
  DbWriter db(path);
  db.CreateResources();
  db.Exec("BEGIN");
  for (int i = 1; i <= kRows; ++i) {
    if (i % 100 == 0) {  // a wrong size text
      db.AddRow(SqlValue::Text(NameOf(i)), SqlValue::Text("7 bytes"), SqlValue::Blob(DataOf(i)));
    } else {
      db.AddFile(NameOf(i), DataOf(i));
    }
  }
  db.Exec("COMMIT");
}

// Read ahead on a thread, or stepped on the calling thread: the same rows.
class RowPrefetchTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, RowPrefetchTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return std::string(mode.param ? "Ahead" : "Inline");
                         });

TEST_P(RowPrefetchTest, EveryRowInOrderWithDataUpToTheLimit) {
  TempTree tree;
  const std::string path = tree.Path("rows.db");
  WriteRows(path);
  ArchiveDb db(path);
  ReadSnapshot snapshot(db);
  RowPrefetch rows(db, kLimit, GetParam());
  PrefetchedRow row;
  for (int i = 1; i <= kRows; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.Next(&row));
    const std::string data = DataOf(i);
    EXPECT_EQ(i, row.row.rowid);
    EXPECT_EQ(NameOf(i), row.row.name);
    EXPECT_EQ(NameIndex::HashOf(NameOf(i)), row.nameHash);
    EXPECT_EQ(static_cast<std::int64_t>(data.size()), row.row.length);
    EXPECT_EQ(i % 100 != 0, row.sizeTextOk);
    const bool small = static_cast<std::int64_t>(data.size()) <= kLimit;
    ASSERT_EQ(small, row.row.hasData);
    if (small) {
      EXPECT_EQ(data, std::string(row.row.dataBytes, data.size()));
    } else {
      EXPECT_EQ(nullptr, row.row.dataBytes);
    }
  }
  EXPECT_FALSE(rows.Next(&row));
  EXPECT_FALSE(rows.Next(&row));
}

TEST_P(RowPrefetchTest, RowsBeforeADamagedPageComeBeforeItsError) {
  TempTree tree;
  const std::string path = tree.Path("rows.db");
  WriteRows(path);
  DamagePage(path, 4096, 40);  // a leaf of Resources, well past the first
  ArchiveDb db(path);
  ReadSnapshot snapshot(db);
  RowPrefetch rows(db, kLimit, GetParam());
  PrefetchedRow row;
  std::int64_t last = 0;
  try {
    while (rows.Next(&row)) {
      ASSERT_EQ(last + 1, row.row.rowid);
      last = row.row.rowid;
    }
    FAIL() << "no error after row " << last;
  } catch (const ReadError& error) {
    EXPECT_EQ(ReadError::kUnusable, error.kind()) << error.what();
  }
  EXPECT_GT(last, 0);
  EXPECT_LT(last, kRows);
}

TEST(RowPrefetchAheadTest, StoppingEarlyJoinsTheReadingThread) {
  TempTree tree;
  const std::string path = tree.Path("rows.db");
  WriteRows(path);
  ArchiveDb db(path);
  ReadSnapshot snapshot(db);
  for (int taken : {0, 1, 300}) {
    RowPrefetch rows(db, kLimit);
    PrefetchedRow row;
    for (int i = 0; i < taken; ++i) ASSERT_TRUE(rows.Next(&row));
  }  // the destructor returns although rows are still waiting
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
