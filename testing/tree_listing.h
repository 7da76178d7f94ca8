// Test-side views of a directory tree, made with plain POSIX calls so that
// tests do not judge the engine by its own walk.
//
// Thread-safety: any thread; the functions share no state.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_TREE_LISTING_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_TREE_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace blobloader {
namespace testing {

// Every entry below root (links not followed), one line each, sorted:
// "<type> <size> <mode> <path relative to root>". Two equal listings mean
// nothing was created, removed, resized or re-permissioned. Unlistable
// directories are listed without their contents.
std::string TreeListing(const std::string& root);

// The regular files (links followed) below root in depth-first order, each
// directory's entries in the order readdir returns them, a directory walked
// right after its own entry, links to directories not descended into. Paths
// are root + "/" + names.
std::vector<std::string> RegularFilesInWalkOrder(const std::string& root);

// The names in directory dir in the order readdir returns them, without "."
// and ".." (empty when it cannot be listed).
std::vector<std::string> NamesInReaddirOrder(const std::string& dir);

// The whole contents of the file at path ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// Bytes this process has read through read() and pread() so far (rchar of
// /proc/self/io), or -1 where that file cannot be read.
std::int64_t BytesReadByThisProcess();

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_TREE_LISTING_H_
