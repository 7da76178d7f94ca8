// The cat operation: the data of named rows, one after the other, handed to a
// sink in pieces of at most 1 MiB (as extract reads large rows), so that
// memory stays bounded whatever the BLOBs' sizes. A name is given as list
// shows it (every '\' as '/'), with or without its leading '/'.
//
// Thread-safety: CatRows runs on the calling thread and calls its callbacks
// there; the CancelToken and ReadProgress may be used from any thread.
#ifndef BLOBLOADER_ENGINE_CAT_H_
#define BLOBLOADER_ENGINE_CAT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_db.h"
#include "engine/archive/read_control.h"

namespace blobloader {

struct CatReport {
  std::int64_t rowsWritten = 0;
  std::uint64_t bytesWritten = 0;
  std::int64_t skipped = 0;            // found, but NULL or numeric data (named)
  std::vector<std::string> notFound;   // names without a row (named), in the order given
  bool outputFailed = false;           // the sink refused a piece: nothing more was written
  bool cancelled = false;

  // True when every name gave its row's data.
  bool Complete() const { return skipped == 0 && notFound.empty() && !outputFailed; }
};

struct CatCallbacks {
  // Takes the next size bytes of output; returns false when they could not
  // be written (the operation then stops).
  std::function<bool(const char* data, std::size_t size)> onData;
  std::function<void(const std::string&)> onMessage;  // one line each (read_messages.h)
};

// Writes the data of the row of each of names, in the order given, through
// callbacks.onData. A name matches the row whose shown name equals it; when
// there is none, the row whose shown name equals it once the leading '/' of
// both are dropped. Of several rows with that name the first (lowest rowid)
// is written. A name without a row is named ("Not found in the database:
// NAME"), a row with NULL or numeric data is named as skipped; the others go
// on. The names are found in one pass over the records (no BLOB is read),
// and all reads see one snapshot of the file. Stops between pieces once
// cancel is set. Counts each row written and its bytes in *progress when
// not null. Throws ReadError.
CatReport CatRows(ArchiveDb& db, const std::vector<std::string>& names,
                  const CatCallbacks& callbacks, ReadProgress* progress,
                  const CancelToken& cancel);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_CAT_H_
