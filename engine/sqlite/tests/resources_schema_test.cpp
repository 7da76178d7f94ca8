// ReadResourcesShape against databases built by hand: what each schema is
// taken for, and that only the import's own table is usable.
#include "engine/sqlite/resources_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/sqlite/sqlite_db.h"

namespace blobloader {
namespace {

using schema::ResourcesShape;

// One schema and the reading expected of it; each row of kCases becomes a test of its own.
struct ShapeCase {
  const char* name;
  // Null stands for the text of schema::CreateTableSql(); any other value may hold several
  // statements, as the View case does.
  const char* sql;
  ResourcesShape::Kind kind;
  // Compared as the whole text, and empty for the usable kind.
  const char* describe;
};

// OtherCase expects kTable although the table and its columns are spelled in another case, so
// names must match without regard to case.
const ShapeCase kCases[] = {
    {"ImportsOwnTable", nullptr, ResourcesShape::kTable, ""},
    {"OtherCase", "CREATE TABLE resources (resourcename TEXT, RESOURCESIZE TEXT, resourcedata BLOB)",
     ResourcesShape::kTable, ""},
    {"NoTable", "CREATE TABLE notes (x)", ResourcesShape::kMissing, "no table Resources"},
    {"View",
     "CREATE TABLE a (ResourceName, ResourceSize, ResourceData);"
     "CREATE VIEW Resources AS SELECT * FROM a",
     ResourcesShape::kView, "Resources is a view"},
    {"Virtual", "CREATE VIRTUAL TABLE Resources USING fts5(ResourceName, ResourceSize, ResourceData)",
     ResourcesShape::kVirtual, "Resources is a virtual table"},
    {"WithoutRowid",
     "CREATE TABLE Resources (ResourceName TEXT PRIMARY KEY, ResourceSize, ResourceData) "
     "WITHOUT ROWID",
     ResourcesShape::kWithoutRowid, "Resources is a WITHOUT ROWID table"},
    {"MissingColumn", "CREATE TABLE Resources (ResourceName, ResourceSize)",
     ResourcesShape::kMissingColumns, "table Resources has no column ResourceData"},
    {"GeneratedSize",
     "CREATE TABLE Resources (ResourceName, ResourceData, "
     "ResourceSize AS (length(ResourceData) || ' bytes'))",
     ResourcesShape::kGenerated, "table Resources has the generated column ResourceSize"},
};

class ResourcesShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ResourcesShapeTest, TellsWhatResourcesIs) {
  sqlite::Connection db;
  // An in-memory database belongs to its connection, so each case starts from an empty schema.
  db.Open(":memory:");
  // The pointer is tested first because a std::string must not be built from null.
  db.Exec(GetParam().sql ? std::string(GetParam().sql) : schema::CreateTableSql());
  const ResourcesShape shape = schema::ReadResourcesShape(db);
  EXPECT_EQ(shape.kind, GetParam().kind);
  // WithoutRowid, for example, has all three columns and must still be unusable.
  EXPECT_EQ(shape.usable(), GetParam().kind == ResourcesShape::kTable);
  EXPECT_EQ(shape.Describe(), GetParam().describe);
}

INSTANTIATE_TEST_SUITE_P(Schemas, ResourcesShapeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& param) {
                           // The name ends the test's own name, so it must be unique and hold only
                           // letters, digits and underscores.
                           return std::string(param.param.name);
                         });

TEST(ResourcesShape, TheCreateTableTextIsTheOneStoredFilesHold) {
  sqlite::Connection db;
  db.Open(":memory:");
  db.Exec(schema::CreateTableSql());
  // Declared after db, so it is finalized before the connection closes. The comparison with
  // 'Resources' is case-sensitive.
  sqlite::Statement sql(db, "SELECT sql FROM sqlite_master WHERE name = 'Resources'");
  ASSERT_EQ(sql.Step(), SQLITE_ROW);
  // SQLite keeps the text after the table's name as written, so even a changed space there fails
  // this test.
  EXPECT_EQ(sql.ColumnText(0),
            "CREATE TABLE Resources  ( ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB )");
}

TEST(ResourcesShape, NamesTheTriggersOnResources) {
  sqlite::Connection db;
  db.Open(":memory:");
  db.Exec(schema::CreateTableSql());
  // The first trigger names the table in lower case and must still be found; the second belongs to
  // log and must be left out.
  db.Exec("CREATE TABLE log (x);"
          "CREATE TRIGGER swallow BEFORE INSERT ON resources BEGIN SELECT RAISE(IGNORE); END;"
          "CREATE TRIGGER other AFTER INSERT ON log BEGIN SELECT 1; END;");
  const ResourcesShape shape = schema::ReadResourcesShape(db);
  // A trigger is reported without making the table unusable, even one that drops every insert.
  EXPECT_TRUE(shape.usable());
  EXPECT_EQ(shape.triggers, std::vector<std::string>{"swallow"});
}

}  // namespace
}  // namespace blobloader
