// Restoring what the metadata table (BlobloaderEntries, entries_table.h)
// keeps, during and after an extraction, as tar does: each file gets its
// mode, its modification time and, when the owner is restored, its owner and
// group, set on its descriptor before it is committed; after the files,
// directories (empty ones too) are made and symbolic links created as links;
// last, the directories get their modes and times, deepest first, so that
// writing into a directory never changes its time again and a directory
// without write permission is still filled.
//
// Nothing is ever written outside DEST: directories and links are made
// through SafeTree (no link below DEST is followed), a link is created with
// symlinkat in its directory and its target is stored as it was, whatever it
// points to (nothing is written through it). Set-id bits are restored only
// where the owner is restored too (run as root, sameOwner): otherwise a
// file would become set-id for the user who extracts it.
//
// Thread-safety: a MetadataRestore is used by the extracting thread;
// ApplyToFile may be called on any thread.
#ifndef BLOBLOADER_ENGINE_ARCHIVE_RESTORE_H_
#define BLOBLOADER_ENGINE_ARCHIVE_RESTORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/archive/archive_db.h"
#include "engine/archive/safe_writer.h"
#include "engine/base/entry_facts.h"
#include "engine/names/resource_names.h"
#include "engine/sqlite/entries_table.h"

namespace blobloader {

// What to restore, given the facts of an entry.
struct RestoreRules {
  bool owner = false;  // owner and group (also allows the set-id bits)

  // True when this process restores owners: it runs as root and sameOwner.
  static RestoreRules For(bool sameOwner);
  // The mode to set: facts.mode without set-id bits unless owner.
  std::uint32_t ModeOf(const EntryFacts& facts) const;
};

// Sets owner (when rules.owner: facts.uid and facts.gid, which
// MetadataRestore has made this system's ids for the stored names), mode
// and modification time of the open regular file or directory fd. Returns 0
// or the first errno.
int ApplyToDescriptor(int fd, const EntryFacts& facts, const RestoreRules& rules);

class MetadataRestore {
 public:
  // Reads db's metadata table through db's connection (it must have one:
  // schema::HasEntriesTable). onMalformed(line) names each malformed row of
  // the table (read message MalformedEntries), which is skipped. Throws
  // ReadError.
  MetadataRestore(ArchiveDb& db, const RestoreRules& rules,
                  const std::function<void(const std::string&)>& onMalformed);
  ~MetadataRestore();
  MetadataRestore(const MetadataRestore&) = delete;
  MetadataRestore& operator=(const MetadataRestore&) = delete;

  // The facts of the entry storedName, when the table has one; when owners
  // are restored, with the ids this system gives the stored user and group
  // names (the stored ids where it has no such name). Throws ReadError.
  bool Find(const std::string& storedName, EntryFacts* facts);

  // After the files: makes the directories and links of the table that
  // selection selects (names split as for files, with strip) and sets the
  // directories' modes and times. An existing entry in a link's place is
  // left alone and named (with overwrite, a file or link there is replaced
  // through a rename). onSkip(shownName, reason) names each link that could
  // not be made. Stops between entries once cancelled returns true. Throws
  // ReadError.
  void Finish(SafeTree& tree, names::NameSelection& selection, unsigned strip, bool overwrite,
              const std::function<void(const std::string&, const std::string&)>& onSkip,
              const std::function<bool()>& cancelled);

 private:
  // Creates the link relative (below DEST) to facts.target; "" or why not.
  std::string MakeLink(SafeTree& tree, const std::string& relative, const EntryFacts& facts,
                       bool overwrite);

  // When owners are restored: facts' ids become those this system gives
  // the stored names, each name looked up once (a lookup reads the password
  // or group database, too slow to make per file).
  void UseLocalOwner(EntryFacts* facts);

  ArchiveDb& m_db;
  RestoreRules m_rules;
  EntriesReader m_reader;
  // The ids of the names looked up so far; none: this system has no such name.
  std::unordered_map<std::string, std::optional<std::uint32_t>> m_userIds;
  std::unordered_map<std::string, std::optional<std::uint32_t>> m_groupIds;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_ARCHIVE_RESTORE_H_
