#include "engine/names/log_names.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace blobloader {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0 when
// the byte there does not start one (Unicode's table of well-formed byte
// sequences).
std::size_t SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string* out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 0x0F]);
}

}  // namespace

std::string LogName(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    const std::size_t length = SequenceLength(path, i);
    if (length == 1 && c >= 0x20 && c != 0x7F) {
      out.push_back(path[i]);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(path[i + 1]) < 0xA0) {
      AppendHex(&out, c);  // a C1 control character
      AppendHex(&out, static_cast<unsigned char>(path[i + 1]));
    } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(path[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(path[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(path[i + 2]) == 0xA9)) {
      // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: a text view
      // (the dialog's log) breaks the line there.
      for (std::size_t k = 0; k < length; ++k) {
        AppendHex(&out, static_cast<unsigned char>(path[i + k]));
      }
    } else if (length > 1) {
      out.append(path, i, length);
    } else {
      AppendHex(&out, c);  // a control character, or not UTF-8
      i += 1;
      continue;
    }
    i += length;
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  // Most names are ASCII: eight bytes at a time until a byte with its high
  // bit set, then sequence by sequence from there.
  std::size_t ascii = 0;
  for (std::uint64_t word = 0; ascii + sizeof word <= text.size(); ascii += sizeof word) {
    std::memcpy(&word, text.data() + ascii, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  for (std::size_t i = ascii; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace blobloader
