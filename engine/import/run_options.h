// RunOptions: what a front end may ask of one run beyond its two paths. The
// defaults are the plain import: it behaves, logs and lays out the database
// exactly as without any option.
//
// Thread-safety: a plain value; copied into the job before its run starts.
#ifndef BLOBLOADER_ENGINE_RUN_OPTIONS_H_
#define BLOBLOADER_ENGINE_RUN_OPTIONS_H_

#include <string>
#include <vector>

#include "engine/tree/dir_walker.h"

namespace blobloader {

enum class RunMode {
  kImport,  // build the database anew from the tree
  kUpdate,  // bring an existing database up to date with the tree, in place
};

struct RunOptions {
  RunMode mode = RunMode::kImport;
  // Globs of entries to leave out (see exclude_rules.h).
  std::vector<std::string> excludes;
  // Name every excluded entry and, in an update, every row added, replaced
  // or removed.
  bool verbose = false;
  // Import: also keep the tracking table that lets a later update tell
  // unchanged files by their status (an update always keeps it).
  bool track = false;
  // Create the index ResourcesByName on Resources(ResourceName) after the
  // last batch.
  bool index = false;
  // Update: compare the contents of every file, whatever its status says.
  bool checksum = false;
  // Import: replace an SQLite database also when it holds tables that
  // Blobloader did not make (or cannot be read past its header).
  bool replace = false;
  // Update: SOURCE is not the directory the rows were made from, but the
  // tree moved there: every row is rewritten under the new names.
  bool sourceMoved = false;
  // Which symbolic links are followed to the files they lead to.
  LinkPolicy links = LinkPolicy::kFollow;
  // Import: also keep the table BlobloaderEntries (kinds, modes, times,
  // owners, link targets, directories). An update keeps it in step when the
  // database has it, and with this set creates it when it has not.
  bool metadata = false;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RUN_OPTIONS_H_
