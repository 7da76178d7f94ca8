// Reading and writing rows of the metadata table BlobloaderEntries in
// tests, straight through the SQLite C API with a decoder and an encoder of
// their own (docs/format.md, "The metadata table"), independent of the
// engine's, so that tests judge what is stored and can plant rows the engine
// would never write.
//
// Thread-safety: plain functions.
#ifndef BLOBLOADER_TESTING_STORED_ENTRIES_H_
#define BLOBLOADER_TESTING_STORED_ENTRIES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace blobloader {
namespace testing {

// One entry of a row.
struct StoredEntry {
  std::int64_t rowid = 0;  // its row's
  std::string directory;   // its row's Directory
  std::string name;        // in the blob
  int kind = 0;            // 0 file, 1 directory, 2 symlink
  std::uint32_t mode = 0;
  std::int64_t mtimeNs = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string user;
  std::string group;
  std::string target;  // symlink

  std::string FullName() const { return directory + name; }
  // "file", "directory" or "symlink".
  const char* KindWord() const;
};

// Every entry of BlobloaderEntries in the database at path, rows in rowid
// order. Throws std::runtime_error when it cannot be read or a row does not
// decode.
std::vector<StoredEntry> ReadStoredEntries(const std::string& path);

// The entry of that full name (the first), or one with rowid 0 when there is
// none.
StoredEntry FindStoredEntry(const std::vector<StoredEntry>& entries, const std::string& fullName);

// The blob of entries (their directory and rowid are not used), each entry
// carrying its owner: the format byte 1, then each entry as the format says.
std::string EncodeEntries(const std::vector<StoredEntry>& entries);

// The bytes as an SQL blob literal, x'...'.
std::string BlobLiteral(const std::string& bytes);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_TESTING_STORED_ENTRIES_H_
