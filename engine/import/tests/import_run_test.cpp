// The run over fixture trees, judged through SQLite: the rows (names, size
// texts, bytes, storage class, order), the batches and their progress events,
// the statistics, and the entries that get no row (the database itself, files
// too large for one value, unreadable files and directories).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/import/blobload.h"
#include "testing/as_nobody.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"
#include "testing/db_writer.h"
#include "testing/event_recorder.h"
#include "testing/many_files.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace {

using testing::Event;
using testing::ImportOutcome;
using testing::StoredRow;

// True when text is prefix, then a number as the statistics print it, then
// suffix. The number is digits, or (fixed) blanks, digits, "." and two digits.
bool MatchesNumberBetween(const std::string& text, const std::string& prefix, bool fixed,
                          const std::string& suffix) {
  if (text.size() < prefix.size() + suffix.size() + 1) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string number = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (fixed) {
    number.erase(0, number.find_first_not_of(' '));
    if (number.size() < 4 || number[number.size() - 3] != '.') return false;
    number.erase(number.size() - 3, 1);
  }
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

// Checks that events end in the three statistics lines for count files and
// the final count, with finite numbers.
void ExpectStatisticsEnd(const std::vector<Event>& events, int count) {
  SCOPED_TRACE(testing::Describe(events));
  ASSERT_GE(events.size(), 4u);
  const std::size_t n = events.size();
  EXPECT_EQ(testing::Status(count), events[n - 1]);
  const std::string& line1 = events[n - 4].text;
  const std::string& line2 = events[n - 3].text;
  const std::string& line3 = events[n - 2].text;
  EXPECT_TRUE(MatchesNumberBetween(line1, std::to_string(count) + " files in ~", true,
                                   " seconds \r\n"))
      << line1;
  EXPECT_TRUE(MatchesNumberBetween(line2, "~", false, " files inserted per second \r\n")) << line2;
  EXPECT_TRUE(MatchesNumberBetween(line3, "~1 file every ", true, " milliseconds \r\n")) << line3;
}

class ImportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.MakeDir("src");
    m_tree.MakeDir("db");
    m_source = m_tree.Path("src");
    m_database = m_tree.Path("db/out.sqlite3");
  }

  ImportOutcome Run() { return testing::RunImport(m_source, m_database); }

  testing::TempTree m_tree;
  std::string m_source;
  std::string m_database;
};

