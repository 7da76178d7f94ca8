#include "cli/help_format.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <boost/program_options/cmdline.hpp>
#include <boost/program_options/value_semantic.hpp>

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

constexpr std::size_t kIndent = 2;  // before the short name
constexpr std::size_t kGap = 2;     // between the option and its text

// "-l, --long", "    --strip-components=N", "-q" for one option.
std::string OptionColumn(const po::option_description& option) {
  // With allow_dash_for_short, the display name is "-x" when there is a
  // short name; otherwise it is the long name.
  const std::string shortName =
      option.canonical_display_name(po::command_line_style::allow_dash_for_short);
  const bool hasShort = shortName.size() == 2 && shortName[0] == '-' && shortName[1] != '-';
  const std::string& longName = option.long_name();
  std::string column = hasShort ? shortName : "  ";
  if (!longName.empty()) column += (hasShort ? ", --" : "  --") + longName;
  if (option.semantic()->max_tokens() > 0) {
    column += (longName.empty() ? " " : "=") + option.format_parameter();
  }
  return column;
}

// The words of text, split at blanks (runs of blanks count as one).
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

std::string FormatOptions(const po::options_description& options, const std::string& heading) {
  std::vector<std::string> columns;
  std::size_t widest = 0;
  for (const auto& option : options.options()) {
    columns.push_back(std::string(kIndent, ' ') + OptionColumn(*option));
    widest = std::max(widest, columns.back().size());
  }
  const std::size_t textColumn = std::min(widest + kGap, kHelpTextColumnCap);

  std::string out;
  if (!heading.empty()) out += heading + "\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string line = columns[i];
    if (line.size() + kGap > textColumn) {
      out += line + "\n";
      line.clear();
    }
    bool lineHasWords = false;
    for (const std::string& word : Words(options.options()[i]->description())) {
      if (lineHasWords && line.size() + 1 + word.size() > kHelpWidth) {
        out += line + "\n";
        line.clear();
        lineHasWords = false;
      }
      if (!lineHasWords) {
        line.resize(textColumn, ' ');
      } else {
        line += ' ';
      }
      line += word;
      lineHasWords = true;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace cli
}  // namespace blobloader
