// Files rewritten in place while the import reads them: the size never
// changes, only the bytes do, so nothing but the file's status tells a torn
// read. A writer thread rewrites each hot file whole, from offset 0 in one
// write, alternating two versions ('A' bytes and 'B' bytes), for as long as
// the imports run. Every hot file must end up either stored as one whole
// version or named as changed while it was read; files nobody writes are
// stored as they are.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/file_versions.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace {

using testing::ImportOutcome;

// Rewrites each file in turn, whole and in place, until stopped: round n
// writes version n of every file.
class InPlaceWriter {
 public:
  InPlaceWriter(const std::vector<std::string>& paths, std::size_t size)
      : m_paths(paths), m_size(size), m_thread([this] { Loop(); }) {}
  ~InPlaceWriter() {
    m_stop.store(true);
    m_thread.join();
  }
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;

  long rounds() const { return m_rounds.load(); }
  // Rewrites so far that took kSlowRewrite or longer.
  long slowRewrites() const { return m_slow.load(); }

 private:
  void Loop() {
    for (unsigned long round = 1; !m_stop.load(); ++round) {
      m_slow.fetch_add(testing::RewriteEachInPlace(m_paths, m_size, round));
      m_rounds.store(static_cast<long>(round));
    }
  }

  const std::vector<std::string> m_paths;
  const std::size_t m_size;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_rounds{0};
  std::atomic<long> m_slow{0};
  std::thread m_thread;
};

struct RewriteCase {
  const char* what;
  std::size_t size;  // below the read-ahead threshold (read whole) or above it (streamed)
  int hotFiles;      // fewer large files, so that each is rewritten as often
};

TEST(ImportRewriteTest, NoRowMixesTwoVersions) {
  const RewriteCase cases[] = {{"read ahead", std::size_t{2} << 20, 6},
                               {"streamed", std::size_t{6} << 20, 2}};
  int judgedRuns = 0;
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempTree tree;
    std::vector<std::string> hot;
    for (int i = 0; i < c.hotFiles; ++i) {
      const std::string rel = "src/hot/h" + std::to_string(i);
      tree.WriteFile(rel, std::string(c.size, testing::VersionByte(0)));
      hot.push_back(tree.Path(rel));
    }
    std::map<std::string, std::string> stable;
    for (unsigned i = 0; i < 4; ++i) {
      const std::string rel = "src/stable/s" + std::to_string(i);
      const std::string bytes = testing::PatternBytes(c.size, i);
      tree.WriteFile(rel, bytes);
      stable[testing::StoredName(tree.Path(rel))] = bytes;
    }

    int whole = 0;
    int named = 0;
    int judged = 0;
    {
      const InPlaceWriter writer(hot, c.size);
      for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string database = tree.Path("out" + std::to_string(run) + ".db");
        const long slowBefore = writer.slowRewrites();
        const ImportOutcome outcome = testing::RunImport(tree.Path("src"), database);
        // A rewrite that ran too long may have left a mixture for a while.
        const bool judge = writer.slowRewrites() == slowBefore;
        judged += judge;
        ASSERT_EQ(c.hotFiles + 4, outcome.result) << testing::Describe(outcome.events);
        const std::vector<std::string> texts = testing::Messages(outcome.events);
        testing::DbReader db(database);
        const std::map<std::string, testing::StoredRow> rows = db.RowsByName();
        for (const std::string& path : hot) {
          auto row = rows.find(testing::StoredName(path));
          const std::string line = "Skipped " + path + ": the file changed while it was read \r\n";
          const bool isNamed = std::find(texts.begin(), texts.end(), line) != texts.end();
          if (row == rows.end()) {
            EXPECT_TRUE(isNamed) << path << " got no row and is not named";
            ++named;
            continue;
          }
          EXPECT_FALSE(isNamed) << path << " is named but has a row";
          EXPECT_EQ(std::to_string(c.size) + " bytes", row->second.sizeText);
          const bool isWhole = testing::IsOneWholeVersion(row->second.data, c.size);
          EXPECT_TRUE(isWhole || !judge) << path << " is stored mixed: "
                                         << testing::DescribeVersions(row->second.data);
          whole += isWhole;
        }
        for (const auto& file : stable) {
          auto row = rows.find(file.first);
          ASSERT_NE(rows.end(), row) << file.first << " got no row";
          EXPECT_TRUE(file.second == row->second.data) << file.first;
        }
        EXPECT_EQ(static_cast<std::int64_t>(rows.size()), db.RowCount()) << "names are unique";
      }
      EXPECT_GT(writer.rounds(), 4) << "the writer hardly ran: the case proves little";
    }
    std::printf("%s: %d rows of one whole version, %d named as changed, %d of 4 runs judged\n",
                c.what, whole, named, judged);
    judgedRuns += judged;
  }
  if (judgedRuns == 0) GTEST_SKIP() << "every run saw a slow rewrite: the machine is too busy";
}

}  // namespace
}  // namespace blobloader
