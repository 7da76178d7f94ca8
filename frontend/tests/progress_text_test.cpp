// The progress figures both front ends show.
#include <gtest/gtest.h>

#include "frontend/progress_text.h"

namespace blobloader {
namespace {

// The byte texts themselves: frontend/tests/number_text_test.cpp.
TEST(ProgressText, TheRateOverTheElapsedTime) {
  ProgressSnapshot progress;
  progress.files = 12345;
  progress.bytes = 100u << 20;
  EXPECT_EQ(FormatProgress(progress, 2.0), "12345 files, 100.0 MiB, 50.0 MiB/s, 2.0 s");
  EXPECT_EQ(FormatProgress(progress, 0.0), "12345 files, 100.0 MiB, 0 B/s, 0.0 s");
}

}  // namespace
}  // namespace blobloader
