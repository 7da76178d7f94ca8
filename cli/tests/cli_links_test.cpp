// blobloader-cli's treatment of symbolic links end to end: which links the
// import follows to their files under each --links policy (read back through
// SQLite), the Note for a link that leads nowhere, and verify walking with
// the same policy, and update keeping its rows.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();

// src/ holds a file, a link to it, a link to a file outside src/, a link
// that climbs out and back in, a link to a directory, a dangling link and a
// link to itself.
void MakeTree(TempTree& tree) {
  tree.WriteFile("src/d/f", "inside");
  tree.WriteFile("elsewhere/o", "outside");
  tree.Symlink("d/f", "src/in");
  tree.Symlink("../elsewhere/o", "src/out");
  tree.Symlink(tree.Path("src/d/f"), "src/in-absolute");
  tree.Symlink("../../src/d/f", "src/d/back-in");
  tree.Symlink("d", "src/dir-link");
  tree.Symlink("nowhere", "src/dangling");
  tree.Symlink("self", "src/self");
}

struct LinksCase {
  const char* name;
  std::vector<std::string> options;         // before SOURCE
  std::map<std::string, std::string> rows;  // stored name below "\src\" -> data
  std::vector<std::string> notes;           // entries named by a Note, below "src/"
};

void PrintTo(const LinksCase& c, std::ostream* os) { *os << c.name; }

const LinksCase kCases[] = {
    {"FollowIsTheDefault",
     {},
     {{"d\\f", "inside"}, {"in", "inside"}, {"out", "outside"}, {"in-absolute", "inside"},
      {"d\\back-in", "inside"}},
     {"dangling", "self"}},
    {"Follow",
     {"--links", "follow"},
     {{"d\\f", "inside"}, {"in", "inside"}, {"out", "outside"}, {"in-absolute", "inside"},
      {"d\\back-in", "inside"}},
     {"dangling", "self"}},
    {"InsideLeavesOutWhatLiesOutside",
     {"--links", "inside"},
     {{"d\\f", "inside"}, {"in", "inside"}, {"in-absolute", "inside"}, {"d\\back-in", "inside"}},
     {"dangling", "self"}},
    {"SkipStoresNoLink", {"--links", "skip"}, {{"d\\f", "inside"}}, {}},
};

class CliLinksTest : public ::testing::TestWithParam<LinksCase> {};

TEST_P(CliLinksTest, ThePolicyDecidesWhichLinksGetRows) {
  const LinksCase& c = GetParam();
  TempTree tree;
  MakeTree(tree);
  // Relative to the tree, so that the stored names start with "\src\".
  std::vector<std::string> args{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                tree.Root(), kCli, "import"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("src");
  args.push_back("db");
  std::string out, err;
  ASSERT_EQ(RunToEnd(args, &out, &err), 0) << out << err;

  std::map<std::string, std::string> rows;
  for (const auto& row : DbReader(tree.Path("db")).RowsByName()) {
    rows[row.first.substr(4)] = row.second.data;  // without "src\"
  }
  EXPECT_EQ(rows, c.rows);
  for (const std::string& note : c.notes) {
    EXPECT_EQ(CountLinesStartingWith(
                  out, "Note src/" + note + ": the symbolic link leads nowhere; it gets no row "),
              1)
        << note << "\n" << out;
  }
  EXPECT_EQ(CountLinesStartingWith(out, "Note "), static_cast<int>(c.notes.size())) << out;
  // The file count is that of the rows: a dangling link is no file.
  EXPECT_TRUE(Contains(out, "\n " + std::to_string(c.rows.size()) + " ... \n")) << out;

  // verify walks as the import did when given the same policy.
  std::vector<std::string> verify{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                  tree.Root(), kCli, "verify"};
  verify.insert(verify.end(), c.options.begin(), c.options.end());
  verify.push_back("src");
  verify.push_back("db");
  EXPECT_EQ(RunToEnd(verify, &out, &err), 0) << out << err;
  // So does update (which reads the status of the files with their listing).
  verify[5] = "update";
  EXPECT_EQ(RunToEnd(verify, &out, &err), 0) << out << err;
  EXPECT_TRUE(Contains(out, "0 added, 0 replaced, 0 removed, " +
                                std::to_string(c.rows.size()) + " unchanged"))
      << out;
}

INSTANTIATE_TEST_SUITE_P(Policies, CliLinksTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinksCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(CliLinksWordTest, AnUnknownWordIsAUsageError) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  std::string out, err;
  for (const char* command : {"import", "update", "verify"}) {
    EXPECT_EQ(RunToEnd({kCli, command, "--links", "sometimes", tree.Path("src"), tree.Path("db")},
                       &out, &err),
              2)
        << command;
    EXPECT_TRUE(Contains(err, "--links takes follow, inside or skip, not 'sometimes'")) << err;
  }
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
