// The number texts every front end shows.
#include <cstdint>

#include <gtest/gtest.h>

#include "frontend/number_text.h"

namespace blobloader {
namespace {

// The cases sit at the edges between units: 1023.6 rounds to 1024 whole bytes and so moves up to
// KiB, while 3072.0 TiB shows that the last unit keeps growing past 1024.
TEST(NumberText, BytesInBinaryUnitsWithOneDecimal) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {-5, "0 B"},
               {1023, "1023 B"},
               {1023.6, "1.0 KiB"},  // would be "1024 B"
               {1024, "1.0 KiB"},
               {10000, "9.8 KiB"},
               {1048575, "1.0 MiB"},  // would be "1024.0 KiB"
               {103600000, "98.8 MiB"},
               {819347672, "781.4 MiB"},
               {1.5 * 1024 * 1024 * 1024, "1.5 GiB"},
               {3.0 * 1024 * 1024 * 1024 * 1024 * 1024, "3072.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// The largest 64-bit value would come out wrong if the count passed through a 32-bit integer or a
// double on its way to text.
TEST(NumberText, CountsAsPlainDigits) {
  const struct {
    std::int64_t count;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {1000000, "1000000"}, {-3, "-3"},
               {INT64_C(9223372036854775807), "9223372036854775807"}};
  for (const auto& c : cases) EXPECT_EQ(FormatCount(c.count), c.text) << c.count;
}

}  // namespace
}  // namespace blobloader
