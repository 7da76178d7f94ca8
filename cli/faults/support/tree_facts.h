// Facts about trees that the fault suite builds with TempTree: a digest of
// everything a run must not change, deterministic file contents, the name
// text the database stores for an entry (StoredName, from DbReader's
// header) and the files left next to a database. Every helper that touches the
// file system works through directory descriptors (openat), so deep trees
// and paths longer than PATH_MAX are fine.
//
// Thread-safety: plain functions; call from any one thread.
#ifndef BLOBLOADER_CLI_FAULTS_SUPPORT_TREE_FACTS_H_
#define BLOBLOADER_CLI_FAULTS_SUPPORT_TREE_FACTS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/db_reader.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"

namespace blobloader {
namespace faults {

using blobloader::testing::StoredName;
using blobloader::testing::TempTree;

// A digest of each entry below path: relative name, type, permission bits,
// modification time, size, the target of links and the contents of regular
// files up to 64 MiB (larger ones count by size and time only). Taken in name order, so independent of listing order.
// FIFOs and devices are never opened. Throws std::runtime_error when the
// tree cannot be read.
std::uint64_t TreeDigest(const std::string& path);

// Every entry below path by its path relative to path: "f:" and the
// contents for a regular file, "d" for a directory, "l:" and the target for
// a symbolic link, "o" for anything else. Throws std::runtime_error when the
// tree cannot be read.
std::map<std::string, std::string> TreeEntries(const std::string& path);

using testing::PatternBytes;

// Upper-case hexadecimal of bytes, as SQLite's hex() writes it.
std::string Hex(const std::string& bytes);

// Files in directory dir other than the listed names, sorted (for "no
// -journal or -wal files next to the database"). Missing dir gives an empty
// list.
std::vector<std::string> OtherFilesIn(const std::string& dir,
                                      const std::vector<std::string>& expected);

}  // namespace faults
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_FAULTS_SUPPORT_TREE_FACTS_H_
