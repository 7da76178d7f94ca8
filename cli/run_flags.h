// The options of a run beyond its two paths, as blobloader-cli's import and
// update take them: --exclude GLOB (repeatable), --exclude-from FILE,
// --verbose, --index, and --track (import) or --checksum (update). Read into
// the engine's RunOptions.
//
// Thread-safety: plain functions; the main thread.
#ifndef BLOBLOADER_CLI_RUN_FLAGS_H_
#define BLOBLOADER_CLI_RUN_FLAGS_H_

#include <string>

#include <boost/program_options.hpp>

#include "engine/import/run_options.h"

namespace blobloader {
namespace cli {

// Adds the exclusion options (--exclude, --exclude-from), --links and --verbose;
// verboseText says what --verbose names.
void AddExcludeFlags(boost::program_options::options_description* options,
                     const char* verboseText);
// Adds the exclusion options, --verbose and --index, and --track for an
// import or --checksum for an update.
void AddRunFlags(boost::program_options::options_description* options, RunMode mode);

// The policy a --links WORD names (follow, inside, skip); false for another word.
bool ReadLinkPolicy(const std::string& word, LinkPolicy* policy);

// Reads the exclusion globs (the --exclude ones, then those of each
// --exclude-from file), --links and --verbose from values into *options.
// Returns false with "FILE: REASON" in *error when an exclusion file cannot
// be read, or a text naming a --links word that is none of the three.
bool ReadExcludeFlags(const boost::program_options::variables_map& values, RunOptions* options,
                      std::string* error);
// ReadExcludeFlags, then --index and --track or --checksum, and the mode.
bool ReadRunFlags(const boost::program_options::variables_map& values, RunMode mode,
                  RunOptions* options, std::string* error);

}  // namespace cli
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_RUN_FLAGS_H_
