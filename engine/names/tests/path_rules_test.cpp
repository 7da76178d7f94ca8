// Tests of the path rules, each a table of cases over a small fixture tree:
// the database file's directory, when the database would lie inside the
// source (as written and resolved), and what at the database path may be
// replaced.
#include "engine/names/path_rules.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/names/messages.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace {

using testing::TempTree;

// src holds a file; data2 and out are empty; alias is a link to src; up is a
// link to the tree itself.
void BuildTree(TempTree* tree) {
  tree->WriteFile("src/a.txt", "a");
  tree->MakeDir("src/sub");
  tree->MakeDir("data2");
  tree->MakeDir("out");
  tree->Symlink(tree->Path("src"), "alias");
  tree->Symlink(tree->Root(), "up");
}

// An "@" stands for the tree's root.
std::string Expand(const TempTree& tree, const std::string& text) {
  std::string expanded = text;
  const std::size_t at = expanded.find('@');
  if (at != std::string::npos) expanded.replace(at, 1, tree.Root());
  return expanded;
}

TEST(PathRulesTest, DatabaseInsideTheSourceTree) {
  TempTree tree;
  BuildTree(&tree);
  struct Case {
    const char* source;
    const char* database;
    bool inside;
  };
  const Case cases[] = {
      // As written, element by element.
      {"@/src", "@/src/x.db", true},
      {"@/src", "@/src/sub/x.db", true},
      {"@/src/", "@/src/x.db", true},
      {"@/src", "@/x.db", false},
      {"@/src", "@/out/x.db", false},
      {"@/data", "@/data2/x.db", false},  // a name that only starts like the source
      {"@/nope", "@/nope/x.db", true},    // nothing exists: the written form decides
      {"@/nope", "@/out/x.db", false},    // nothing to resolve
      {"src", "src/x.db", true},
      {"/", "@/out/x.db", true},
      // Resolved: links, "." and ".." lead into the source.
      {"@/alias", "@/src/x.db", true},
      {"@/src", "@/alias/x.db", true},
      {"@/src", "@/data2/../src/x.db", true},
      {"@/src", "@/./src/x.db", true},
      {"@/up/src", "@/src/sub/x.db", true},
      {"@/src/.", "@/src/x.db", true},
      {"@/alias", "@/out/x.db", false},
      {"@/src/a.txt", "@/src/x.db", false},  // a file source contains nothing
      // A leading "//" is "/" on Linux (Boost would read a network name).
      {"/@/src", "@/src/x.db", true},
      {"@/src", "/@/src/sub/x.db", true},
      {"//", "@/out/x.db", true},
      {"/@/src", "@/out/x.db", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, IsInsideImportTree(Expand(tree, c.source), Expand(tree, c.database)))
        << c.source << " with " << c.database;
  }
}

// A bare file name lies in the current directory; an empty path has none.
TEST(PathRulesTest, DatabaseDirectory) {
  const struct {
    const char* database;
    const char* directory;
  } cases[] = {
      {"out.db", "."},      {"./out.db", "."},   {"../out.db", ".."}, {"db/out.db", "db"},
      {"/out.db", "/"},     {"/a/b/out.db", "/a/b"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.directory, DatabaseDirectory(c.database)) << c.database;
}

TEST(PathRulesTest, WhatMayBeReplaced) {
  TempTree tree;
  const std::string header("SQLite format 3\0", 16);
  tree.WriteFile("db", header + std::string(1000, '\1'));
  tree.WriteFile("header-only", header);
  tree.WriteFile("empty", "");
  tree.WriteFile("short", "SQLite format 3");
  tree.WriteFile("text", "hello, this is not a database at all");
  tree.WriteFile("almost", std::string("SQLite format 4\0", 16) + "rest");
  tree.MakeDir("dir");
  tree.MakeFifo("fifo");
  tree.Symlink("db", "link-to-db");
  tree.Symlink("text", "link-to-text");
  tree.Symlink("missing", "dangling");
  struct Case {
    const char* name;
    enum { kReplace, kNotADatabase, kCannotDelete } expected;
    int error;  // kCannotDelete: the errno named
  };
  const Case cases[] = {
      {"db", Case::kReplace, 0},
      {"header-only", Case::kReplace, 0},
      {"empty", Case::kReplace, 0},
      {"absent", Case::kReplace, 0},
      {"dangling", Case::kReplace, 0},
      {"link-to-db", Case::kReplace, 0},
      {"short", Case::kNotADatabase, 0},
      {"text", Case::kNotADatabase, 0},
      {"almost", Case::kNotADatabase, 0},
      {"link-to-text", Case::kNotADatabase, 0},
      {"dir", Case::kNotADatabase, 0},
      {"fifo", Case::kNotADatabase, 0},
      {"text/below", Case::kCannotDelete, ENOTDIR},
  };
  for (const Case& c : cases) {
    const std::string path = tree.Path(c.name);
    std::string expected;
    if (c.expected == Case::kNotADatabase) expected = messages::NotADatabase(path);
    if (c.expected == Case::kCannotDelete) {
      expected = messages::CannotDelete(path, std::strerror(c.error));
    }
    EXPECT_EQ(expected, RefusalToReplace(path)) << c.name;
  }
}

}  // namespace
}  // namespace blobloader
