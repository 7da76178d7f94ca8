// Trees of many files for tests, written by the benchmark's generator
// (bench/tree_gen.h): deterministic names "d0/.../f0000042.bin", 100 files
// per directory, sizes drawn from a range, contents sliced from a
// pseudo-random pool.
//
// Thread-safety: plain function without shared state; any thread.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_MANY_FILES_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_MANY_FILES_H_

#include <cstdint>
#include <string>

#include "bench/tree_gen.h"

namespace blobloader {
namespace testing {

// Writes `files` regular files of minSize..maxSize bytes (inclusive) into
// root, created if missing, otherwise an empty directory. Returns what was
// written. Throws std::runtime_error when the file system refuses.
bench::TreeStats WriteManyFiles(const std::string& root, std::uint64_t files,
                                std::uint64_t minSize, std::uint64_t maxSize);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_MANY_FILES_H_
