// blobloader-cli cat end to end, the real binary as a child: the named rows'
// bytes on stdout in the order given (names with line breaks, bytes that are
// not UTF-8, a '\' from the import), names not found, rows without data, and
// a row larger than the pieces it is written in.
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();

// Names in the import's form, some of them hostile to a line-based reader.
void WriteSample(const std::string& path) {
  DbWriter db(path);
  db.CreateResources();
  db.AddFile("\\data\\a.txt", "hello");
  db.AddFile("\\data\\bin", std::string("\0\x89PNG\n", 6));
  db.AddFile("\\data\\line\nbreak", "nl");
  db.AddFile("\\data\\caf\xE9", "latin-1");
  db.AddFile("\\data\\empty", "");
  db.AddFile("\\data\\a.txt", "second row of the same name");
  db.AddFile("rel\\x", "relative");
  db.AddRow(SqlValue::Text("\\data\\null"), SqlValue::Null(), SqlValue::Null());
  db.AddRow(SqlValue::Text("\\data\\text"), SqlValue::Null(), SqlValue::Text("as text"));
}

struct CatCase {
  const char* name;
  std::vector<std::string> names;  // after DATABASE
  int status;
  std::string out;
  std::vector<std::string> errLines;  // after "blobloader-cli: cat: "
};

void PrintTo(const CatCase& c, std::ostream* os) { *os << c.name; }

const CatCase kCases[] = {
    {"InTheOrderGiven", {"/data/line\nbreak", "/data/a.txt", "/data/line\nbreak"}, 0,
     "nlhellonl", {}},
    {"WithoutTheLeadingSlash", {"data/a.txt", "data/caf\xE9"}, 0, "hellolatin-1", {}},
    {"RelativeNameWithASlashInFront", {"/rel/x", "rel/x"}, 0, "relativerelative", {}},
    {"BinaryAndEmptyRows", {"/data/bin", "/data/empty", "/data/text"}, 0,
     std::string("\0\x89PNG\n", 6) + "as text", {}},
    {"StoredSeparatorIsNotASlash", {"\\data\\a.txt"}, 3, "",
     {"Not found in the database: \\data\\a.txt"}},
    {"MissingAndNullAreNamedTheRestWritten", {"/nowhere", "/data/a.txt", "/data/null", "/data"},
     3, "hello",
     {"Not found in the database: /nowhere", "Skipped /data/null: ResourceData is NULL",
      "Not found in the database: /data"}},
};

class CliCatTest : public ::testing::TestWithParam<CatCase> {};

TEST_P(CliCatTest, WritesTheNamedRowsBytes) {
  const CatCase& c = GetParam();
  TempTree tree;
  WriteSample(tree.Path("db"));
  std::vector<std::string> args{kCli, "cat", tree.Path("db")};
  args.insert(args.end(), c.names.begin(), c.names.end());
  std::string out, err;
  EXPECT_EQ(RunToEnd(args, &out, &err), c.status) << err;
  EXPECT_EQ(out, c.out);
  std::string expectedErr;
  for (const std::string& line : c.errLines) expectedErr += "blobloader-cli: cat: " + line + "\n";
  EXPECT_EQ(err, expectedErr);
}

INSTANTIATE_TEST_SUITE_P(Names, CliCatTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CatCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(CliCatLargeTest, RowsLargerThanAPieceComeOutWhole) {
  TempTree tree;
  // Not a multiple of the 1 MiB pieces, so that the last piece is short.
  const std::string big = PatternBytes((3u << 20) + 12345, 7);
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("big", big);
    db.AddFile("small", "tail");
  }
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "cat", tree.Path("db"), "big", "small", "big"}, &out, &err), 0)
      << err;
  ASSERT_EQ(out.size(), 2 * big.size() + 4);
  EXPECT_TRUE(out == big + "tail" + big);
}

TEST(CliCatLargeTest, AFailingStdoutIsAnError) {
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("x", "data");
  }
  // /dev/full refuses every write with ENOSPC.
  std::string out, err;
  EXPECT_EQ(RunToEnd({"/bin/sh", "-c", "exec \"$0\" cat \"$1\" x > /dev/full", kCli,
                      tree.Path("db")},
                     &out, &err),
            1);
  EXPECT_TRUE(Contains(err, "cat: writing to stdout failed")) << err;
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
