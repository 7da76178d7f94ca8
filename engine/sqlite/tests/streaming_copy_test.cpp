// The streaming copy splits a copy into a head up to the destination's
// first cache line, whole lines, and a tail: every split point must keep the
// bytes, and no byte outside the destination may change. A table of sizes
// around the threshold and the line size, at destination and source offsets
// that move the split points.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sqlite/streaming_copy.h"

namespace blobloader {
namespace {

TEST(StreamingCopyTest, CopiesEveryByteAndNothingElse) {
  const std::size_t sizes[] = {0,
                               1,
                               63,
                               kMinStreamingCopy - 1,
                               kMinStreamingCopy,
                               kMinStreamingCopy + 1,
                               kMinStreamingCopy + 63,
                               kMinStreamingCopy + 64,
                               32768,
                               32768 + 17,
                               1000003};
  const std::size_t dstOffsets[] = {0, 1, 15, 16, 48, 63};
  const std::size_t srcOffsets[] = {0, 7, 32};
  constexpr std::size_t kGuard = 128;
  constexpr unsigned char kUntouched = 0xA5;
  for (std::size_t size : sizes) {
    std::vector<unsigned char> source(size + 64);
    for (std::size_t i = 0; i < source.size(); ++i) {
      source[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xff);
    }
    for (std::size_t dstOffset : dstOffsets) {
      for (std::size_t srcOffset : srcOffsets) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", destination offset " << dstOffset
                                        << ", source offset " << srcOffset);
        // 64 extra bytes so that the destination can start at any offset
        // from a line boundary.
        std::vector<unsigned char> buffer(kGuard + 64 + size + kGuard, kUntouched);
        unsigned char* base = buffer.data() + kGuard;
        base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
        unsigned char* dst = base + dstOffset;
        StreamingCopy(dst, source.data() + srcOffset, size);
        EXPECT_EQ(0, std::memcmp(dst, source.data() + srcOffset, size));
        std::size_t changedOutside = 0;
        for (unsigned char* p = buffer.data(); p < dst; ++p) changedOutside += *p != kUntouched;
        for (unsigned char* p = dst + size; p < buffer.data() + buffer.size(); ++p) {
          changedOutside += *p != kUntouched;
        }
        EXPECT_EQ(0u, changedOutside);
      }
    }
  }
}

}  // namespace
}  // namespace blobloader
