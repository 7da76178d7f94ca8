// The progress figures both front ends show.
#include <gtest/gtest.h>

#include "frontend/progress_text.h"

namespace blobloader {
namespace {

TEST(ProgressText, BytesInBinaryUnitsAndTheRateOverTheElapsedTime) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {103600000, "98.8 MiB"},
               {1.5 * 1024 * 1024 * 1024, "1.5 GiB"}, {3.0 * 1024 * 1024 * 1024 * 1024 * 1024, "3072.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;

  ProgressSnapshot progress;
  progress.files = 12345;
  progress.bytes = 100u << 20;
  EXPECT_EQ(FormatProgress(progress, 2.0), "12345 files, 100.0 MiB, 50.0 MiB/s, 2.0 s");
  EXPECT_EQ(FormatProgress(progress, 0.0), "12345 files, 100.0 MiB, 0 B/s, 0.0 s");
}

}  // namespace
}  // namespace blobloader