// Every regular file becomes one row in walk order, byte for byte, with its
// full path as name, whatever the separator at the end of the source.
TEST_F(ImportRunTest, StoresEveryRegularFileInWalkOrder) {
  m_tree.WriteFile("src/a.txt", "hello");
  m_tree.WriteFile("src/empty", "");
  m_tree.WriteFile("src/zeros", std::string("\0\0\x01\0", 4));
  m_tree.WriteFile("src/caf\xe9\xff.bin", "\xff\xfe\x80 not UTF-8");
  m_tree.WriteFile("src/back\\slash name", "a backslash and a blank in the name");
  m_tree.WriteFile("src/sub/deeper/x.bin", testing::PatternBytes(70001, 1));
  m_tree.WriteFile("src/sub/four", testing::PatternBytes(4096, 2));
  m_tree.Symlink("a.txt", "src/link-to-file");
  m_tree.Symlink("sub", "src/link-to-dir");
  m_tree.MakeFifo("src/fifo");
  const std::vector<std::string> files = testing::RegularFilesInWalkOrder(m_source);
  ASSERT_EQ(8u, files.size());

  for (const char* suffix : {"", "/", "//"}) {
    SCOPED_TRACE(std::string("source with suffix \"") + suffix + "\"");
    const ImportOutcome outcome = testing::RunImport(m_source + suffix, m_database);
    EXPECT_EQ(8, outcome.result);
    // The two names that do not read back as they are get a note each.
    ASSERT_EQ(6u, outcome.events.size()) << testing::Describe(outcome.events);
    const std::vector<std::string> texts = testing::Messages(outcome.events);
    const std::vector<std::string> notes(texts.begin(), texts.begin() + 2);
    for (const std::string& note :
         {"Note " + m_source + "/caf\\xE9\\xFF.bin: the name is not valid UTF-8; it is stored "
          "byte for byte \r\n",
          "Note " + m_source + "/back\\slash name: its name contains '\\', which reads back as a "
          "separator \r\n"}) {
      EXPECT_EQ(1, std::count(notes.begin(), notes.end(), note)) << note;
    }
    ExpectStatisticsEnd(outcome.events, 8);

    testing::DbReader db(m_database);
    const std::vector<StoredRow> rows = db.Rows();
    ASSERT_EQ(files.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string bytes = testing::ReadWholeFile(files[i]);
      EXPECT_EQ(static_cast<std::int64_t>(i + 1), rows[i].rowid);
      EXPECT_EQ(testing::StoredName(files[i]), rows[i].name);
      EXPECT_EQ(std::to_string(bytes.size()) + " bytes", rows[i].sizeText) << files[i];
      EXPECT_EQ("blob", rows[i].dataType) << files[i];
      EXPECT_TRUE(bytes == rows[i].data) << files[i] << " is not stored byte for byte";
    }
  }
  // The absolute source gives absolute names, with backslashes throughout.
  testing::DbReader db(m_database);
  EXPECT_EQ(testing::StoredName(m_source) + "\\sub\\deeper\\x.bin",
            db.Text("SELECT ResourceName FROM Resources WHERE ResourceName LIKE '%x.bin'"));
  EXPECT_EQ('\\', db.Text("SELECT ResourceName FROM Resources LIMIT 1").at(0));
  EXPECT_EQ(1, db.Integer("SELECT count(*) FROM Resources WHERE ResourceSize = '0 bytes' "
                          "AND typeof(ResourceData) = 'blob' AND length(ResourceData) = 0"));
}

// A source that names a file imports that one file; an empty file gets a
// zero-length BLOB, not NULL.
TEST_F(ImportRunTest, SourceThatIsAnEmptyFileGetsItsRow) {
  m_tree.WriteFile("src/empty", "");
  const ImportOutcome outcome = testing::RunImport(m_tree.Path("src/empty"), m_database);
  EXPECT_EQ(1, outcome.result) << testing::Describe(outcome.events);
  testing::DbReader db(m_database);
  const std::vector<StoredRow> rows = db.Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(testing::StoredName(m_tree.Path("src/empty")), rows[0].name);
  EXPECT_EQ("0 bytes", rows[0].sizeText);
  EXPECT_EQ("blob", rows[0].dataType);
}

TEST_F(ImportRunTest, EmptyTreeGivesTheEmptyTableAndFiniteStatistics) {
  const ImportOutcome outcome = Run();
  EXPECT_EQ(0, outcome.result);
  ASSERT_EQ(4u, outcome.events.size()) << testing::Describe(outcome.events);
  ExpectStatisticsEnd(outcome.events, 0);
  EXPECT_EQ("~0 files inserted per second \r\n", outcome.events[1].text);
  EXPECT_EQ("~1 file every 0.00 milliseconds \r\n", outcome.events[2].text);

  testing::DbReader db(m_database);
  EXPECT_EQ(0, db.RowCount());
  EXPECT_EQ(32768, db.Integer("PRAGMA page_size"));
  EXPECT_EQ("CREATE TABLE Resources  ( ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB )",
            db.Text("SELECT sql FROM sqlite_master WHERE name = 'Resources'"));
  EXPECT_EQ(1, db.Integer("SELECT count(*) FROM sqlite_master"));
  EXPECT_EQ("ok", db.Text("PRAGMA integrity_check"));
}

