// The checks of CBlobload::Import over a small fixture tree: which pairs of
// source and database path are rejected (with exactly one text and one code,
// nothing touched), which are run, including relative paths, trailing
// separators and spellings that reach the source through links or "..".
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/import/blobload.h"
#include "engine/names/messages.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace {

using testing::Event;
using testing::ImportOutcome;

// Changes the working directory for the lifetime of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) m_previous = buffer;
    m_changed = ::chdir(dir.c_str()) == 0;
  }
  ~WorkingDirectory() {
    if (!m_previous.empty() && ::chdir(m_previous.c_str()) != 0) {
      // Nothing sensible to do in a destructor; later tests use absolute paths.
    }
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool changed() const { return m_changed; }

 private:
  std::string m_previous;
  bool m_changed = false;
};

struct PathCase {
  const char* name;
  const char* cwd;       // relative to the tree
  const char* source;    // as typed; a leading "@" stands for the tree's root
  const char* database;  // likewise
  int code;              // the rejection's code, or the run's file count (>= 0)
};

// The fixture tree: src holds two files, data one; data2 and out are empty;
// alias is a link to src, loop a link to itself. "<long>" stands for a name
// longer than any file system allows.
const PathCase kCases[] = {
    {"EmptySource", "", "", "@/out/x.db", kInvalidImportPath},
    {"MissingSource", "", "@/nope", "@/out/x.db", kInvalidImportPath},
    {"EmptyDatabasePath", "", "@/src", "", kInvalidSqlitePath},
    // A bare file name lies in the current directory.
    {"BareDatabaseName", "out", "@/src", "x.db", 2},
    {"BareDatabaseNameInTheSource", "src", "@/src", "x.db", kInvalidCombination},
    {"BareDatabaseNameInTheDotSource", "src/sub", ".", "x.db", kInvalidCombination},
    {"BareDatabaseNameBesideARelativeSource", "", "src", "x.db", 2},
    {"MissingDatabaseDirectory", "", "@/src", "@/missing/x.db", kInvalidSqlitePath},
    {"DatabaseInTheSource", "", "@/src", "@/src/x.db", kInvalidCombination},
    {"DatabaseDeeperInTheSource", "", "@/src", "@/src/sub/x.db", kInvalidCombination},
    {"TrailingSeparatorInside", "", "@/src/", "@/src/x.db", kInvalidCombination},
    {"TrailingSeparatorOutside", "", "@/src/", "@/out/x.db", 2},
    {"DatabaseInTheParent", "", "@/src", "@/x.db", 2},
    {"SiblingWhoseNameStartsLikeTheSource", "", "@/data", "@/data2/x.db", 1},
    {"SourceIsARegularFile", "", "@/src/a.txt", "@/out/x.db", 1},
    {"SourceThroughALink", "", "@/alias", "@/src/x.db", kInvalidCombination},
    {"DatabaseThroughALink", "", "@/src", "@/alias/x.db", kInvalidCombination},
    {"DatabaseThroughDotDot", "", "@/src", "@/data2/../src/x.db", kInvalidCombination},
    {"RelativeInside", "", "src", "src/x.db", kInvalidCombination},
    {"RelativeInsideSpelledWithDot", "", "src", "./src/x.db", kInvalidCombination},
    {"RelativeSourceAbsoluteDatabase", "", "src", "@/src/sub/x.db", kInvalidCombination},
    {"RelativeOutside", "", "src", "out/x.db", 2},
    {"DotSourceOutside", "src", ".", "../out/x.db", 2},
    {"DotSourceInside", "src", ".", "./x.db", kInvalidCombination},
    {"RootSource", "", "/", "@/out/x.db", kInvalidCombination},
    // Paths that cannot be resolved are rejected like missing ones, not run.
    {"SourceNameTooLong", "", "@/<long>", "@/out/x.db", kInvalidImportPath},
    {"SourceInALoopOfLinks", "", "@/loop/x", "@/out/x.db", kInvalidImportPath},
    {"DatabaseDirectoryNameTooLong", "", "@/src", "@/<long>/x.db", kInvalidSqlitePath},
    {"DatabaseDirectoryInALoopOfLinks", "", "@/src", "@/loop/x.db", kInvalidSqlitePath},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ImportValidationTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    m_tree.WriteFile("src/a.txt", "a");
    m_tree.WriteFile("src/sub/b.txt", "bb");
    m_tree.WriteFile("data/c.txt", "ccc");
    m_tree.MakeDir("data2");
    m_tree.MakeDir("out");
    m_tree.Symlink(m_tree.Path("src"), "alias");
    m_tree.Symlink(m_tree.Path("loop"), "loop");
  }

  std::string Expand(const std::string& text) const {
    std::string expanded = text.compare(0, 1, "@") == 0 ? m_tree.Root() + text.substr(1) : text;
    const std::string::size_type longAt = expanded.find("<long>");
    if (longAt != std::string::npos) expanded.replace(longAt, 6, std::string(300, 'n'));
    return expanded;
  }

  testing::TempTree m_tree;
};

TEST_P(ImportValidationTest, RejectsOrRuns) {
  const PathCase& c = GetParam();
  const std::string database = Expand(c.database);
  const std::string before = testing::TreeListing(m_tree.Root());

  WorkingDirectory cwd(m_tree.Path(c.cwd));
  ASSERT_TRUE(cwd.changed());
  const ImportOutcome outcome = testing::RunImport(Expand(c.source), database);
  SCOPED_TRACE(testing::Describe(outcome.events));

  if (c.code < 0) {
    const char* text = c.code == kInvalidImportPath    ? messages::kInvalidImportPath
                       : c.code == kInvalidSqlitePath  ? messages::kInvalidSqlitePath
                                                       : messages::kInvalidCombination;
    EXPECT_EQ((std::vector<Event>{testing::Message(text), testing::Status(c.code)}),
              outcome.events);
    EXPECT_EQ(0, outcome.result) << "a rejected request keeps the record's code 0";
    EXPECT_EQ(before, testing::TreeListing(m_tree.Root())) << "a rejected request touched files";
  } else {
    EXPECT_EQ(c.code, outcome.result);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(testing::Status(c.code), outcome.events.back());
    testing::DbReader db(database);
    EXPECT_EQ(c.code, db.RowCount());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ImportValidationTest, ::testing::ValuesIn(kCases),
                         testing::CaseName());

// A relative source is walked as typed: the stored names are relative too.
TEST(ImportRelativePathTest, NamesFollowTheSourceAsTyped) {
  testing::TempTree tree;
  tree.WriteFile("src/sub/b.txt", "bb");
  tree.MakeDir("out");
  WorkingDirectory cwd(tree.Root());
  ASSERT_TRUE(cwd.changed());

  const ImportOutcome outcome = testing::RunImport("src/", "out/x.db");
  ASSERT_EQ(1, outcome.result) << testing::Describe(outcome.events);
  testing::DbReader db(tree.Path("out/x.db"));
  EXPECT_EQ("src\\sub\\b.txt", db.Text("SELECT ResourceName FROM Resources"));
}

}  // namespace
}  // namespace blobloader
