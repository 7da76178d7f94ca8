// Fuzz target: a stored name (any bytes, as a hostile database may hold)
// through the name rules of extract with --strip-components 0 to 3.
// Input: the first byte picks the strip count (its value modulo 4), the rest
// is the name. A name that is accepted must give a relative path without a
// "..", "." or empty component, without a NUL and not absolute, and that path
// must be the shown name's components, in order, less the stripped ones and
// the ".." that lead the rest.
// A refusal must be the one the name calls for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/names/resource_names.h"

namespace {

using blobloader::names::Refusal;

// The components of text split at every '/', as a user reads the shown name.
std::vector<std::string> SplitAtSlash(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned strip = data[0] % 4u;
  const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string relative;
  const Refusal refusal = blobloader::names::SplitForExtraction(name, strip, &relative);

  // What the shown name says: its non-empty, non-"." components less the
  // first `strip` of them and less the ".." that lead what is left.
  std::string shown;
  blobloader::names::ShownNameOf(name.data(), name.size(), &shown);
  std::vector<std::string> kept;
  unsigned toStrip = strip;
  for (const std::string& part : SplitAtSlash(shown)) {
    if (part.empty() || part == ".") continue;
    if (toStrip > 0) {
      --toStrip;
      continue;
    }
    if (part == ".." && kept.empty()) continue;  // leading ".." go as leading '/' do
    kept.push_back(part);
  }
  bool hasParent = false;
  for (const std::string& part : kept) hasParent = hasParent || part == "..";

  if (name.find('\0') != std::string::npos) {
    Require(refusal == Refusal::kNulByte);
    return 0;
  }
  if (hasParent) {
    Require(refusal == Refusal::kParentComponent);
    return 0;
  }
  if (kept.empty()) {
    Require(refusal == Refusal::kNothingLeft);
    return 0;
  }
  Require(refusal == Refusal::kNone);
  Require(!relative.empty() && relative.front() != '/' && relative.back() != '/');
  Require(relative.find('\0') == std::string::npos);
  Require(relative.find('\\') == std::string::npos);
  const std::vector<std::string> parts = SplitAtSlash(relative);
  for (const std::string& part : parts) {
    Require(!part.empty() && part != "." && part != "..");
  }
  Require(parts == kept);
  return 0;
}
