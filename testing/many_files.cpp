/*
 * Sets file count and size range on an otherwise default tree shape and hands it to the
 * benchmark's generator.
 */
#include "testing/many_files.h"

namespace blobloader {
namespace testing {

bench::TreeStats WriteManyFiles(const std::string& root, std::uint64_t files,
                                std::uint64_t minSize, std::uint64_t maxSize) {
  bench::TreeShape shape;
  shape.files = files;
  shape.minSize = minSize;
  shape.maxSize = maxSize;
  return bench::WriteTree(root, shape);
}

}  // namespace testing
}  // namespace blobloader
