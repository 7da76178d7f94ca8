// The exclusion file: one glob per line, comments and blank lines left out,
// and the error text for a file that cannot be read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/names/exclude_rules.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace {

using testing::TempTree;

TEST(ExcludeTest, ExclusionFileHoldsOneGlobPerLine) {
  TempTree tree;
  tree.WriteFile("globs", "# build output\n*.o\n\n   \nbuild/\r\n  # indented comment\n"
                          "with blank \n#\nlast-without-newline");
  std::vector<std::string> globs;
  std::string error;
  ASSERT_TRUE(ReadExcludeFile(tree.Path("globs"), &globs, &error)) << error;
  EXPECT_EQ((std::vector<std::string>{"*.o", "build/", "with blank ", "last-without-newline"}),
            globs);

  globs.clear();
  EXPECT_FALSE(ReadExcludeFile(tree.Path("missing"), &globs, &error));
  EXPECT_EQ(tree.Path("missing") + ": No such file or directory", error);
  EXPECT_TRUE(globs.empty());
}

}  // namespace
}  // namespace blobloader
