// MetadataCheck: verify --metadata's half: compares the entries of a tree
// (as lstat sees them now) with the rows of the metadata table
// BlobloaderEntries: kind, mode, modification time and a link's target
// (owners are not compared: their ids and names belong to the machine).
//
// Thread-safety: one thread (the verify's).
#ifndef BLOBLOADER_ENGINE_ARCHIVE_METADATA_CHECK_H_
#define BLOBLOADER_ENGINE_ARCHIVE_METADATA_CHECK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/archive/archive_db.h"
#include "engine/base/entry_facts.h"
#include "engine/sqlite/entries_table.h"

namespace blobloader {

class MetadataCheck {
 public:
  // Throws ReadError: kUnusable ("PATH: no table BlobloaderEntries (made by
  // import --metadata)") when db has no such table, or the text of
  // schema::UnknownEntriesText when it has one of another layout.
  explicit MetadataCheck(ArchiveDb& db);

  // Compares the entry at walkPath with its row. Returns "" when they agree,
  // else the line to show: "metadata differs PATH: WHAT" (each thing that
  // differs, with the stored value), or "metadata missing PATH" when the
  // table has no row of its name. An entry that can no longer be read is
  // "" (the walk names what it cannot read). Throws ReadError.
  std::string Compare(const std::string& walkPath);
  // After the walk: a line for each malformed row of the table (read
  // message MalformedEntries; such a row is skipped), then "extra entry
  // NAME" for each entry that no Compare met, in rowid order. Throws
  // ReadError.
  std::vector<std::string> Unmet();

 private:
  ArchiveDb& m_db;
  std::vector<std::string> m_malformed;
  EntriesReader m_reader;
  EntryFactsReader m_facts;
  std::unordered_set<EntryId, EntryIdHash> m_met;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_ARCHIVE_METADATA_CHECK_H_
