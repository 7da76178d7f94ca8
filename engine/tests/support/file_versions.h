// Files that a test rewrites in place while an import reads them. Such a file
// keeps its size and holds one of two versions, all bytes 'A' or all bytes
// 'B'; RewriteInPlace writes a version over the whole file from offset 0 in
// 1 MiB writes, so a reader in the middle sees bytes of both. A stored copy
// is sound only when it is one whole version.
//
// Thread-safety: plain functions without shared state; any thread (also a
// forked child).
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_FILE_VERSIONS_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_FILE_VERSIONS_H_

#include <cstddef>
#include <string>

namespace blobloader {
namespace testing {

// The byte that fills version n: 'A' for even n, 'B' for odd n.
char VersionByte(unsigned long n);

// Overwrites the existing file at path with size bytes of version n, in
// place (no truncation, no new inode), in writes of at most 1 MiB. Returns
// false when the file cannot be opened or a write fails (best effort: the
// callers loop on it while an import runs).
bool RewriteInPlace(const std::string& path, std::size_t size, unsigned long n);

// True when data is exactly size bytes of one version ('A' or 'B' throughout).
bool IsOneWholeVersion(const std::string& data, std::size_t size);

// "N 'A', M 'B', K other of L bytes", for failure messages.
std::string DescribeVersions(const std::string& data);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_FILE_VERSIONS_H_
