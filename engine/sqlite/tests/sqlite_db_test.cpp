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

// BuildIndex sorts through temporary files and leaves the connection as it
// was: the index complete, the transaction open, temp_store as set before,
// also when the statement fails.
TEST(SqliteDbTest, BuildIndexKeepsTheTransactionAndTheTempStore) {
  testing::TempTree tree;
  const std::string path = tree.Path("t.sqlite3");
  {
    sqlite::Connection db;
    db.Open(path);
    db.Exec("PRAGMA temp_store = MEMORY");
    db.Exec("CREATE TABLE t ( n TEXT )");
    db.Exec("BEGIN");
    db.Exec(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20000) "
        "INSERT INTO t SELECT printf('%08d-%s', (i * 7919) % 20000, hex(randomblob(40))) FROM c");
    db.BuildIndex("CREATE INDEX tn ON t (n)");
    EXPECT_EQ(0, sqlite3_get_autocommit(db.get()));
    EXPECT_THROW(db.BuildIndex("CREATE INDEX tn ON t (n)"), sqlite::Error);  // exists already
    EXPECT_EQ(0, sqlite3_get_autocommit(db.get()));
    db.Exec("COMMIT");
    sqlite::Statement store(db, "PRAGMA temp_store");
    ASSERT_EQ(SQLITE_ROW, store.Step());
    EXPECT_EQ(2, store.ColumnInt64(0));
  }
  testing::DbReader reader(path);
  EXPECT_EQ("ok", reader.Text("PRAGMA integrity_check"));
  EXPECT_EQ(1, reader.Integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'tn' AND tbl_name = 't'"));
  EXPECT_EQ(20000, reader.Integer("SELECT count(*) FROM t INDEXED BY tn WHERE n > ''"));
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
