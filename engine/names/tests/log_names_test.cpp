// LogName and IsValidUtf8 over a table of names: what is escaped, what is
// copied, and where a sequence that is not UTF-8 ends.
#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/names/log_names.h"

namespace blobloader {
namespace {

// The fields are the case's label, the raw name, the text expected from LogName and the verdict
// expected from IsValidUtf8. The last two are independent: "a\nb" is valid UTF-8 and still gets
// escaped.
struct NameCase {
  const char* what;
  std::string name;
  std::string inLog;
  bool utf8;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case, not
// the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

// Backslashes are copied as they are, so the log text cannot be turned back into the name for
// certain. Literals are split after "\xa8" because a hex escape would swallow the following "b" as
// another digit, and the C0 case passes a length of 4 because its first byte is NUL.
const NameCase kCases[] = {
    {"plain", "/usr/share/doc/a.txt", "/usr/share/doc/a.txt", true},
    {"empty", "", "", true},
    {"backslash and quotes", "a\\b 'c' \"d\"", "a\\b 'c' \"d\"", true},
    {"line breaks and tab", "a\nb\rc\td", "a\\nb\\rc\\td", true},
    {"other C0 controls", std::string("\x00\x01\x1b\x1f", 4), "\\x00\\x01\\x1B\\x1F", true},
    {"DEL", "x\x7f", "x\\x7F", true},
    {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9", true},
    {"C1 controls", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F\xc2\xa0", true},
    {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xe2\x80\xaa",
     "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c\xe2\x80\xaa", true},
    {"three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
     "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
    {"Latin-1 byte", "caf\xe9!", "caf\\xE9!", false},
    {"Latin-1 byte after a long ASCII run", "/usr/share/doc/caf\xe9-1.0.txt",
     "/usr/share/doc/caf\\xE9-1.0.txt", false},
    {"cut sequence after a long ASCII run", "/usr/share/doc/\xe2\x82", "/usr/share/doc/\\xE2\\x82",
     false},
    {"UTF-8 after a long ASCII run", "/usr/share/doc/caf\xc3\xa9-1.0.txt",
     "/usr/share/doc/caf\xc3\xa9-1.0.txt", true},
    {"lone continuation", "\x80z", "\\x80z", false},
    {"cut sequence at the end", "a\xe2\x82", "a\\xE2\\x82", false},
    {"cut sequence before ASCII", "\xe2\x82z", "\\xE2\\x82z", false},
    {"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF", false},
    {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80", false},
    {"above U+10FFFF", "\xf4\x90\x80\x80\xf5", "\\xF4\\x90\\x80\\x80\\xF5", false},
    {"0xFE and 0xFF", "\xfe\xff", "\\xFE\\xFF", false},
};

class LogNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LogNamesTest, EscapesWhatBreaksALogLine) {
  EXPECT_EQ(GetParam().inLog, LogName(GetParam().name));
  EXPECT_EQ(GetParam().utf8, IsValidUtf8(GetParam().name));
  const std::string logged = LogName(GetParam().name);
  EXPECT_TRUE(IsValidUtf8(logged)) << "a log name is always UTF-8";
  // Without the cast, bytes such as 0xC3 would be negative where char is signed and would count as
  // below 0x20.
  for (const char c : logged) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "a control byte is left";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, LogNamesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                           // Test names may not hold spaces or punctuation, so "C1 controls"
                           // becomes "C1controls". Labels must still differ after this, as
                           // duplicate test names are rejected.
                           std::string name;
                           for (const char c : std::string(param.param.what)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace blobloader
