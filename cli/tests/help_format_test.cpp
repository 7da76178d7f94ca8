// The GNU layout of the option lists, and the help texts that use it.
#include "cli/help_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/program_options.hpp>

#include "cli/options.h"
#include "cli/subcommand.h"

namespace blobloader {
namespace cli {
namespace {

namespace po = boost::program_options;

// At 145 or so characters this needs three lines beside --overwrite, so the wrapping case sees a
// first line and two continuation lines.
const std::string kLongText =
    "replace existing files (each through a temporary file and a rename); without it an "
    "existing file is left untouched and named";

// Each case builds its own option list in a lambda called on the spot, and the whole formatted
// text is compared, so a change of a single space fails.
TEST(HelpFormat, ColumnsValuesAndWrapping) {
  const std::string unbroken(70, 'x');
  const struct Case {
    const char* what;
    po::options_description options;
    std::string expected;
  } cases[] = {
      {"short and long names, long only with a value, text two spaces after the widest",
       [] {
         // The widest entry, --strip-components=N, ends at column 26 counting the six-column
         // indent, so every text starts after column 28.
         po::options_description o;
         o.add_options()("long,l", "print sizes")(
             "strip-components", po::value<unsigned>()->value_name("N"), "drop N")(
             "index", "make the index");
         return o;
       }(),
       "Options:\n"
       "  -l, --long                print sizes\n"
       "      --strip-components=N  drop N\n"
       "      --index               make the index\n"},
      {"a value without a name is arg",
       [] {
         po::options_description o;
         o.add_options()("level", po::value<int>(), "how much");
         return o;
       }(),
       "Options:\n"
       "      --level=arg  how much\n"},
      {"wrapped at 79 columns, the next lines under the text",
       [] {
         // Text starts after column 19, which leaves 60. The first line takes 59, and "rename);"
         // would pass 79, so it moves down.
         po::options_description o;
         o.add_options()("overwrite", kLongText.c_str())("quiet,q", "say nothing");
         return o;
       }(),
       "Options:\n"
       "      --overwrite  replace existing files (each through a temporary file and a\n"
       "                   rename); without it an existing file is left untouched and\n"
       "                   named\n"
       "  -q, --quiet      say nothing\n"},
      {"an option past the column cap gets its text on the next line",
       [] {
         // This option ends at column 33, beyond the 30 where texts begin here. Only its own text
         // drops to the next line; --quiet keeps text beside it.
         po::options_description o;
         o.add_options()("a-very-long-option-name", po::value<std::string>()->value_name("X"),
                         "text")("quiet,q", "say nothing");
         return o;
       }(),
       "Options:\n"
       "      --a-very-long-option-name=X\n"
       "                              text\n"
       "  -q, --quiet                 say nothing\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatOptions(c.options), c.expected) << c.what;
  }

  // The text column is 11, which leaves 68 columns, fewer than the 70 of the unbroken word. The
  // empty second argument gives output without the "Options:" heading.
  po::options_description unbreakable;
  unbreakable.add_options()("x", (std::string("see ") + unbroken + " there").c_str());
  EXPECT_EQ(FormatOptions(unbreakable, ""),
            "      --x  see\n           " + unbroken + "\n           there\n")
      << "a word longer than the room stands alone, unbroken";
}

// Every help the program prints: GNU option names, no line past 79 columns.
TEST(HelpFormat, EveryHelpTextFitsTheGnuLayout) {
  std::vector<std::pair<std::string, std::string> > texts{{"--help", HelpText()}};
  // Subcommands are taken from the program's own table, so one added there is checked here without
  // a change to the test.
  for (const Subcommand& command : Subcommands()) texts.emplace_back(command.name, command.help());
  for (const auto& text : texts) {
    std::istringstream lines(text.second);
    std::string line;
    while (std::getline(lines, line)) {
      // size() counts bytes, so a non-ASCII character in a help text counts as more than one
      // column.
      EXPECT_LE(line.size(), kHelpWidth) << text.first << ": " << line;
      // "[ --" is how Boost's own printing joins a short and a long name, as in "-q [ --quiet ]";
      // finding it means a help text bypassed FormatOptions.
      EXPECT_EQ(line.find("[ --"), std::string::npos) << text.first << ": " << line;
    }
  }
}

}  // namespace
}  // namespace cli
}  // namespace blobloader
