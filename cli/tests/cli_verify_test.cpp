// blobloader-cli verify end to end: one fixture tree imported by the real
// binary, then one change to the tree or to the database per case, and the
// line and exit status verify must give for it (0 identical, 1 differences,
// 2 could not compare).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {
namespace {

// Above the size that is compared whole: compared in pieces.
constexpr std::size_t kLargeSize = (5u << 20) + 17;
// Read whole ahead from the tree, but above the rows whose data comes with
// the scan: compared in pieces, one after the other through one BLOB handle.
constexpr std::size_t kMediumSize = (100u << 10) + 3;

// src and db are full paths inside tree, set by the test body before a mutation runs. A mutation
// names files relative to tree but opens the database by its full path.
struct Fixture {
  TempTree tree;
  std::string src;
  std::string db;
};

struct MutationCase {
  const char* name;
  std::function<void(Fixture&)> mutate;  // null: no change
  int status;
  std::string line;  // a line that stdout must have, with SRC for the source path
  // Run verify as nobody when the tests run as root, because root can read a file whatever its
  // mode and the case would then find nothing unreadable.
  bool asNobody = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const MutationCase& c, std::ostream* os) { *os << c.name; }

// Changes one byte of the file rel of tree at offset.
void FlipByte(TempTree& tree, const std::string& rel, std::size_t offset) {
  std::string bytes = ReadWholeFile(tree.Path(rel));
  ASSERT_LT(offset, bytes.size()) << rel;
  // Flipping one bit with XOR gives a different byte whatever was there before, and the size stays
  // the same, so only a comparison of contents can notice.
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x40);
  tree.WriteFile(rel, bytes);
}

const MutationCase kMutations[] = {
    {"Unchanged", nullptr, 0, "6 files, 6 rows: identical"},
    {"ContentsDifferSameSize", [](Fixture& f) { f.tree.WriteFile("src/a.txt", "HELLO"); }, 1,
     "differs SRC/a.txt"},
    {"LargeFileDiffersInItsLastByte",
     [](Fixture& f) { FlipByte(f.tree, "src/sub/large.bin", kLargeSize - 1); }, 1,
     "differs SRC/sub/large.bin"},
    {"MediumFileDiffersInItsLastByte",
     [](Fixture& f) { FlipByte(f.tree, "src/m2.bin", kMediumSize - 1); }, 1,
     "differs SRC/m2.bin"},
    {"SizeDiffers", [](Fixture& f) { f.tree.WriteFile("src/sub/empty", "now not"); }, 1,
     "differs SRC/sub/empty"},
    {"FileWithoutRow", [](Fixture& f) { f.tree.WriteFile("src/sub/new", "new"); }, 1,
     "missing SRC/sub/new"},
    {"RowWithoutFile", [](Fixture& f) { f.tree.Remove("src/b.bin"); }, 1, "extra SRC/b.bin"},
    {"BadSizeText",
     [](Fixture& f) {
       DbWriter(f.db).Exec("UPDATE Resources SET ResourceSize = '6 bytes' "
                           "WHERE ResourceName LIKE '%a.txt'");
     },
     1, "bad size text SRC/a.txt"},
    {"DuplicateRow",
     [](Fixture& f) {
       DbWriter(f.db).Exec("INSERT INTO Resources SELECT * FROM Resources "
                           "WHERE ResourceName LIKE '%b.bin'");
     },
     1, "duplicate SRC/b.bin"},
    // Rows that no file can meet are differences too, each named: verify
    // accounts for every row.
    {"RowWithoutName",
     [](Fixture& f) { DbWriter(f.db).Exec("INSERT INTO Resources VALUES (NULL, '1 bytes', x'21')"); },
     1, "extra row 7: ResourceName is NULL"},
    {"RowWithAnEmptyName",
     [](Fixture& f) { DbWriter(f.db).Exec("INSERT INTO Resources VALUES ('', '0 bytes', x'')"); },
     1, "extra row 7: ResourceName is empty"},
    {"NameWithANulByte",
     [](Fixture& f) {
       DbWriter(f.db).Exec("INSERT INTO Resources SELECT ResourceName || char(0) || 'junk', "
                           "ResourceSize, ResourceData FROM Resources WHERE ResourceName LIKE '%a.txt'");
     },
     1, "extra SRC/a.txt\\x00junk"},
    {"NumberAsName",
     [](Fixture& f) { DbWriter(f.db).Exec("INSERT INTO Resources VALUES (5, '1 bytes', x'21')"); },
     1, "extra 5"},
    {"LinkToTheDatabaseIsPassedOver", [](Fixture& f) { f.tree.Symlink(f.db, "src/db-link"); },
     0, "Skipped SRC/db-link: it is the database being written"},
    {"UnreadableFile", [](Fixture& f) { f.tree.Chmod("src/a.txt", 0); }, 2,
     "Skipped SRC/a.txt: Permission denied", true},
};

