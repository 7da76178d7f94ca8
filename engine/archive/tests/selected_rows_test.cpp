// The rows list and extract go through: with the index ResourcesByName and
// literal patterns they come from the index (the rows of a name and of the
// names below it, and those without a name), else from a scan; either way
// list hands out the same entries. Judged by the entries, by which way was
// taken, and by the bytes the process read.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/archive/archive_db.h"
#include "engine/archive/listing.h"
#include "engine/archive/read_control.h"
#include "engine/archive/selected_rows.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace {

using testing::BytesReadByThisProcess;
using testing::TempTree;

void Exec(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(SQLITE_OK, rc) << sql;
}

// The shown names ListRows hands out for patterns, and whether the index
// gave the rows.
std::vector<std::string> Listed(const std::string& database,
                                const std::vector<std::string>& patterns, bool* usedIndex) {
  ArchiveDb db(database);
  *usedIndex = SelectedRows(db, patterns, -1).UsesIndex();
  std::vector<std::string> names;
  ListCallbacks callbacks;
  callbacks.onEntry = [&](const ListEntry& entry) { names.push_back(entry.name); };
  callbacks.onMessage = [](const std::string&) {};
  CancelToken cancel;
  ListRows(db, patterns, callbacks, nullptr, cancel);
  return names;
}

class SelectedRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2,000 files of 4 KiB, each row within its page: a scan reads the
    // whole table, about 9 MB.
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 500; ++f) {
        m_tree.WriteFile("src/d" + std::to_string(d) + "/f" + std::to_string(f),
                         testing::PatternBytes(4 << 10, static_cast<std::uint64_t>(d * 500 + f)));
      }
    }
    m_tree.WriteFile("src/d1x", "a file whose name starts like a directory's");
    m_source = m_tree.Path("src");
    m_plain = m_tree.Path("plain.sqlite3");
    m_indexed = m_tree.Path("indexed.sqlite3");
    ASSERT_EQ(2001, testing::RunImport(m_source, m_plain).result);
    // The index as an import with --index makes it (its tests pin this text).
    ASSERT_EQ(2001, testing::RunImport(m_source, m_indexed).result);
    Exec(m_indexed, "CREATE INDEX ResourcesByName ON Resources (ResourceName)");
  }

  TempTree m_tree;
  std::string m_source;
  std::string m_plain;
  std::string m_indexed;
};

TEST_F(SelectedRowsTest, LiteralNamesGoThroughTheIndexWithTheScansEntries) {
  const std::string file = m_source + "/d2/f7";
  const std::string dir = m_source + "/d1";
  const std::vector<std::vector<std::string> > cases = {
      {file}, {dir}, {dir + "/"}, {file, dir, m_source + "/missing"}, {m_source}};
  for (const std::vector<std::string>& patterns : cases) {
    SCOPED_TRACE(patterns.front() + " and " + std::to_string(patterns.size() - 1) + " more");
    bool scanned = true;
    bool indexed = false;
    const std::vector<std::string> byScan = Listed(m_plain, patterns, &scanned);
    const std::vector<std::string> byIndex = Listed(m_indexed, patterns, &indexed);
    EXPECT_FALSE(scanned) << "no index: a scan";
    EXPECT_TRUE(indexed);
    EXPECT_EQ(byScan, byIndex);
    EXPECT_FALSE(byIndex.empty());
  }
  bool indexed = false;
  EXPECT_EQ(std::vector<std::string>{file}, Listed(m_indexed, {file}, &indexed));
  EXPECT_EQ(500u, Listed(m_indexed, {dir}, &indexed).size()) << "d1 is not d1x";
  // The index's name and column compare as SQLite compares them.
  Exec(m_plain, "CREATE INDEX resourcesbyname ON resources (resourcename)");
  EXPECT_EQ(std::vector<std::string>{file}, Listed(m_plain, {file}, &indexed));
  EXPECT_TRUE(indexed);
}

TEST_F(SelectedRowsTest, GlobsNoPatternsAndSlashedNamesAreScanned) {
  bool indexed = true;
  EXPECT_EQ(2001u, Listed(m_indexed, {}, &indexed).size());
  EXPECT_FALSE(indexed);
  EXPECT_EQ(500u, Listed(m_indexed, {m_source + "/d3/*"}, &indexed).size());
  EXPECT_FALSE(indexed);
  // Without its leading "/" a name also matches names that lead with other
  // separators or ".." components, which no lookup of one name finds.
  EXPECT_EQ(500u, Listed(m_indexed, {m_source.substr(1) + "/d3"}, &indexed).size());
  EXPECT_FALSE(indexed);
  // A row of another tool's whose name holds a "/": its shown name maps back
  // to no single stored name, so only a scan finds it.
  Exec(m_indexed, "INSERT INTO Resources VALUES ('" + m_source + "/d2/f7', '1 bytes', x'00')");
  EXPECT_EQ(2u, Listed(m_indexed, {m_source + "/d2/f7"}, &indexed).size());
  EXPECT_FALSE(indexed);
}

// The lookup reads the index and the selected rows, not the table.
TEST_F(SelectedRowsTest, AnExactNameReadsLittleOfTheFile) {
  const std::string file = m_source + "/d0/f3";
  bool indexed = false;
  const std::int64_t before = BytesReadByThisProcess();
  EXPECT_EQ(std::vector<std::string>{file}, Listed(m_indexed, {file}, &indexed));
  const std::int64_t withIndex = BytesReadByThisProcess() - before;
  EXPECT_EQ(std::vector<std::string>{file}, Listed(m_plain, {file}, &indexed));
  const std::int64_t withScan = BytesReadByThisProcess() - before - withIndex;
  EXPECT_LT(withIndex, 1 << 20) << "bytes read through the index";
  EXPECT_GT(withScan, 6 << 20) << "bytes read by the scan";
}

}  // namespace
}  // namespace blobloader
