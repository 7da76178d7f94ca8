// The option list of a program's --help in the GNU layout that Debian users
// read in every other program:
//
//   Options:
//     -l, --long                 print each row's size in bytes before its
//                                name, and a total line at the end
//         --strip-components=N   drop the first N components of each name
//
// The short name (if any), a comma, the long name and "=VALUE" for an option
// that takes a value; the text starts two spaces after the widest option
// (at most at column kHelpTextColumnCap), and is wrapped at kHelpWidth
// columns. Used by every help text of blobloader-cli and by the dialog's.
//
// Thread-safety: a plain function without shared state; any thread.
#ifndef BLOBLOADER_CLI_HELP_FORMAT_H_
#define BLOBLOADER_CLI_HELP_FORMAT_H_

#include <cstddef>
#include <string>

#include <boost/program_options/options_description.hpp>

namespace blobloader {
namespace cli {

// No line of a help text is longer than this.
constexpr std::size_t kHelpWidth = 79;
// The text of an option starts at this column at the latest; an option that
// reaches beyond it gets its text on the next line.
constexpr std::size_t kHelpTextColumnCap = 30;

// heading (when not empty) on a line of its own, then one entry per option of
// options (those of groups added with add() included), in their order. An
// option that takes a value shows its value_name ("arg" when it has none).
// A word longer than the room left is put on a line of its own, unbroken.
// Ends in a newline.
std::string FormatOptions(const boost::program_options::options_description& options,
                          const std::string& heading = "Options:");

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_HELP_FORMAT_H_