class CliVerifyTest : public ::testing::TestWithParam<MutationCase> {};

TEST_P(CliVerifyTest, EachKindOfDifferenceIsNamed) {
  const MutationCase& c = GetParam();
  std::vector<std::string> prefix{CliPath()};
  if (c.asNobody && geteuid() == 0) {
    std::string why;
    if (!CanRunAsNobody(&why)) GTEST_SKIP() << "cannot run as nobody: " << why;
    prefix = NobodyPrefix();
    prefix.push_back(CliPathForNobody());
  }
  Fixture f;
  f.src = f.tree.Path("src");
  f.db = f.tree.Path("db.sqlite3");
  f.tree.WriteFile("src/a.txt", "hello");
  f.tree.WriteFile("src/b.bin", PatternBytes(3000, 2));
  f.tree.WriteFile("src/m1.bin", PatternBytes(kMediumSize, 4));
  f.tree.WriteFile("src/m2.bin", PatternBytes(kMediumSize, 5));
  f.tree.WriteFile("src/sub/empty", "");
  f.tree.WriteFile("src/sub/large.bin", PatternBytes(kLargeSize, 3));
  std::string out, err;
  ASSERT_EQ(RunToEnd({CliPath(), "--quiet", f.src, f.db}, &out, &err), 0) << err;
  if (c.mutate) c.mutate(f);
  ASSERT_EQ(chmod(f.tree.Root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(f.db.c_str(), 0644), 0);

  std::vector<std::string> args = prefix;
  args.push_back("verify");
  args.push_back(f.src);
  args.push_back(f.db);
  EXPECT_EQ(RunToEnd(args, &out, &err), c.status) << out << err;
  std::string line = c.line;
  const std::size_t at = line.find("SRC");
  if (at != std::string::npos) line.replace(at, 3, f.src);
  EXPECT_EQ(CountLinesStartingWith(out, line), 1) << out;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Contains(lines.back(), " files, ") && Contains(lines.back(), " rows: "))
      << "the summary line ends the output: " << out;
  EXPECT_EQ(lines.size(), c.status == 0 && c.mutate == nullptr ? 1u : 2u) << out;
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Mutations, CliVerifyTest, ::testing::ValuesIn(kMutations),
                         [](const ::testing::TestParamInfo<MutationCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must be unique, so a new case needs such a name.
                           return std::string(param.param.name);
                         });

// A source path that does not exist gives status 2 and is named on stderr, not stdout; with -q an
// identical tree gives status 0 and no output at all.
TEST(CliVerifyCommandTest, MissingSourceCannotBeCompared) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  std::string out, err;
  ASSERT_EQ(RunToEnd({CliPath(), "--quiet", tree.Path("src"), tree.Path("db")}, &out, &err), 0);
  EXPECT_EQ(RunToEnd({CliPath(), "verify", tree.Path("gone"), tree.Path("db")}, &out, &err), 2);
  EXPECT_TRUE(Contains(err, tree.Path("gone"))) << err;
  EXPECT_EQ(RunToEnd({CliPath(), "verify", "-q", tree.Path("src"), tree.Path("db")}, &out, &err),
            0);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
