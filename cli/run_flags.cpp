/*
 * Declares the flags of an import or update and carries their parsed values into RunOptions. The
 * functions work in pairs: what AddExcludeFlags and AddRunFlags declare, ReadExcludeFlags and
 * ReadRunFlags look up again by the same name, so a renamed flag has to change on both sides. The
 * mode decides which flags are declared, while the reading side asks for all of them.
 */
#include "cli/run_flags.h"

#include <vector>

#include "engine/names/exclude_rules.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

// The text for --verbose comes from the caller, because what the flag names differs between the
// modes. The vector type of --exclude and --exclude-from lets them be repeated, each use adding an
// element.
void AddExcludeFlags(po::options_description* options, const char* verboseText) {
  options->add_options()
      ("exclude", po::value<std::vector<std::string> >()->composing()->value_name("GLOB"),
       "leave out the files and directories that GLOB matches: a GLOB with a / against "
       "the path relative to SOURCE, one without against the name alone (a directory with "
       "all below it; a trailing / matches directories only, a leading / the top of "
       "SOURCE); repeatable")
      ("exclude-from", po::value<std::vector<std::string> >()->composing()->value_name("FILE"),
       "read one GLOB per line from FILE (lines starting with # and blank lines are "
       "ignored); repeatable")
      ("links", po::value<std::string>()->value_name("WHICH"),
       "which symbolic links below SOURCE are followed to the files they lead to: follow "
       "(every one, the default), inside (only those whose file lies inside SOURCE), skip "
       "(none); a link to a directory is never entered")
      ("verbose,v", verboseText);
}

// The word must match exactly, so "Follow" is refused. An unknown word leaves *policy as it was.
bool ReadLinkPolicy(const std::string& word, LinkPolicy* policy) {
  if (word == "follow") *policy = LinkPolicy::kFollow;
  else if (word == "inside") *policy = LinkPolicy::kInside;
  else if (word == "skip") *policy = LinkPolicy::kSkip;
  else return false;
  return true;
}

void AddRunFlags(po::options_description* options, RunMode mode) {
  AddExcludeFlags(options, mode == RunMode::kUpdate
                               ? "name every row added, replaced or removed, and every "
                                 "excluded entry"
                               : "name every excluded entry");
  options->add_options()
      ("index", "create the index ResourcesByName on Resources (ResourceName), for quick "
                "lookups by name")
      ("metadata", mode == RunMode::kUpdate
                       ? "create the table BlobloaderEntries when DATABASE has none (an "
                         "update keeps an existing one in step anyway)"
                       : "also keep, in the table BlobloaderEntries, every file's, "
                         "directory's (empty ones too) and link's kind, mode, modification "
                         "time, owner and group, and each link's target");
  // These flags belong to one mode alone; giving one in the other mode meets a name that was not
  // declared.
  if (mode == RunMode::kUpdate) {
    options->add_options()
        ("checksum", "compare the contents of every file, whatever its status says (and "
                     "rebuild the tracking tables)")
        ("source-moved", "SOURCE is not the directory the database was made from, but the "
                         "tree moved there: every row is rewritten under the new names");
  } else {
    options->add_options()
        ("track", "also keep the tracking tables (BlobloaderFiles, BlobloaderInfo) that "
                  "let a later update tell unchanged files without reading them")
        ("replace", "replace DATABASE also when it holds tables that Blobloader did not make "
                    "(another program's database), or cannot be read past its SQLite header");
  }
}

// Appends to options->excludes without clearing it. The globs of --exclude come first and those of
// the files after them, whatever their order on the command line: "--exclude-from F --exclude a"
// puts a before the lines of F.
bool ReadExcludeFlags(const po::variables_map& values, RunOptions* options, std::string* error) {
  if (values.count("exclude")) {
    const std::vector<std::string>& globs = values["exclude"].as<std::vector<std::string> >();
    options->excludes.insert(options->excludes.end(), globs.begin(), globs.end());
  }
  if (values.count("exclude-from")) {
    for (const std::string& file : values["exclude-from"].as<std::vector<std::string> >()) {
      // The first file that fails ends the reading; globs gathered until then stay in options.
      if (!ReadExcludeFile(file, &options->excludes, error)) return false;
    }
  }
  options->verbose = values.count("verbose") > 0;
  // The count has to be tested first, since as<> throws on a value that was not given. Without
  // --links, options->links keeps the value it came with.
  if (values.count("links") &&
      !ReadLinkPolicy(values["links"].as<std::string>(), &options->links)) {
    *error = "--links takes follow, inside or skip, not '" + values["links"].as<std::string>() +
             "'";
    return false;
  }
  return true;
}

bool ReadRunFlags(const po::variables_map& values, RunMode mode, RunOptions* options,
                  std::string* error) {
  options->mode = mode;
  if (!ReadExcludeFlags(values, options, error)) return false;
  options->index = values.count("index") > 0;
  // A name that was not declared for this mode counts as 0 in the map, so no test of the mode is
  // needed: an import gets checksum and sourceMoved false, an update gets track and replace false.
  options->checksum = values.count("checksum") > 0;
  options->track = values.count("track") > 0;
  options->replace = values.count("replace") > 0;
  options->sourceMoved = values.count("source-moved") > 0;
  options->metadata = values.count("metadata") > 0;
  return true;
}

}  // namespace cli
}  // namespace blobloader
