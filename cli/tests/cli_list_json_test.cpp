// blobloader-cli list --json end to end: each line one JSON object that a
// JSON parser reads back to the stored name's exact bytes (control
// characters, quotes, bytes that are not UTF-8), its size or null; and the
// base64 that carries the names that are not UTF-8, against RFC 4648's
// vectors; with the metadata table, list -l as tar tv and the facts in JSON.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/list_json.h"
#include "cli/tests/child_process.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();

struct JsonRow {
  std::string stored;      // ResourceName as stored
  std::string name;        // "name" as a JSON parser reads it
  std::string base64;      // "name_base64", "" when there must be none
  long long size;          // -1: null
};

const std::vector<JsonRow> kRows = {
    {"\\data\\a.txt", "/data/a.txt", "", 5},
    {"\\data\\line\nbreak\ttab\x01", "/data/line\nbreak\ttab\x01", "", 5},
    {"\\data\\\"quoted\"", "/data/\"quoted\"", "", 5},
    {"\\data\\caf\xE9", "/data/caf\xEF\xBF\xBD", "L2RhdGEvY2Fm6Q==", 5},
    {"\\data\\\xC0\xAF", "/data/\xEF\xBF\xBD\xEF\xBF\xBD", "L2RhdGEvwK8=", 5},
    {"\\data\\end\xC3", "/data/end\xEF\xBF\xBD", "L2RhdGEvZW5kww==", 5},
    // Valid UTF-8 that spells U+FFFD itself: no base64.
    {"\\data\\caf\xEF\xBF\xBD", "/data/caf\xEF\xBF\xBD", "", 5},
    {"\\data\\\xC3\xA9t\xC3\xA9", "/data/\xC3\xA9t\xC3\xA9", "", 5},
};

TEST(CliListJsonTest, EachLineParsesBackToTheName) {
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    for (const JsonRow& row : kRows) db.AddFile(row.stored, "12345");
    db.AddRow(SqlValue::Text("\\data\\null"), SqlValue::Null(), SqlValue::Null());
    db.AddRow(SqlValue::Text("\\data\\text"), SqlValue::Null(), SqlValue::Text("abc"));
  }
  std::string out, err;
  ASSERT_EQ(RunToEnd({kCli, "list", "--json", tree.Path("db")}, &out, &err), 0) << err;
  EXPECT_EQ(err, "");
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), kRows.size() + 2) << out;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const nlohmann::json object = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(object.at("name").get<std::string>(), kRows[i].name);
    EXPECT_EQ(object.at("size").get<long long>(), kRows[i].size);
    if (kRows[i].base64.empty()) {
      EXPECT_FALSE(object.contains("name_base64"));
    } else {
      EXPECT_EQ(object.at("name_base64").get<std::string>(), kRows[i].base64);
    }
  }
  EXPECT_EQ(lines[kRows.size()], "{\"name\":\"/data/null\",\"size\":null}");
  EXPECT_EQ(lines[kRows.size() + 1], "{\"name\":\"/data/text\",\"size\":3}");

  // Patterns select as for the plain listing.
  ASSERT_EQ(RunToEnd({kCli, "list", "--json", tree.Path("db"), "*.txt"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "{\"name\":\"/data/a.txt\",\"size\":5}\n");
  EXPECT_EQ(RunToEnd({kCli, "list", "--json", "-l", tree.Path("db")}, &out, &err), 2);
  EXPECT_TRUE(Contains(err, "not with -l or -0")) << err;
}

// The user and group names of this process, as the import stores them.
std::string OwnerText() {
  char buffer[4096];
  struct passwd user;
  struct passwd* foundUser = nullptr;
  struct group group;
  struct group* foundGroup = nullptr;
  if (getpwuid_r(geteuid(), &user, buffer, sizeof buffer, &foundUser) != 0) foundUser = nullptr;
  std::string text = foundUser != nullptr ? foundUser->pw_name : std::to_string(geteuid());
  if (getgrgid_r(getegid(), &group, buffer, sizeof buffer, &foundGroup) != 0) foundGroup = nullptr;
  return text + "/" + (foundGroup != nullptr ? foundGroup->gr_name : std::to_string(getegid()));
}

TEST(CliListMetadataTest, LongAndJsonShowTheFactsOfTheTable) {
  TempTree tree;
  tree.WriteFile("src/f", "ab");
  tree.Symlink("f", "src/l");
  tree.Chmod("src/f", 0640);
  // 2001-02-03 04:05:06.5 UTC
  const struct timespec times[2] = {{981173106, 500000000}, {981173106, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("src/f").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("src/l").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  std::string out, err;
  const std::string inTree = "cd \"$0\" && TZ=UTC exec \"$@\"";
  ASSERT_EQ(RunToEnd({"/bin/sh", "-c", inTree, tree.Root(), kCli, "import", "--metadata", "src",
                      "db"},
                     &out, &err),
            0)
      << out << err;
  ASSERT_EQ(RunToEnd({"/bin/sh", "-c", inTree, tree.Root(), kCli, "list", "-l", "db"}, &out,
                     &err),
            0)
      << err;
  // The walk lists a directory in readdir's order: compare as a set.
  std::vector<std::string> lines = Lines(out);
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "-rw-r----- " + OwnerText() + "            2 2001-02-03 04:05 src/f",
                       "lrwxrwxrwx " + OwnerText() + "            2 2001-02-03 04:05 src/l -> f",
                       "           4 total (2 rows)"}));

  ASSERT_EQ(RunToEnd({kCli, "list", "--json", tree.Path("db"), "src/l"}, &out, &err), 0) << err;
  const nlohmann::json link = nlohmann::json::parse(out);
  EXPECT_EQ(link.at("kind"), "symlink");
  EXPECT_EQ(link.at("target"), "f");
  EXPECT_EQ(link.at("size"), 2);
  EXPECT_EQ(link.at("mtime_ns").get<long long>(), 981173106500000000LL);
  ASSERT_EQ(RunToEnd({kCli, "list", "--json", tree.Path("db"), "src/f"}, &out, &err), 0) << err;
  const nlohmann::json file = nlohmann::json::parse(out);
  EXPECT_EQ(file.at("kind"), "file");
  EXPECT_EQ(file.at("mode").get<int>(), 0640);
  EXPECT_FALSE(file.contains("target"));
}

TEST(ListJsonTest, Base64FollowsTheRfcVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& v : vectors) EXPECT_EQ(cli::Base64Of(v.first), v.second) << v.first;
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
