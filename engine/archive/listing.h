// The list operation: the rows of a database in rowid order (the order of
// the import), each with its shown name (every '\' as '/') and the length of
// its data, read from the record headers without loading any BLOB.
//
// Thread-safety: ListRows runs on the calling thread and calls its callbacks
// there; the CancelToken and ReadProgress may be used from any thread.
#ifndef BLOBLOADER_ENGINE_LISTING_H_
#define BLOBLOADER_ENGINE_LISTING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_db.h"
#include "engine/archive/read_control.h"
#include "engine/base/entry_facts.h"

namespace blobloader {

struct ListEntry {
  std::int64_t rowid = 0;
  std::string name;  // shown name
  ArchiveRow::DataType dataType = ArchiveRow::kBlob;
  std::int64_t length = 0;  // bytes of a BLOB or TEXT value, 0 otherwise
  // ListCallbacks::withFacts and the row has an entry in the metadata table
  // (BlobloaderEntries): its kind, mode, time, owner and link target.
  bool hasFacts = false;
  EntryFacts facts;
};

struct ListReport {
  std::int64_t rows = 0;       // entries handed out
  std::uint64_t bytes = 0;     // the sum of their lengths
  std::int64_t skipped = 0;    // rows without a name, malformed rows of the
                               // metadata table (each named in a message)
  std::vector<std::string> unmatchedPatterns;  // also named in a message each
  bool cancelled = false;

  // True when nothing was skipped and every pattern selected a row.
  bool Complete() const { return skipped == 0 && unmatchedPatterns.empty(); }
};

struct ListCallbacks {
  std::function<void(const ListEntry&)> onEntry;      // each selected row
  std::function<void(const std::string&)> onMessage;  // one line each (read_messages.h)
  // Look up each row's facts in the metadata table, when the database has it.
  bool withFacts = false;
};

// Hands every row of db that patterns select (names::NameSelection; none:
// every row) to onEntry, in rowid order. Rows without a name are skipped and
// named; after the last row, every pattern that selected nothing is named.
// Counts each entry and its length in *progress when not null; stops before
// the next row once cancel is set. Throws ReadError.
ListReport ListRows(ArchiveDb& db, const std::vector<std::string>& patterns,
                    const ListCallbacks& callbacks, ReadProgress* progress,
                    const CancelToken& cancel);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_LISTING_H_
