// The log of an update in place: the summary line, then the import's
// statistics; with verbose output, one line per change.
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <functional>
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
#include "testing/tree_listing.h"
#include "engine/import/tests/update_fixture.h"

namespace blobloader {
namespace {

using testing::FoundSummary;
using testing::ImportOutcome;
using testing::ImportWith;
using testing::SummaryLine;
using testing::UpdateTest;
using testing::UpdateWith;
using testing::kFixtureFiles;

// The events of an update: the summary line, then the import's statistics
// and the file count; a batch of 5000 files met gives its progress code.
TEST_F(UpdateTest, LogIsTheSummaryThenTheImportsStatistics) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  // One file comes and one goes, so the total stays 14 while only 13 of the first 14 are
  // unchanged.
  m_tree.WriteFile("src/new.txt", "new");
  m_tree.Remove("src/a.txt");
  const ImportOutcome outcome = Run(UpdateWith(false));
  // One summary, three statistics texts and the closing status make five. The assertion stops the
  // test here because events[4] is read below.
  ASSERT_EQ(5u, outcome.events.size()) << testing::Describe(outcome.events);
  EXPECT_EQ(testing::Message(SummaryLine(1, 0, 1, 13)), outcome.events[0]);
  // A find result of 0 means the text starts with these words; the rest of the line is left
  // unchecked.
  EXPECT_EQ(0u, outcome.events[1].text.find("14 files in ~"));
  EXPECT_EQ(testing::Status(14), outcome.events[4]);
  EXPECT_EQ(14, outcome.result);
  EXPECT_EQ(1, outcome.report.added);
  EXPECT_EQ(1, outcome.report.removed);
  EXPECT_EQ(13, outcome.report.unchanged);

  // The tree holds 14 files after the first update, src/new.txt among them, so 5100 more make
  // 5114. The count passes 5000 once, which gives one progress code before the final 5114.
  for (int i = 0; i < 5100; ++i) m_tree.WriteFile("src/many/f" + std::to_string(i), "");
  const ImportOutcome batches = Run(UpdateWith(false));
  EXPECT_EQ((std::vector<int>{5000, 5114}), testing::Statuses(batches.events));
  EXPECT_EQ(SummaryLine(5100, 0, 0, 14), FoundSummary(batches.events));
}

// Makes one change of each kind, then looks for each expected line anywhere among the messages, so
// the order of the changes does not matter.
TEST_F(UpdateTest, VerboseNamesEveryChange) {
  ASSERT_EQ(kFixtureFiles, Run(ImportWith(true)).result);
  m_tree.WriteFile("src/new.txt", "new");
  m_tree.Remove("src/a.txt");
  m_tree.WriteFile("src/grow.bin", "grown");
  RunOptions options = UpdateWith(false);
  options.verbose = true;
  const ImportOutcome outcome = Run(options);
  SCOPED_TRACE(testing::Describe(outcome.events));
  const std::vector<std::string> texts = testing::Messages(outcome.events);
  const auto has = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // Added and replaced files are named by their path under the source, a removed one by the name
  // its row had in Resources.
  EXPECT_TRUE(has("Added " + m_source + "/new.txt \r\n"));
  EXPECT_TRUE(has("Replaced " + m_source + "/grow.bin \r\n"));
  EXPECT_TRUE(has("Removed " + testing::StoredName(m_source + "/a.txt") + " \r\n"));
  // The exact total of 7 catches what the lookups above cannot: an extra line, such as one for an
  // unchanged file.
  EXPECT_EQ(3 + 1 + 3u, texts.size()) << "three changes, the summary, the statistics";
}

}  // namespace
}  // namespace blobloader
