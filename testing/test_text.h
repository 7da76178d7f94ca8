// Small helpers for test data and for judging logs: deterministic bytes for
// file contents, and a log split into lines.
//
// Thread-safety: plain functions without shared state; any thread.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_TEST_TEXT_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_TEST_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blobloader {
namespace testing {

// Deterministic bytes of the given size, every value 0..255 likely;
// different seeds give different bytes.
std::string PatternBytes(std::size_t size, std::uint64_t seed);

// Lines of text (split at "\n", without the newline; no empty last line for
// a text that ends in "\n").
std::vector<std::string> Lines(const std::string& text);
// How many lines of text start with prefix.
int CountLinesStartingWith(const std::string& text, const std::string& prefix);
// True when text contains needle.
bool Contains(const std::string& text, const std::string& needle);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_TEST_TEXT_H_
