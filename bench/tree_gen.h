// Deterministic source trees for the benchmark: a shape (file count, size
// range, directory nesting, seed) always yields the same relative paths with
// the same bytes, so a tree can be deleted and regenerated cheaply and two
// machines measure the same input.
//
// Layout: file i lives in directory i / filesPerDir; a directory index is
// written in base `fanout` as nested components "d0/d3/d7" (all leaves at the
// same depth, at least one level). Files are named "f0000042.bin". Optional
// extra files ("big0.bin", ...) sit in the root. Sizes are drawn uniformly
// from [minSize, maxSize]; contents are slices of one pseudo-random pool.
//
// Thread-safety: plain functions without shared state; call from any thread.
#ifndef BLOBLOADER_BENCH_TREE_GEN_H_
#define BLOBLOADER_BENCH_TREE_GEN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace blobloader {
namespace bench {

struct TreeShape {
  std::uint64_t files = 0;          // regular files in the nested directories
  std::uint64_t minSize = 0;        // bytes, inclusive
  std::uint64_t maxSize = 0;        // bytes, inclusive
  std::uint64_t filesPerDir = 100;  // > 0
  std::uint64_t fanout = 10;        // sub-directories per directory, >= 2
  std::uint64_t seed = 1;
  std::vector<std::uint64_t> extraSizes;  // sizes of the root's extra files
};

struct TreeStats {
  std::uint64_t files = 0;  // regular files written
  std::uint64_t dirs = 0;   // directories created below the root
  std::uint64_t bytes = 0;  // total file contents
};

// Fills *shape with a named preset: "smoke", "small", "large" or "huge",
// keeping shape->seed. Returns false (shape unchanged) for an unknown name.
bool PresetShape(const std::string& name, TreeShape* shape);

// One line naming the shape and the generator's version; equal lines mean
// equal trees. Used to decide whether an existing tree can be reused.
std::string DescribeShape(const TreeShape& shape);

// Relative path of nested file `index` ("d0/d3/f0000042.bin").
// REQUIRES: index < shape.files, shape valid (see WriteTree).
std::string FilePath(const TreeShape& shape, std::uint64_t index);

// Writes the tree into root, which is created if missing and must otherwise
// be an empty directory. Returns what was written. Throws std::runtime_error
// (with the path and errno text) on an invalid shape, a non-empty root or any
// file-system failure; what was written so far stays.
TreeStats WriteTree(const std::string& root, const TreeShape& shape);

}  // namespace bench
}  // namespace blobloader

#endif  // BLOBLOADER_BENCH_TREE_GEN_H_
