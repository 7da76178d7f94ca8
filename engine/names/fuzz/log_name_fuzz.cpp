// Fuzz target: log-name escaping of any bytes. The escaped text must be
// well-formed UTF-8 (checked here with a decoder of its own, not with the
// unit's IsValidUtf8), hold no control character (C0, DEL, C1) and none of
// the characters that a text view breaks a line at (U+2028 LINE SEPARATOR,
// U+2029 PARAGRAPH SEPARATOR), so that it stays one line wherever it is
// shown; and the unit's IsValidUtf8 must agree with the decoder on the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/names/log_names.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Decodes the code point at text[*i] and advances *i; returns -1 for a byte
// sequence that is not well-formed UTF-8 (overlong, surrogate, above
// U+10FFFF, truncated, stray continuation byte).
long Decode(const std::string& text, std::size_t* i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(*i);
  std::size_t extra = 0;
  long value = 0;
  long minimum = 0;
  if (lead < 0x80) {
    *i += 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (text.size() - *i <= extra) return -1;
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((at(*i + k) & 0xC0) != 0x80) return -1;
    value = (value << 6) | (at(*i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  *i += extra + 1;
  return value;
}

bool WellFormed(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    if (Decode(text, &i) < 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Require(blobloader::IsValidUtf8(input) == WellFormed(input));

  const std::string shown = blobloader::LogName(input);
  for (std::size_t i = 0; i < shown.size();) {
    const long c = Decode(shown, &i);
    Require(c >= 0);
    Require(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F));
    Require(c != 0x2028 && c != 0x2029);
  }
  // Text that needs no escape is shown as it is.
  bool plain = WellFormed(input);
  for (std::size_t i = 0; plain && i < input.size();) {
    const long c = Decode(input, &i);
    plain = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0x2028 && c != 0x2029;
  }
  if (plain) Require(shown == input);
  return 0;
}
