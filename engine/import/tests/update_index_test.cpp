// The index on the names that update in place keeps current, and that an
// exact lookup uses.
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/import/blobload.h"
#include "engine/import/run_options.h"
#include "testing/as_nobody.h"
#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"
#include "engine/import/tests/update_fixture.h"

namespace blobloader {
namespace {

using testing::ImportWith;
using testing::UpdateTest;
using testing::UpdateWith;
using testing::kFixtureFiles;

// The "detail" texts of EXPLAIN QUERY PLAN sql, joined with "; ".
std::string QueryPlan(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string plan;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(stmt, 3);
        if (!plan.empty()) plan += "; ";
        plan += detail != nullptr ? reinterpret_cast<const char*>(detail) : "";
      }
    }
    sqlite3_finalize(stmt);
  }
  if (plan.empty()) plan = std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_close(db);
  return plan;
}

// --index: one index on the names after the last batch, which an exact
// lookup uses; without it the lookup scans. An update keeps it current.
TEST_F(UpdateTest, IndexOnTheNamesIsUsedForExactLookups) {
  const std::string lookup = "SELECT ResourceData FROM Resources WHERE ResourceName = ?";
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(false)).result);
  EXPECT_EQ("SCAN Resources", QueryPlan(m_database, lookup));

  RunOptions indexed;
  indexed.index = true;
  ASSERT_EQ(kFixtureFiles, Run(indexed).result);
  EXPECT_EQ("SEARCH Resources USING INDEX ResourcesByName (ResourceName=?)",
            QueryPlan(m_database, lookup));
  {
    testing::DbReader db(m_database);
    EXPECT_EQ("CREATE INDEX ResourcesByName ON Resources (ResourceName)",
              db.Text("SELECT sql FROM sqlite_master WHERE type = 'index'"));
  }

  // An update without --index keeps the index and its entries right; one
  // with --index adds it to a database without it.
  m_tree.WriteFile("src/new.txt", "new");
  m_tree.Remove("src/a.txt");
  Run(UpdateWith(false));
  {
    testing::DbReader db(m_database);
    EXPECT_EQ("ok", db.Integrity());
    EXPECT_EQ("new", db.Text("SELECT ResourceData FROM Resources INDEXED BY ResourcesByName "
                             "WHERE ResourceName = '" +
                             testing::StoredName(m_source) + "\\new.txt'"));
  }
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  EXPECT_EQ("SCAN Resources", QueryPlan(m_database, lookup));
  RunOptions update = UpdateWith(false);
  update.index = true;
  Run(update);
  EXPECT_EQ("SEARCH Resources USING INDEX ResourcesByName (ResourceName=?)",
            QueryPlan(m_database, lookup));
}

}  // namespace
}  // namespace blobloader
