// ChunkReader hands out a file's first `size` bytes in order, however the
// chunks fall, and ends early, without an error, when the file is shorter,
// or with the errno when reading fails. It can be dropped in mid-file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "engine/tree/chunk_reader.h"
#include "engine/base/posix_io.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace {

using testing::PatternBytes;
using testing::TempTree;

struct ReadCase {
  const char* name;
  std::size_t fileSize;
  std::uint64_t size;  // bytes asked for
  std::size_t chunk;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures instead of the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// With 100000-byte chunks, 250000 bytes need at least three, the last one partial. Asking for
// 123457 in chunks of 50000 ends neither on a chunk boundary nor at the file's end.
const ReadCase kReadCases[] = {
    {"SeveralChunksAndAPart", 250000, 250000, 100000},
    {"ExactChunks", 300000, 300000, 100000},
    {"OneChunk", 5, 5, 1u << 20},
    {"StopsAtTheSizeAskedFor", 250000, 123457, 50000},
    {"FileShorterThanAskedFor", 70000, 250000, 30000},
    {"EmptyFile", 0, 10, 4096},
};

class ChunkReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ChunkReaderTest, HandsOutTheBytesInOrder) {
  const ReadCase& c = GetParam();
  TempTree tree;
  const std::string bytes = PatternBytes(c.fileSize, 7);
  tree.WriteFile("f", bytes);
  const UniqueFd fd(::open(tree.Path("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::string got;
  {
    ChunkReader reader(fd.get(), c.size, c.chunk);
    for (;;) {
      const ChunkReader::Chunk chunk = reader.Next();
      // Checked before the break, so the final empty chunk must also carry no error, even when the
      // file is shorter than asked for.
      EXPECT_EQ(0, chunk.error);
      if (chunk.size == 0) break;
      EXPECT_LE(chunk.size, c.chunk);
      got.append(chunk.data, chunk.size);
      // Ends the test if the reader hands out too much, so a reader that never finishes cannot
      // loop forever.
      ASSERT_LE(got.size(), c.fileSize);
    }
    EXPECT_EQ(0u, reader.Next().size) << "the end is not repeated";
  }
  // substr stops at the string's end: asking for 250000 of 70000 bytes expects all 70000.
  EXPECT_TRUE(bytes.substr(0, static_cast<std::size_t>(c.size)) == got);
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkReaderTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& param) {
                           return std::string(param.param.name);
                         });

// Opening a directory read-only succeeds, but reading it fails with EISDIR, which gives a read
// error even for root.
TEST(ChunkReaderTest, AFailedReadEndsWithItsErrno) {
  TempTree tree;
  tree.MakeDir("d");
  const UniqueFd fd(::open(tree.Path("d").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ChunkReader reader(fd.get(), 1000, 100);
  const ChunkReader::Chunk chunk = reader.Next();
  EXPECT_EQ(0u, chunk.size);
  EXPECT_EQ(EISDIR, chunk.error);
  // The error stays: a further call reports it again rather than a clean end.
  EXPECT_EQ(EISDIR, reader.Next().error);
}

TEST(ChunkReaderTest, CanBeDroppedMidFile) {
  TempTree tree;
  tree.WriteFile("f", PatternBytes(1u << 20, 3));
  const UniqueFd fd(::open(tree.Path("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Drops a reader after zero, one and two of its 256 chunks, so also before anything was taken.
  for (int taken = 0; taken < 3; ++taken) {
    ChunkReader reader(fd.get(), 1u << 20, 4096);
    for (int i = 0; i < taken; ++i) EXPECT_EQ(4096u, reader.Next().size);
  }
}

}  // namespace
}  // namespace blobloader