TEST_F(ImportRunTest, SecondRunReplacesTheFirstRunsRows) {
  m_tree.WriteFile("src/first/one.txt", "1");
  m_tree.WriteFile("src/first/two.txt", "22");
  ASSERT_EQ(2, Run().result);
  m_tree.Remove("src/first/one.txt");
  m_tree.Remove("src/first/two.txt");
  m_tree.WriteFile("src/second.txt", "333");
  ASSERT_EQ(1, Run().result);

  testing::DbReader db(m_database);
  const std::vector<StoredRow> rows = db.Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(1, rows[0].rowid);
  EXPECT_EQ(testing::StoredName(m_tree.Path("src/second.txt")), rows[0].name);
  EXPECT_EQ(32768, db.Integer("PRAGMA page_size"));
}

// 12,345 files: progress at 5000 and 10000, then the statistics, then the
// total; exactly 5000 files: progress at 5000 and the total 5000.
TEST_F(ImportRunTest, ProgressAtEveryBatchOf5000) {
  struct Case {
    int files;
    std::vector<int> statuses;
  };
  const Case cases[] = {{12345, {5000, 10000, 12345}}, {5000, {5000, 5000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files");
    testing::TempTree tree;
    testing::WriteManyFiles(tree.Root(), static_cast<std::uint64_t>(c.files), 1, 8);
    const std::string database = m_tree.Path("db/batches.sqlite3");
    const ImportOutcome outcome = testing::RunImport(tree.Root(), database);
    EXPECT_EQ(c.files, outcome.result);
    EXPECT_EQ(c.statuses, testing::Statuses(outcome.events));
    // Nothing but the progress events comes before the statistics.
    EXPECT_EQ(c.statuses.size() + 3, outcome.events.size()) << testing::Describe(outcome.events);
    ExpectStatisticsEnd(outcome.events, c.files);

    testing::DbReader db(database);
    EXPECT_EQ(c.files, db.RowCount());
    EXPECT_EQ(c.files, db.Integer("SELECT max(rowid) FROM Resources"));
  }
}

// When the 5000th counted file gets no row, no batch switch and no progress
// event happen at 5000, and the later inserts (5001 ...) make none either.
TEST_F(ImportRunTest, FileWithoutRowTriggersNoBatchSwitch) {
  for (const char* dir : {"d0", "d1", "d2"}) m_tree.MakeDir(std::string("src/") + dir);
  // The roles follow the order in which the walk meets the three directories.
  const std::vector<std::string> order = testing::NamesInReaddirOrder(m_source);
  ASSERT_EQ(3u, order.size());
  for (int i = 0; i < 4999; ++i) m_tree.WriteFile("src/" + order[0] + "/f" + std::to_string(i), "x");
  m_tree.Symlink(m_database, "src/" + order[1] + "/database-link");
  for (int i = 0; i < 10; ++i) m_tree.WriteFile("src/" + order[2] + "/g" + std::to_string(i), "y");

  const ImportOutcome outcome = Run();
  EXPECT_EQ(5010, outcome.result);
  EXPECT_EQ(std::vector<int>{5010}, testing::Statuses(outcome.events));
  testing::DbReader db(m_database);
  EXPECT_EQ(5009, db.RowCount());
}

// A link to the database being written is counted, named and skipped.
TEST_F(ImportRunTest, SkipsTheDatabaseItself) {
  m_tree.WriteFile("src/a.txt", "a");
  m_tree.Symlink(m_database, "src/db-link");
  const ImportOutcome outcome = Run();
  EXPECT_EQ(2, outcome.result);
  const std::vector<std::string> texts = testing::Messages(outcome.events);
  ASSERT_EQ(5u, texts.size()) << testing::Describe(outcome.events);
  EXPECT_EQ("Skipped " + m_source + "/db-link: it is the database being written \r\n", texts[0]);
  EXPECT_EQ("1 files got no row, 0 directories could not be listed \r\n", texts[1]);
  ExpectStatisticsEnd(outcome.events, 2);
  EXPECT_EQ(1, outcome.report.filesSkipped);

  testing::DbReader db(m_database);
  const std::vector<StoredRow> rows = db.Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(testing::StoredName(m_source + "/a.txt"), rows[0].name);
}

// A row holds at most SQLite's length limit (1,000,000,000 bytes) of name,
// size text and contents together: a file one byte above the limit, and a
// file that fits the limit alone but not with its name, are skipped and
// named with the limit, never stored truncated; neither is read at all.
TEST_F(ImportRunTest, SkipsAFileTooLargeForOneRow) {
  for (const off_t size : {off_t{1000000001}, off_t{999999975}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    testing::TempTree tree;
    tree.WriteFile("small.txt", "small");
    tree.WriteSparse("huge.bin", size);
    const ImportOutcome outcome = testing::RunImport(tree.Root(), m_database);
    EXPECT_EQ(2, outcome.result);
    const std::vector<std::string> texts = testing::Messages(outcome.events);
    ASSERT_EQ(5u, texts.size()) << testing::Describe(outcome.events);
    EXPECT_EQ("Skipped " + tree.Path("huge.bin") +
                  ": too large for one SQLite row (limit 1000000000 bytes) \r\n",
              texts[0]);
    EXPECT_EQ("1 files got no row, 0 directories could not be listed \r\n", texts[1]);

    testing::DbReader db(m_database);
    EXPECT_EQ(1, db.RowCount());
    EXPECT_EQ("5 bytes", db.Text("SELECT ResourceSize FROM Resources"));
  }
}

// Files above the read-ahead threshold are streamed into their BLOB, and
// files read whole from 1 MiB on are written into their BLOB's pages; the
// rows must be exact at and around both thresholds and well above them.
TEST_F(ImportRunTest, StreamsLargeFilesExactly) {
  const std::size_t sizes[] = {(1u << 20) - 1, 1u << 20,     (4u << 20) - 1,
                               4u << 20,       (4u << 20) + 1, 20u << 20,
                               (1u << 20) * 3 + 7};
  constexpr std::size_t kFiles = sizeof sizes / sizeof sizes[0];
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < kFiles; ++i) {
    contents.push_back(testing::PatternBytes(sizes[i], 10 + i));
    m_tree.WriteFile("src/big" + std::to_string(i), contents.back());
  }
  const ImportOutcome outcome = Run();
  EXPECT_EQ(static_cast<int>(kFiles), outcome.result);
  EXPECT_EQ(4u, outcome.events.size()) << testing::Describe(outcome.events);

  testing::DbReader db(m_database);
  const std::vector<StoredRow> rows = db.Rows();
  ASSERT_EQ(kFiles, rows.size());
  for (const StoredRow& row : rows) {
    const std::size_t i = static_cast<std::size_t>(row.name.back() - '0');
    ASSERT_LT(i, kFiles);
    EXPECT_EQ(std::to_string(sizes[i]) + " bytes", row.sizeText);
    EXPECT_EQ("blob", row.dataType);
    EXPECT_TRUE(contents[i] == row.data) << row.name << " is not stored byte for byte";
  }
  EXPECT_EQ("ok", db.Text("PRAGMA integrity_check"));
}

// What is at the database path decides whether it may be replaced.
struct ExistingCase {
  const char* name;
  void (*make)(testing::TempTree& tree);
  bool replaced;
  const char* rebuilt = nullptr;  // below db/: the file a link at the path leads to
};

const ExistingCase kExisting[] = {
    {"Document",
     [](testing::TempTree& t) { t.WriteFile("db/out.sqlite3", "Dear diary"); },
     false},
    {"ShorterThanTheHeader",
     [](testing::TempTree& t) { t.WriteFile("db/out.sqlite3", "SQLite"); },
     false},
    {"Directory",
     [](testing::TempTree& t) { t.WriteFile("db/out.sqlite3/keep", "k"); },
     false},
    {"Fifo", [](testing::TempTree& t) { t.MakeFifo("db/out.sqlite3"); }, false},
    {"LinkToADocument",
     [](testing::TempTree& t) {
       t.WriteFile("db/diary.txt", "Dear diary");
       t.Symlink("diary.txt", "db/out.sqlite3");
     },
     false},
    {"EmptyFile", [](testing::TempTree& t) { t.WriteFile("db/out.sqlite3", ""); },
     true},
    {"OldDatabase",
     [](testing::TempTree& t) {
       t.MakeDir("db");
       testing::DbWriter(t.Path("db/out.sqlite3")).CreateResources();
     },
     true},
    {"HeaderThenNoise",
     [](testing::TempTree& t) {
       t.WriteFile("db/out.sqlite3", std::string("SQLite format 3\0", 16) + testing::PatternBytes(200, 3));
     },
     false},
    {"DanglingLink",
     [](testing::TempTree& t) { t.Symlink("nowhere", "db/out.sqlite3"); },
     true, "nowhere"},
};

class ExistingDatabasePathTest : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingDatabasePathTest, ReplacesOnlyDatabasesAndEmptyFiles) {
  testing::TempTree tree;
  tree.WriteFile("src/a.txt", "a");
  const std::string database = tree.Path("db/out.sqlite3");
  GetParam().make(tree);
  const std::string before = testing::TreeListing(tree.Path("db"));
  const std::string linkTarget = testing::ReadWholeFile(tree.Path("db/diary.txt"));

  const ImportOutcome outcome = testing::RunImport(tree.Path("src"), database);
  if (GetParam().replaced) {
    EXPECT_EQ(1, outcome.result) << testing::Describe(outcome.events);
    // A link stays a link: the file it leads to is the new database.
    const std::string rebuilt =
        GetParam().rebuilt ? tree.Path(std::string("db/") + GetParam().rebuilt) : database;
    struct stat st;
    ASSERT_EQ(0, ::lstat(rebuilt.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the new database is not a file of its own";
    ASSERT_EQ(0, ::lstat(database.c_str(), &st));
    EXPECT_EQ(GetParam().rebuilt != nullptr, S_ISLNK(st.st_mode));
    testing::DbReader db(rebuilt);
    EXPECT_EQ(1, db.RowCount());
  } else {
    EXPECT_EQ(kDatabaseRefused, outcome.result);
    EXPECT_EQ((std::vector<Event>{
                  testing::Message("Database file left untouched: " + database +
                                   " is not an SQLite database."),
                  testing::Status(kDatabaseRefused)}),
              outcome.events);
    EXPECT_EQ(before, testing::TreeListing(tree.Path("db")));
    EXPECT_EQ(linkTarget, testing::ReadWholeFile(tree.Path("db/diary.txt")));
  }
}

INSTANTIATE_TEST_SUITE_P(AtTheDatabasePath, ExistingDatabasePathTest, ::testing::ValuesIn(kExisting),
                         testing::CaseName());

// A database that SQLite cannot create ends the run with the cause and -5.
TEST_F(ImportRunTest, DatabaseThatCannotBeOpenedEndsTheRun) {
  struct stat st;
  if (::stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc here";
  m_tree.WriteFile("src/a.txt", "a");
  const ImportOutcome outcome = testing::RunImport(m_source, "/proc/blobloader-test.sqlite3");
  EXPECT_EQ(kDatabaseFailed, outcome.result);
  EXPECT_EQ((std::vector<Event>{
                testing::Message("Database error: open failed: unable to open database file."),
                testing::Status(kDatabaseFailed)}),
            outcome.events);
}

// Permission denied needs an ordinary user: the import runs as nobody in a
// child process.
class AsNobodyTest : public ImportRunTest {
 protected:
  void SetUp() override {
    ImportRunTest::SetUp();
    m_tree.Chmod("", 0755);
    m_tree.Chmod("db", 0777);
  }

  // Runs the import as nobody; skips the test when that is not possible.
  bool RunAsNobody(ImportOutcome* outcome) {
    const std::string source = m_source;
    const std::string database = m_database;
    const testing::ChildOutcome child = testing::RunAsNobody(
        [&] { return testing::Encode(testing::RunImport(source, database)); });
    if (!child.ran) {
      m_whyNot = child.whyNot;
      return false;
    }
    *outcome = testing::Decode(child.output);
    return true;
  }

  std::string m_whyNot;
};

TEST_F(AsNobodyTest, UnreadableFilesAndDirectoriesAreNamedAndSummed) {
  m_tree.WriteFile("src/a.txt", "readable");
  m_tree.WriteFile("src/secret", "nobody may read this");
  m_tree.Chmod("src/secret", 0);
  m_tree.WriteFile("src/locked/inner.txt", "cannot be listed");
  m_tree.Chmod("src/locked", 0);
  ImportOutcome outcome;
  if (!RunAsNobody(&outcome)) GTEST_SKIP() << m_whyNot;

  EXPECT_EQ(2, outcome.result) << "the unreadable file is a regular file met";
  const std::vector<std::string> texts = testing::Messages(outcome.events);
  ASSERT_EQ(6u, texts.size()) << testing::Describe(outcome.events);
  const std::vector<std::string> skips(texts.begin(), texts.begin() + 2);
  EXPECT_NE(skips.end(), std::find(skips.begin(), skips.end(),
                                   "Skipped " + m_source + "/secret: Permission denied \r\n"));
  EXPECT_NE(skips.end(),
            std::find(skips.begin(), skips.end(),
                      "Skipped directory " + m_source + "/locked: Permission denied \r\n"));
  EXPECT_EQ("1 files got no row, 1 directories could not be listed \r\n", texts[2]);
  ExpectStatisticsEnd(outcome.events, 2);

  testing::DbReader db(m_database);
  EXPECT_EQ(1, db.RowCount());
  EXPECT_EQ("readable", db.Text("SELECT ResourceData FROM Resources"));
}

TEST_F(AsNobodyTest, SkipLinesAreCappedButAllAreSummed) {
  for (int i = 0; i < 150; ++i) {
    m_tree.WriteFile("src/u" + std::to_string(i), "secret");
    m_tree.Chmod("src/u" + std::to_string(i), 0);
  }
  ImportOutcome outcome;
  if (!RunAsNobody(&outcome)) GTEST_SKIP() << m_whyNot;

  EXPECT_EQ(150, outcome.result);
  const std::vector<std::string> texts = testing::Messages(outcome.events);
  ASSERT_EQ(100u + 1 + 1 + 3, texts.size()) << testing::Describe(outcome.events);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(0u, texts[i].find("Skipped " + m_source + "/u"));
  EXPECT_EQ("Further entries that got no row are not listed \r\n", texts[100]);
  EXPECT_EQ("150 files got no row, 0 directories could not be listed \r\n", texts[101]);
  testing::DbReader db(m_database);
  EXPECT_EQ(0, db.RowCount());
}

// An old database that cannot be deleted is neither appended to nor reused.
TEST_F(AsNobodyTest, DatabaseThatCannotBeDeletedEndsTheRun) {
  m_tree.WriteFile("src/a.txt", "a");
  testing::DbWriter(m_database).CreateResources();
  const std::string old = testing::ReadWholeFile(m_database);
  m_tree.Chmod("db/out.sqlite3", 0666);
  m_tree.Chmod("db", 0555);
  ImportOutcome outcome;
  if (!RunAsNobody(&outcome)) GTEST_SKIP() << m_whyNot;

  EXPECT_EQ(kDatabaseFailed, outcome.result);
  EXPECT_EQ((std::vector<Event>{testing::Message("Database file could not be deleted: " +
                                                 m_database + ": Permission denied."),
                                testing::Status(kDatabaseFailed)}),
            outcome.events);
  EXPECT_TRUE(old == testing::ReadWholeFile(m_database));
}

}  // namespace
}  // namespace blobloader
