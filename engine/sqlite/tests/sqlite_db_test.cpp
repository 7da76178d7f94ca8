// The SQLite owners where the run relies on a detail: a zero-length value is
// a BLOB even without a buffer, and failures carry the step and SQLite's text.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/sqlite/sqlite_db.h"
#include "testing/db_reader.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace {

TEST(SqliteDbTest, EmptyValuesAreZeroLengthBlobsNotNull) {
  testing::TempTree tree;
  const std::string path = tree.Path("t.sqlite3");
  {
    sqlite::Connection db;
    db.Open(path);
    db.Exec("CREATE TABLE t ( a, b )");
    sqlite::Statement insert(db, "INSERT INTO t VALUES ( ?, ? )");
    for (const void* data : {static_cast<const void*>(nullptr), static_cast<const void*>("x")}) {
      ASSERT_EQ(SQLITE_OK, insert.BindBlob(1, data, 0));
      ASSERT_EQ(SQLITE_OK, insert.BindText(2, nullptr, 0));
      ASSERT_EQ(SQLITE_DONE, insert.Step());
      insert.Reset();
    }
  }
  testing::DbReader reader(path);
  EXPECT_EQ(2, reader.Integer("SELECT count(*) FROM t WHERE typeof(a) = 'blob' AND length(a) = 0 "
                              "AND typeof(b) = 'text'"));
}

TEST(SqliteDbTest, FailuresNameTheStepAndSqlitesMessage) {
  testing::TempTree tree;
  sqlite::Connection db;
  db.Open(tree.Path("t.sqlite3"));
  try {
    db.Exec("CREATE TABLE");
    FAIL() << "no error";
  } catch (const sqlite::Error& error) {
    EXPECT_EQ(std::string("CREATE TABLE"), error.what());
    EXPECT_EQ(SQLITE_ERROR, error.code());
    EXPECT_EQ("incomplete input", error.sqliteMessage());
  }
  sqlite::Connection none;
  EXPECT_THROW(none.Open(tree.Path("missing/t.sqlite3")), sqlite::Error);
  EXPECT_EQ(SQLITE_OK, db.Close());
  EXPECT_FALSE(db.isOpen());
}

}  // namespace
}  // namespace blobloader
