// make_tree: writes a deterministic benchmark tree (see tree_gen.h).
//
//   make_tree [--seed N] PRESET DIR         PRESET: smoke, small, large, huge, million
//   make_tree [--seed N] --files N --max-size B [--min-size B]
//             [--files-per-dir K] [--fanout F] DIR
//   make_tree --describe [--seed N] PRESET   prints the shape's one-line description
//                                            (also with the custom options, no DIR)
//
// Exit status: 0 done, 1 the tree could not be written, 2 bad command line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "bench/tree_gen.h"

namespace {

using blobloader::bench::TreeShape;

// The options that ask for a custom shape instead of a preset, and the
// member of TreeShape each one sets.
struct ShapeOption {
  const char* name;
  std::uint64_t TreeShape::*member;
};
const ShapeOption kShapeOptions[] = {
    {"--files", &TreeShape::files},
    {"--min-size", &TreeShape::minSize},
    {"--max-size", &TreeShape::maxSize},
    {"--files-per-dir", &TreeShape::filesPerDir},
    {"--fanout", &TreeShape::fanout},
};

int Usage(const char* message) {
  std::fprintf(stderr,
               "make_tree: %s\n"
               "usage: make_tree [--seed N] PRESET DIR   (PRESET: smoke, small, large, huge, million)\n"
               "       make_tree [--seed N] --files N --max-size B [--min-size B]\n"
               "                 [--files-per-dir K] [--fanout F] DIR\n"
               "       make_tree --describe [--seed N] PRESET\n",
               message);
  return 2;
}

// Parses a decimal unsigned number; false when text is not one.
bool ParseNumber(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TreeShape shape;
  bool describe = false;
  bool custom = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--describe") {
      describe = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    std::uint64_t value = 0;
    if (!ParseNumber(argv[++i], &value)) return Usage(("not a number after " + arg).c_str());
    if (arg == "--seed") {
      shape.seed = value;
      continue;
    }
    const ShapeOption* option =
        std::find_if(std::begin(kShapeOptions), std::end(kShapeOptions),
                     [&arg](const ShapeOption& o) { return arg == o.name; });
    if (option == std::end(kShapeOptions)) return Usage(("unknown option " + arg).c_str());
    shape.*(option->member) = value;
    custom = true;
  }

  std::string root;
  if (custom) {
    const std::size_t wanted = describe ? 0 : 1;
    if (positional.size() != wanted) return Usage("expected exactly one DIR");
    if (!describe) root = positional[0];
  } else {
    const std::size_t wanted = describe ? 1 : 2;
    if (positional.size() != wanted) return Usage("expected PRESET and DIR");
    if (!blobloader::bench::PresetShape(positional[0], &shape)) {
      return Usage(("unknown preset " + positional[0]).c_str());
    }
    if (!describe) root = positional[1];
  }
  if (describe) {
    std::printf("%s\n", blobloader::bench::DescribeShape(shape).c_str());
    return 0;
  }

  try {
    const auto stats = blobloader::bench::WriteTree(root, shape);
    std::printf("make_tree: %llu files, %llu directories, %llu bytes in %s\n",
                static_cast<unsigned long long>(stats.files),
                static_cast<unsigned long long>(stats.dirs),
                static_cast<unsigned long long>(stats.bytes), root.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_tree: %s\n", error.what());
    return 1;
  }
  return 0;
}
