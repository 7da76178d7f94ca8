// The encoding of the metadata table's rows: the entries of one directory,
// as the value of BlobloaderEntries.Entries (docs/format.md, "The metadata
// table"). A row names its directory (everything of the stored names up to
// and including their last '\'); its blob holds a run of entries of that
// directory, each with its name below it and its facts:
//
//   byte 0      format, kEntriesFormat (1)
//   then, to the end of the blob, per entry:
//     varint    length of the name, then its bytes (no '\', '/' or NUL)
//     byte      bits 0-1 the kind (0 file, 1 directory, 2 symlink),
//               bit 2 set when the owner follows; the other bits are 0
//     varint    mode (st_mode & 07777)
//     varint    the modification time in nanoseconds, zigzag-encoded
//     owner bit: varint uid, varint gid, varint length + bytes of the user
//               name, varint length + bytes of the group name ("" none);
//               without it the entry has the owner of the entry before it
//               in the same blob (the first entry of a blob has the bit)
//     symlink:  varint length + bytes of the target (not empty, no NUL)
//
// A varint is LEB128: seven bits a byte, low bits first, the high bit set
// on every byte but the last, at most ten bytes. Zigzag maps n to 2n for
// n >= 0 and to -2n - 1 for n < 0.
//
// The decoder trusts nothing: a truncated varint, a length past the end, a
// kind or format it does not know, reserved bits, a value out of range or a
// name that is no plain component makes the whole blob malformed, with a
// short reason.
//
// Thread-safety: plain functions and values; an EntryBlobWriter is used by
// one thread at a time.
#ifndef BLOBLOADER_ENGINE_BASE_ENTRY_BLOB_H_
#define BLOBLOADER_ENGINE_BASE_ENTRY_BLOB_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/entry_facts.h"

namespace blobloader {

constexpr unsigned char kEntriesFormat = 1;

// Where the stored name splits into its directory and its entry name: the
// offset just past its last '\' (0 when it has none). "tree" -> "" + "tree",
// "\" -> "\" + "", "\etc\x" -> "\etc\" + "x".
std::size_t EntryNameOffset(const std::string& storedName);

// Builds one blob, entry by entry.
class EntryBlobWriter {
 public:
  // Starts an empty blob (the format byte only).
  EntryBlobWriter() { Clear(); }

  // Appends an entry named name (a component, as EntryNameOffset splits)
  // with facts. The owner is written only when its ids differ from the
  // entry's before it; facts.user and facts.group are read only then (see
  // SameOwnerAsLast), so that a caller may leave them stale otherwise.
  void Add(const char* name, std::size_t nameLength, const EntryFacts& facts);
  // True when an entry owned by uid and gid would not carry its owner.
  bool SameOwnerAsLast(std::uint32_t uid, std::uint32_t gid) const {
    return m_count > 0 && uid == m_uid && gid == m_gid;
  }

  // The blob so far, and how many entries it holds.
  const std::string& bytes() const { return m_bytes; }
  std::size_t count() const { return m_count; }
  // Back to an empty blob; keeps the buffer's capacity.
  void Clear();

 private:
  std::string m_bytes;
  std::size_t m_count = 0;
  std::uint32_t m_uid = 0;
  std::uint32_t m_gid = 0;
};

// One decoded entry.
struct DecodedEntry {
  std::string name;  // below the row's directory
  EntryFacts facts;
};

// Decodes blob (size bytes) of a row of directory into *entries (replaced).
// Returns "" when it is well-formed, else why not (then *entries is empty).
// The name "", "." or ".." is accepted only for an entry whose directory has
// no components but those (the root of an import such as "." or "/").
std::string DecodeEntryBlob(const std::string& directory, const unsigned char* blob,
                            std::size_t size, std::vector<DecodedEntry>* entries);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_BASE_ENTRY_BLOB_H_
