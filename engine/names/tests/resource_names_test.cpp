// The name rules: which stored names become which paths below an extraction
// directory (and which are refused), and which names shell patterns select.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/names/resource_names.h"

namespace blobloader {
namespace names {
namespace {

struct SplitCase {
  std::string name;
  unsigned strip;
  Refusal refusal;
  std::string relative;  // when not refused
  bool droppedParents = false;  // leading ".." components were dropped
};

TEST(ResourceNamesTest, SplitForExtraction) {
  const std::string nul("a\\\0b", 4);
  const SplitCase cases[] = {
      {"\\usr\\share\\doc\\a.txt", 0, Refusal::kNone, "usr/share/doc/a.txt"},
      {"rel\\a", 0, Refusal::kNone, "rel/a"},
      {".\\src\\\\.\\a", 0, Refusal::kNone, "src/a"},
      {"mixed/seps\\a/b", 0, Refusal::kNone, "mixed/seps/a/b"},
      {"\\usr\\share\\doc\\a.txt", 3, Refusal::kNone, "a.txt"},
      {"\\usr\\share\\doc\\a.txt", 4, Refusal::kNothingLeft, ""},
      {"..\\secret", 1, Refusal::kNone, "secret"},  // the ".." is stripped away
      // Leading ".." components go as leading separators do (a source given
      // as "../small"), after the stripping; a later ".." is refused.
      {"..\\..\\x", 0, Refusal::kNone, "x", true},
      {"..\\small\\..\\x", 0, Refusal::kParentComponent, ""},
      {"\\.\\..\\small\\a", 0, Refusal::kNone, "small/a", true},
      {"a\\..\\..\\x", 0, Refusal::kParentComponent, ""},
      {"a\\..\\b", 1, Refusal::kNone, "b", true},
      {"a\\b\\..", 1, Refusal::kParentComponent, ""},
      {"..", 0, Refusal::kNothingLeft, ""},
      {"...\\..a\\a..", 0, Refusal::kNone, ".../..a/a.."},  // only ".." itself is refused
      {nul, 0, Refusal::kNulByte, ""},
      {"", 0, Refusal::kNothingLeft, ""},
      {"\\\\\\", 0, Refusal::kNothingLeft, ""},
      {".\\.", 0, Refusal::kNothingLeft, ""},
      {"caf\xe9\\\xff\xfe", 0, Refusal::kNone, "caf\xe9/\xff\xfe"},
  };
  for (const SplitCase& c : cases) {
    std::string relative;
    bool dropped = false;
    const Refusal refusal = SplitForExtraction(c.name, c.strip, &relative, &dropped);
    EXPECT_EQ(refusal, c.refusal) << c.name << " strip " << c.strip;
    if (c.refusal == Refusal::kNone) {
      EXPECT_EQ(relative, c.relative) << c.name;
      EXPECT_EQ(dropped, c.droppedParents) << c.name;
    }
  }
}

// A name and whether the selection under test selects it.
struct Probe {
  const char* name;
  bool selected;
};

void ExpectSelections(NameSelection* selection, const std::vector<Probe>& probes) {
  for (const Probe& probe : probes) {
    EXPECT_EQ(selection->Select(probe.name), probe.selected) << probe.name;
  }
}

TEST(ResourceNamesTest, PatternsSelectWholeNamesAndDirectoryPrefixes) {
  NameSelection selection({"/usr/share/doc/", "*.html", "/opt/?", "none*", "/usr/shar"});
  ExpectSelections(&selection, {
      {"/usr/share/doc", true},            // the directory's own name
      {"/usr/share/doc/bash/README", true},  // below it
      {"/usr/share/doc2/x", false},        // a longer name is no prefix
      {"/usr/share/docs/a.html", true},    // '*' matches '/' too
      {"/opt/x/y", true},                  // a glob on a directory prefix
      {"/opt/xy", false},
      {"/usr/share", false},
  });
  EXPECT_EQ(selection.Unmatched(), (std::vector<std::string>{"none*", "/usr/shar"}));

  NameSelection all;
  EXPECT_TRUE(all.Select("anything"));
  EXPECT_TRUE(all.Unmatched().empty());
}

// Literal patterns alone, of names with and without a leading '/': "/"
// selects every name that starts with one, a name given twice is marked
// twice, and a prefix counts only up to a '/'.
TEST(ResourceNamesTest, LiteralPatternsSelectByNameAndPrefix) {
  NameSelection selection({"/", "a/b", "a/b", "c", "e/"});
  ExpectSelections(&selection, {
      {"/x/y", true}, {"a/b", true},  {"a/bc", false}, {"a/b/c", true},
      {"c", true},    {"cd", false},  {"x/c", false},  {"e2/f", false},
  });
  EXPECT_EQ(selection.Unmatched(), (std::vector<std::string>{"e/"}));
}

// A pattern without a leading '/' also matches a name without its leading
// separators and "." or ".." components, as tar matches members; one with a
// leading '/' matches as it is; an empty pattern selects nothing.
TEST(ResourceNamesTest, PatternsWithoutALeadingSlashMatchTheNameWithoutItsLead) {
  NameSelection selection({"etc/passwd", "small", "sh*/b?", "/rel", "", "//x"});
  ExpectSelections(&selection, {
      {"/etc/passwd", true},     // as the import of "/etc" stores it
      {"//etc/passwd", true},
      {"/etc/passwd/x", true},   // below it
      {"/../small/a", true},     // a source given as "../small"
      {"./small", true},
      {"/a/small", false},       // only the lead goes, not a directory
      {"/share/bc", true},
      {"rel/x", false},          // "/rel" keeps its '/'
      {"/rel/x", true},
      {"/", false},              // nothing selects it but "/"
  });
  EXPECT_EQ(selection.Unmatched(), (std::vector<std::string>{"", "//x"}));
  EXPECT_EQ(LeadingPartsLength("/../a/b"), 4u);
  EXPECT_EQ(LeadingPartsLength("a/b"), 0u);
  EXPECT_EQ(LeadingPartsLength("/.."), 1u) << "the last component stays";
}

TEST(ResourceNamesTest, EveryPatternThatMatchesIsMarked) {
  NameSelection selection({"/a", "/a/*"});
  EXPECT_TRUE(selection.Select("/a/b"));
  EXPECT_TRUE(selection.Unmatched().empty()) << "the second pattern matched the same row";
}

}  // namespace
}  // namespace names
}  // namespace blobloader
