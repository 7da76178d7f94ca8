// Names in the log and in the rows: a name with control bytes or bytes that
// are not UTF-8 is written escaped in every log line (one event, one line),
// while its row keeps the name byte for byte; names that cannot be told apart
// once stored ("\" in a name) and names that are not UTF-8 get one Note line
// each, at most 100 per run, without changing the result.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/db_reader.h"
#include "testing/event_recorder.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace {

using testing::ImportOutcome;

const char kTooLarge[] = ": too large for one SQLite row (limit 1000000000 bytes) \r\n";
const char kBackslashNote[] = ": its name contains '\\', which reads back as a separator \r\n";
const char kNotUtf8Note[] = ": the name is not valid UTF-8; it is stored byte for byte \r\n";

// How many texts start with prefix.
int CountStartingWith(const std::vector<std::string>& texts, const std::string& prefix) {
  int count = 0;
  for (const std::string& text : texts) count += text.compare(0, prefix.size(), prefix) == 0;
  return count;
}

// A name as it appears in a log line, and the name on disk.
struct NameCase {
  const char* what;
  std::string onDisk;
  std::string inLog;
};

// Each file is one byte longer than one row may be (sparse, never read), so
// that it is named in a Skipped line: the line must be the one text, with
// the name escaped, ending in the only line break.
TEST(ImportNamesTest, SkippedLinesEscapeControlBytesAndInvalidUtf8) {
  const std::vector<NameCase> cases = {
      {"newline", "big\nname", "big\\nname"},
      {"tab and carriage return", "t\tr\rx", "t\\tr\\rx"},
      {"escape and DEL", "e\x1b[31m\x7f", "e\\x1B[31m\\x7F"},
      {"a C1 control in UTF-8", "c1\xc2\x9bq", "c1\\xC2\\x9Bq"},
      {"Latin-1 byte", "caf\xe9", "caf\\xE9"},
      {"cut UTF-8 sequence", "cut\xe2\x82", "cut\\xE2\\x82"},
      {"overlong slash", "ov\xc0\xaf", "ov\\xC0\\xAF"},
      {"UTF-16 surrogate", "sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},
      {"valid UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempTree tree;
    tree.WriteSparse("src/" + c.onDisk, 1000000001);
    tree.WriteFile("src/plain", "p");
    const ImportOutcome outcome = testing::RunImport(tree.Path("src"), tree.Path("out.db"));
    EXPECT_EQ(2, outcome.result);
    const std::vector<std::string> texts = testing::Messages(outcome.events);
    ASSERT_FALSE(texts.empty()) << testing::Describe(outcome.events);
    EXPECT_EQ("Skipped " + tree.Path("src/" + c.inLog) + kTooLarge, texts[0]);
    EXPECT_EQ(texts[0].size() - 1, texts[0].find('\n')) << "one event, one line";
  }
}

// The files are stored under their names byte for byte; the log names the
// ambiguous and the non-UTF-8 ones once each, escaped, after their rows.
TEST(ImportNamesTest, NamesThatReadBackWrongGetOneNoteEach) {
  testing::TempTree tree;
  tree.WriteFile("src/col/x", "in the folder");
  tree.WriteFile("src/col\\x", "a backslash in the name");
  tree.WriteFile("src/caf\xe9", "Latin-1 name");
  tree.WriteFile("src/bad\\dir\xff/inner", "below a folder with both");
  tree.WriteFile("src/caf\xc3\xa9", "a UTF-8 name: no note");
  const std::string src = tree.Path("src");
  const ImportOutcome outcome = testing::RunImport(src, tree.Path("out.db"));
  EXPECT_EQ(5, outcome.result) << testing::Describe(outcome.events);
  EXPECT_EQ(0, outcome.report.filesSkipped);

  const std::vector<std::string> texts = testing::Messages(outcome.events);
  std::vector<std::string> notes;
  for (const std::string& text : texts) {
    if (text.compare(0, 5, "Note ") == 0) notes.push_back(text);
  }
  const std::vector<std::string> expected = {
      "Note " + src + "/col\\x" + kBackslashNote,
      "Note " + src + "/caf\\xE9" + kNotUtf8Note,
      "Note " + src + "/bad\\dir\\xFF/inner" + kBackslashNote,
      "Note " + src + "/bad\\dir\\xFF/inner" + kNotUtf8Note,
  };
  EXPECT_EQ(expected.size(), notes.size()) << testing::Describe(outcome.events);
  for (const std::string& note : expected) {
    EXPECT_EQ(1, CountStartingWith(notes, note)) << note;
  }
  EXPECT_EQ(3u + notes.size(), texts.size()) << "notes add no other line";

  testing::DbReader db(tree.Path("out.db"));
  EXPECT_EQ(5, db.RowCount());
  EXPECT_EQ(2, db.Integer("SELECT count(*) FROM Resources WHERE ResourceName = '" +
                          testing::StoredName(src) + "\\col\\x'"))
      << "both files keep their row under the one name";
  EXPECT_EQ(1, db.Integer("SELECT count(*) FROM Resources WHERE hex(ResourceName) = hex('" +
                          testing::StoredName(src) + "\\caf') || 'E9'"))
      << "the Latin-1 name is stored byte for byte";
}

// Notes are capped at 100 lines per run; the status stays the file count.
TEST(ImportNamesTest, AtMostOneHundredNoteLines) {
  testing::TempTree tree;
  for (int i = 0; i < 130; ++i) tree.WriteFile("src/n\\" + std::to_string(i), "n");
  const ImportOutcome outcome = testing::RunImport(tree.Path("src"), tree.Path("out.db"));
  EXPECT_EQ(130, outcome.result);
  EXPECT_EQ(0, outcome.report.filesSkipped);
  const std::vector<std::string> texts = testing::Messages(outcome.events);
  EXPECT_EQ(100, CountStartingWith(texts, "Note " + tree.Path("src/n\\")));
  EXPECT_EQ(103u, texts.size()) << testing::Describe(outcome.events);
  testing::DbReader db(tree.Path("out.db"));
  EXPECT_EQ(130, db.RowCount());
}

}  // namespace
}  // namespace blobloader
