// Opening a path below a directory without ever leaving it: both ways
// (openat2, and the one component at a time that stands in for it where the
// kernel lacks it) must refuse a link or a file on the way, and a link as the
// file itself, and must reach paths beyond PATH_MAX. Judged by what is on
// disk afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/archive/safe_writer.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace {

using testing::TempTree;

struct Case {
  const char* name;
  std::function<void(TempTree&)> plant;  // below dest/ (may be null)
  std::string relative;
  int error;  // 0: the file is made at dest/relative
};

const std::string kLong = [] {
  std::string path;
  for (int i = 0; i < 20; ++i) path += std::string(250, static_cast<char>('a' + i)) + "/";
  return path;  // 5,020 bytes of directories
}();

TEST(OpenBelowTest, NeverLeavesTheDirectoryEitherWay) {
  const Case cases[] = {
      {"Plain", [](TempTree& t) { t.MakeDir("dest/a/b"); }, "a/b/new", 0},
      {"LinkOnTheWay", [](TempTree& t) { t.Symlink("../outside", "dest/a"); }, "a/new", ELOOP},
      {"LinkToADirectoryBelow",
       [](TempTree& t) {
         t.MakeDir("dest/real");
         t.Symlink("real", "dest/a");
       },
       "a/new", ELOOP},
      {"FileOnTheWay", [](TempTree& t) { t.WriteFile("dest/a", "x"); }, "a/new", ENOTDIR},
      {"LinkAsTheFile", [](TempTree& t) { t.Symlink("../outside/victim", "dest/new"); }, "new",
       EEXIST},
      {"Missing", nullptr, "gone/new", ENOENT},
      {"BeyondPathMax", [](TempTree& t) { t.MakeDir("dest/" + kLong); }, kLong + "new", 0},
  };
  for (const bool stepwise : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (stepwise ? " (stepwise)" : " (openat2)"));
      TempTree tree;
      tree.WriteFile("outside/victim", "keep");
      tree.MakeDir("dest");
      if (c.plant) c.plant(tree);
      const int root = ::open(tree.Path("dest").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(root, 0);
      const int flags = O_WRONLY | O_CREAT | O_EXCL;
      const int fd = stepwise ? OpenBelowStepwise(root, c.relative, flags, 0644)
                              : OpenBelow(root, c.relative, flags, 0644);
      const int error = fd < 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      ::close(root);
      EXPECT_EQ(error, c.error);
      struct stat st;
      EXPECT_NE(::lstat(tree.Path("outside/new").c_str(), &st), 0) << "made outside";
      EXPECT_NE(::lstat(tree.Path("dest/real/new").c_str(), &st), 0) << "through a link";
      EXPECT_EQ(::stat(tree.Path("outside/victim").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 4) << "the victim changed";
      if (c.error == 0) {
        // Checked one level at a time: the whole path is beyond PATH_MAX.
        const int dir = ::open(tree.Path("dest").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
        const int made = OpenBelowStepwise(dir, c.relative, O_RDONLY, 0);
        EXPECT_GE(made, 0) << "the file is not there";
        if (made >= 0) {
          EXPECT_EQ(::fstat(made, &st), 0);
          EXPECT_TRUE(S_ISREG(st.st_mode));
          ::close(made);
        }
        ::close(dir);
      }
    }
  }
}

}  // namespace
}  // namespace blobloader
