// --exclude and --exclude-from, judged by the rows an import stores: a glob
// with a "/" against the path relative to the source, one without against
// the name alone; a directory that matches is left out with everything below
// it and is not even opened; excluded entries are counted nowhere, and
// --verbose names them. An update with exclusions equals a fresh import with
// the same exclusions.
#include <algorithm>
#include <set>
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

namespace blobloader {
namespace {

using testing::ImportOutcome;
using testing::TempTree;

// The fixture's files, relative to src/.
const std::vector<std::string> kFiles = {
    ".git/config",     ".git/objects/ab/cdef", "keep.txt",      "notes.txt~",
    "sub/old.c~",      "build/out.o",          "build/sub/deep.o", "docs/a.tmp",
    "docs/sub/b.tmp",  "sub/build",            "sub/x.o",       "build.txt",
};

void BuildFixture(TempTree& tree) {
  for (const std::string& file : kFiles) tree.WriteFile("src/" + file, file);
}

// The stored rows as paths relative to src/, sorted.
std::set<std::string> StoredRelativePaths(const std::string& database, const std::string& source) {
  std::set<std::string> paths;
  const std::string prefix = testing::StoredName(source) + "\\";
  for (const testing::StoredRow& row : testing::DbReader(database).Rows()) {
    std::string rel = row.name.substr(0, prefix.size()) == prefix ? row.name.substr(prefix.size())
                                                                   : "?" + row.name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    paths.insert(rel);
  }
  return paths;
}

std::set<std::string> AllBut(const std::vector<std::string>& left) {
  std::set<std::string> paths(kFiles.begin(), kFiles.end());
  for (const std::string& path : left) paths.erase(path);
  return paths;
}

struct MatchCase {
  std::vector<std::string> globs;
  std::vector<std::string> excluded;  // files left out, relative to src/
};

TEST(ExcludeTest, GlobsMatchTheNameOrTheRelativePath) {
  const MatchCase cases[] = {
      {{}, {}},
      {{"nothing-matches"}, {}},
      // A directory named by its name: all below it goes.
      {{".git"}, {".git/config", ".git/objects/ab/cdef"}},
      {{"objects"}, {".git/objects/ab/cdef"}},
      // The name alone, at any depth.
      {{"*~"}, {"notes.txt~", "sub/old.c~"}},
      {{"*.o"}, {"build/out.o", "build/sub/deep.o", "sub/x.o"}},
      {{"build"}, {"build/out.o", "build/sub/deep.o", "sub/build"}},
      // A trailing "/": directories only.
      {{"build/"}, {"build/out.o", "build/sub/deep.o"}},
      // A "/" inside: the path relative to the source; "*" does not cross "/".
      {{"docs/*.tmp"}, {"docs/a.tmp"}},
      {{"*/*.tmp"}, {"docs/a.tmp"}},
      {{"docs/*/*.tmp"}, {"docs/sub/b.tmp"}},
      {{"sub/*"}, {"sub/old.c~", "sub/build", "sub/x.o"}},
      {{"build/sub"}, {"build/sub/deep.o"}},
      // A leading "/": at the top of the source only.
      {{"/build"}, {"build/out.o", "build/sub/deep.o"}},
      {{"/x.o"}, {}},
      // Classes and single characters, and several globs at once.
      {{"build.tx?", "[kn]*"}, {"build.txt", "keep.txt", "notes.txt~"}},
      {{".git", "*~", "build/"},
       {".git/config", ".git/objects/ab/cdef", "notes.txt~", "sub/old.c~", "build/out.o",
        "build/sub/deep.o"}},
  };
  TempTree tree;
  BuildFixture(tree);
  const std::string source = tree.Path("src");
  const std::string database = tree.Path("out.sqlite3");
  for (const MatchCase& c : cases) {
    std::string label;
    for (const std::string& glob : c.globs) label += " --exclude '" + glob + "'";
    SCOPED_TRACE(label);
    RunOptions options;
    options.excludes = c.globs;
    const ImportOutcome outcome = testing::RunJob(source, database, options);
    const std::set<std::string> expected = AllBut(c.excluded);
    // The file count and the rows hold only what is not excluded.
    EXPECT_EQ(static_cast<int>(expected.size()), outcome.result);
    EXPECT_EQ(expected, StoredRelativePaths(database, source));
    EXPECT_EQ(0, outcome.report.filesSkipped);
  }
}

// A source that is a single file is excluded by its name.
TEST(ExcludeTest, SingleFileSourceIsMatchedByItsName) {
  TempTree tree;
  tree.WriteFile("only.tmp", "x");
  RunOptions options;
  options.excludes = {"*.tmp"};
  EXPECT_EQ(0, testing::RunJob(tree.Path("only.tmp"), tree.Path("out.sqlite3"), options).result);
  EXPECT_EQ(0, testing::DbReader(tree.Path("out.sqlite3")).RowCount());
}

// --verbose names each excluded entry once: a directory, not what is below it.
TEST(ExcludeTest, VerboseNamesTheExcludedEntries) {
  TempTree tree;
  BuildFixture(tree);
  const std::string source = tree.Path("src");
  RunOptions options;
  options.excludes = {".git", "*~"};
  options.verbose = true;
  const ImportOutcome outcome = testing::RunJob(source, tree.Path("out.sqlite3"), options);
  std::vector<std::string> excluded;
  for (const std::string& text : testing::Messages(outcome.events)) {
    if (text.compare(0, 9, "Excluded ") == 0) excluded.push_back(text);
  }
  std::sort(excluded.begin(), excluded.end());
  EXPECT_EQ((std::vector<std::string>{"Excluded " + source + "/notes.txt~ \r\n",
                                      "Excluded " + source + "/sub/old.c~ \r\n",
                                      "Excluded directory " + source + "/.git \r\n"}),
            excluded)
      << testing::Describe(outcome.events);
  // Without --verbose, nothing is said about them.
  options.verbose = false;
  for (const std::string& text :
       testing::Messages(testing::RunJob(source, tree.Path("out.sqlite3"), options).events)) {
    EXPECT_NE(0u, text.find("Excluded")) << text;
  }
}

// An excluded directory is never opened: one that nobody may list gives no
// "Skipped directory" line and no skip count when it is excluded.
TEST(ExcludeTest, ExcludedDirectoryIsNotOpened) {
  TempTree tree;
  tree.Chmod("", 0755);
  tree.WriteFile("src/a.txt", "a");
  tree.WriteFile("src/locked/inner.txt", "cannot be listed");
  tree.Chmod("src/locked", 0);
  tree.MakeDir("db");
  tree.Chmod("db", 0777);
  const std::string source = tree.Path("src");
  const std::string database = tree.Path("db/out.sqlite3");
  const testing::ChildOutcome child = testing::RunAsNobody([&] {
    RunOptions options;
    options.excludes = {"locked"};
    return testing::Encode(testing::RunJob(source, database, options));
  });
  if (!child.ran) GTEST_SKIP() << child.whyNot;
  const ImportOutcome outcome = testing::Decode(child.output);
  EXPECT_EQ(1, outcome.result);
  EXPECT_EQ(0, outcome.report.dirsSkipped) << testing::Describe(outcome.events);
  EXPECT_EQ(4u, outcome.events.size()) << testing::Describe(outcome.events);
}

// Files that an update newly excludes lose their rows; the result is a
// fresh import with the same exclusions.
TEST(ExcludeTest, UpdateWithExclusionsEqualsAnImportWithThem) {
  TempTree tree;
  BuildFixture(tree);
  const std::string source = tree.Path("src");
  RunOptions track;
  track.track = true;
  ASSERT_EQ(static_cast<int>(kFiles.size()),
            testing::RunJob(source, tree.Path("updated.sqlite3"), track).result);
  RunOptions update;
  update.mode = RunMode::kUpdate;
  update.excludes = {".git", "*.o"};
  const ImportOutcome outcome = testing::RunJob(source, tree.Path("updated.sqlite3"), update);
  RunOptions import;
  import.excludes = update.excludes;
  testing::RunJob(source, tree.Path("fresh.sqlite3"), import);
  EXPECT_EQ(7, outcome.result);
  EXPECT_TRUE(testing::DbReader(tree.Path("fresh.sqlite3")).RowSet() ==
              testing::DbReader(tree.Path("updated.sqlite3")).RowSet());
  EXPECT_EQ(StoredRelativePaths(tree.Path("fresh.sqlite3"), source),
            StoredRelativePaths(tree.Path("updated.sqlite3"), source));
}

}  // namespace
}  // namespace blobloader
