// Files that a test rewrites in place while an import reads them. Such a file
// keeps its size and holds one of two versions, all bytes 'A' or all bytes
// 'B'; RewriteInPlace writes a version over the whole file from offset 0 in
// one write, so a reader in the middle sees bytes of both. A stored copy is
// sound only when it is one whole version.
//
// One write per version, so that the file holds a mixture only while that
// write runs. A write sets the file's times when it starts: should it take
// longer than the importer's racy window (engine/tree/file_reader.h), say because
// the writer lost its core half way, the mixture sits under a stamp that
// looks settled, and is for that while the file's real contents. Tests judge
// mixtures only while no rewrite took kSlowRewrite or longer.
//
// Thread-safety: plain functions without shared state; any thread (also a
// forked child).
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_FILE_VERSIONS_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_FILE_VERSIONS_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/tree/file_reader.h"

namespace blobloader {
namespace testing {

// The byte that fills version n: 'A' for even n, 'B' for odd n.
char VersionByte(unsigned long n);

// Overwrites the existing file at path with size bytes of version n, in
// place (no truncation, no new inode), in one pwrite (more only if it writes
// less). Returns
// false when the file cannot be opened or a write fails (best effort: the
// callers loop on it while an import runs).
bool RewriteInPlace(const std::string& path, std::size_t size, unsigned long n);

// A rewrite this long could leave a mixture that a sound importer stores.
constexpr std::chrono::milliseconds kSlowRewrite = kMinRacyWindow / 2;

// RewriteInPlace of every path with version n. Returns how many of the
// rewrites' writes took kSlowRewrite or longer.
int RewriteEachInPlace(const std::vector<std::string>& paths, std::size_t size, unsigned long n);

// True when data is exactly size bytes of one version ('A' or 'B' throughout).
bool IsOneWholeVersion(const std::string& data, std::size_t size);

// "N 'A', M 'B', K other of L bytes", for failure messages.
std::string DescribeVersions(const std::string& data);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_FILE_VERSIONS_H_
