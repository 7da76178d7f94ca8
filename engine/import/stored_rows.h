// How many rows an existing database file holds, read before a new import
// would replace it (the dialog asks first when there are rows to lose).
//
// Thread-safety: any thread; opens its own read-only connection.
#ifndef BLOBLOADER_ENGINE_STORED_ROWS_H_
#define BLOBLOADER_ENGINE_STORED_ROWS_H_

#include <cstdint>
#include <string>

namespace blobloader {

// The number of rows of the table Resources in the SQLite database at path,
// opened read-only. Returns -1 when there is no such file, it is not an
// SQLite database, it has no table Resources, or it cannot be read now (a
// writer holds it locked). Never throws for these.
std::int64_t CountStoredRows(const std::string& path);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_STORED_ROWS_H_
