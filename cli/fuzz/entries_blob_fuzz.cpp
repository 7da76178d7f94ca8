// libFuzzer target of the metadata table's decoder (engine/base/entry_blob.h):
// the first byte picks the row's directory, the rest is the blob. Whatever
// the bytes, the decoder must not crash or read past them; a blob it accepts
// holds only entries whose names are plain components (no '\', '/' or NUL;
// "", "." or ".." only in a directory of such components), whose modes fit
// 07777 and whose links have a target; and written again with the encoder it
// decodes to the same entries (names, kinds, modes, times, targets, ids).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/entry_blob.h"

namespace {

const char* const kDirectories[] = {"", "src\\", "\\", "..\\", ".\\..\\", "a\\b\\"};

bool DotOnly(const std::string& directory) {
  return directory.empty() || directory == "\\" || directory == "..\\" || directory == ".\\..\\";
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// The encoder writes an owner only where the ids change (the names follow
// from the ids on the machine that wrote them), so a blob that gives the
// same ids other names comes back with the first names: ids are compared.
bool Same(const blobloader::DecodedEntry& a, const blobloader::DecodedEntry& b) {
  return a.name == b.name && a.facts.SameShape(b.facts) && a.facts.uid == b.facts.uid &&
         a.facts.gid == b.facts.gid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string directory = kDirectories[data[0] % (sizeof kDirectories / sizeof *kDirectories)];
  // A copy of exactly the blob's bytes: a read past them is AddressSanitizer's to see.
  const std::vector<unsigned char> blob(data + 1, data + size);
  std::vector<blobloader::DecodedEntry> entries;
  const std::string why = blobloader::DecodeEntryBlob(directory, blob.data(), blob.size(), &entries);
  if (!why.empty()) {
    Check(entries.empty());
    return 0;
  }
  blobloader::EntryBlobWriter writer;
  for (const blobloader::DecodedEntry& entry : entries) {
    Check(entry.name.find_first_of(std::string("\\/\0", 3)) == std::string::npos);
    if (entry.name.empty() || entry.name == "." || entry.name == "..") Check(DotOnly(directory));
    Check(entry.facts.mode <= 07777);
    if (entry.facts.kind == blobloader::EntryFacts::kSymlink) {
      Check(!entry.facts.target.empty());
    } else {
      Check(entry.facts.target.empty());
    }
    writer.Add(entry.name.data(), entry.name.size(), entry.facts);
  }
  std::vector<blobloader::DecodedEntry> again;
  const std::string& bytes = writer.bytes();
  Check(blobloader::DecodeEntryBlob(directory, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size(), &again)
            .empty());
  Check(again.size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) Check(Same(again[i], entries[i]));
  return 0;
}
