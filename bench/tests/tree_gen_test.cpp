// The benchmark's tree generator: same shape, same tree; presets keep the
// sizes they promise; a non-empty target is refused.
#include "bench/tree_gen.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace bench {
namespace {

using testing::TempTree;

// Relative path of every regular file below root mapped to its contents;
// *deepest receives the deepest directory level seen (1 = root's children).
void Collect(const std::string& root, const std::string& relative, int level,
             std::map<std::string, std::string>* files, int* deepest) {
  DIR* dir = ::opendir((root + relative).c_str());
  // A fatal assertion returns only from the current call, which is why this function returns void.
  // The callers carry on with a map that lacks whatever was below this directory, and the test is
  // already marked as failed.
  ASSERT_NE(dir, nullptr) << root + relative;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = relative + "/" + name;
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the tree fails the regular-file check
    // below instead of being read as its target.
    ASSERT_EQ(::lstat((root + child).c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      // Only directories raise the level, so a tree with files in d0/d1/d2 gives 3, not 4.
      if (level > *deepest) *deepest = level;
      Collect(root, child, level + 1, files, deepest);
    } else {
      ASSERT_TRUE(S_ISREG(st.st_mode)) << child;
      // ReadWholeFile gives "" for a file it cannot read: the size shows that.
      std::string contents = testing::ReadWholeFile(root + child);
      ASSERT_EQ(contents.size(), static_cast<std::size_t>(st.st_size)) << child;
      (*files)[child.substr(1)] = std::move(contents);
    }
  }
  ::closedir(dir);
}

// Starts the walk with an empty relative path, so each child path begins with "/". Collect cuts
// that off, which gives the keys the same form as FilePath's result. *deepest is reset here, so
// its earlier value does not matter.
std::map<std::string, std::string> Contents(const std::string& root, int* deepest) {
  std::map<std::string, std::string> files;
  *deepest = 0;
  Collect(root, "", 1, &files, deepest);
  return files;
}

TEST(TreeGen, SameShapeGivesTheSameTreeAndAnotherSeedAnother) {
  TreeShape shape;
  shape.files = 60;
  // A minimum of 1 keeps the nested files non-empty, so the last check of this test does not
  // compare two empty files.
  shape.minSize = 1;
  shape.maxSize = 3000;
  shape.filesPerDir = 4;
  shape.fanout = 3;
  // The second size is 17 bytes more than the 4 MiB pool, so it must wrap whatever its starting
  // offset. The size 0 covers a file that is created without a single write.
  shape.extraSizes = {0, (std::size_t{4} << 20) + 17};  // wraps around the pool
  TempTree first, second, other;
  const TreeStats stats = WriteTree(first.Root() + "/t", shape);
  WriteTree(second.Root() + "/t", shape);
  shape.seed = 2;
  WriteTree(other.Root() + "/t", shape);

  int deepest = 0;
  const auto a = Contents(first.Root() + "/t", &deepest);
  // 60 files at 4 per directory need 15 directories; the capacity grows 3, 9, 27, and 27 is the
  // first that is enough.
  EXPECT_EQ(deepest, 3);  // 15 directories at fanout 3 need three levels
  int ignored = 0;
  const auto b = Contents(second.Root() + "/t", &ignored);
  const auto c = Contents(other.Root() + "/t", &ignored);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  ASSERT_EQ(a.size(), 62u);
  EXPECT_EQ(stats.files, 62u);

  std::uint64_t bytes = 0;
  for (const auto& file : a) bytes += file.second.size();
  EXPECT_EQ(bytes, stats.bytes);
  EXPECT_EQ(a.at("big0.bin").size(), 0u);
  EXPECT_EQ(a.at("big1.bin").size(), (std::size_t{4} << 20) + 17);
  // The seed is 2 by now, but paths do not depend on it, so shape still names the files of the
  // first tree. File 59 is in directory 14, which is 112 in base 3: "d1/d1/d2/f0000059.bin".
  ASSERT_EQ(a.count(FilePath(shape, 59)), 1u);
  EXPECT_NE(a.at(FilePath(shape, 0)), a.at(FilePath(shape, 1)));
}

TEST(TreeGen, PresetsKeepTheirPromisedSizes) {
  struct Case {
    const char* name;
    std::uint64_t files;
    std::uint64_t maxSize;
  };
  const Case cases[] = {
      {"smoke", 400, 16u << 10},
      {"small", 100000, 8u << 10},
      {"large", 1000, 2u << 20},
      {"huge", 100, 8u << 10},
  };
  for (const Case& c : cases) {
    TreeShape shape;
    // A value other than the default 1 shows that the preset keeps the caller's seed.
    shape.seed = 7;
    ASSERT_TRUE(PresetShape(c.name, &shape)) << c.name;
    EXPECT_EQ(shape.seed, 7u) << c.name;
    EXPECT_EQ(shape.files, c.files) << c.name;
    EXPECT_EQ(shape.minSize, 0u) << c.name;
    EXPECT_EQ(shape.maxSize, c.maxSize) << c.name;
    EXPECT_NE(DescribeShape(shape).find("seed=7"), std::string::npos);
  }
  TreeShape shape;
  EXPECT_FALSE(PresetShape("medium", &shape));
}

TEST(TreeGen, RefusesANonEmptyDirectoryAndABadShape) {
  TempTree dir;
  dir.WriteFile("keep", "x");
  TreeShape shape;
  shape.files = 3;
  // The shape has to be valid, because WriteTree checks it before the root; otherwise the throw
  // would not show that the directory was refused.
  shape.maxSize = 10;
  EXPECT_THROW(WriteTree(dir.Root(), shape), std::runtime_error);
  int deepest = 0;
  EXPECT_EQ(Contents(dir.Root(), &deepest).size(), 1u);

  // With a fanout of 1 the capacity in Depth would never grow. The target below does not exist
  // yet, so the shape alone causes this throw.
  shape.fanout = 1;
  EXPECT_THROW(WriteTree(dir.Root() + "/new", shape), std::runtime_error);
}

}  // namespace
}  // namespace bench
}  // namespace blobloader
