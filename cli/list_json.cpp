/*
 * Turns a listed row into one line of JSON. JsonLineOf fills an ordered object, so the keys come
 * out in the order they are assigned, and puts the Base64Of form beside a name or link target that
 * is not valid UTF-8.
 */
#include "cli/list_json.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/names/log_names.h"

namespace blobloader {
namespace cli {

std::string Base64Of(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // A started group of three bytes takes four digits: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left > 1) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    if (left > 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    // One byte left over, such as "M" (0x4D), gives the digits 19 and 16 and two pads: "TQ==".
    out += left > 1 ? kDigits[(v >> 6) & 63] : '=';
    out += left > 2 ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string JsonLineOf(const ListEntry& entry) {
  nlohmann::ordered_json object;
  object["name"] = entry.name;
  const bool utf8 = IsValidUtf8(entry.name);
  if (!utf8) object["name_base64"] = Base64Of(entry.name);
  if (entry.dataType == ArchiveRow::kNull || entry.dataType == ArchiveRow::kNumber) {
    object["size"] = nullptr;
  } else {
    object["size"] = entry.length;
  }
  if (entry.hasFacts) {
    const EntryFacts& facts = entry.facts;
    object["kind"] = KindWord(facts.kind);
    object["mode"] = facts.mode;
    object["mtime_ns"] = facts.mtimeNs;
    object["uid"] = facts.uid;
    object["gid"] = facts.gid;
    if (!facts.user.empty()) object["user"] = facts.user;
    if (!facts.group.empty()) object["group"] = facts.group;
    if (facts.kind == EntryFacts::kSymlink) {
      object["target"] = facts.target;
      if (!IsValidUtf8(facts.target)) object["target_base64"] = Base64Of(facts.target);
    }
  }
  // The indent of -1 keeps the object on one line. Without the replace handler, dump throws on a
  // string that is not valid UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cli
}  // namespace blobloader
