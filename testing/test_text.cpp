/*
 * Makes repeatable pseudo-random bytes and answers simple questions about log text; prefixes are
 * counted per split line, while the substring search runs over the raw text.
 */
#include "testing/test_text.h"

namespace blobloader {
namespace testing {

std::string PatternBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  // splitmix64 over a counter started at the seed.
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The low byte of z goes first on every host. The second bound cuts the last word: size 10
    // takes 8 bytes, then 2.
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
      bytes[i + j] = static_cast<char>((z >> (8 * j)) & 0xff);
    }
  }
  return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the newline; after an unterminated last line this is size + 1, which ends the
    // loop.
    start = end + 1;
  }
  return lines;
}

int CountLinesStartingWith(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : Lines(text)) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

bool Contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace testing
}  // namespace blobloader
