/*
 * Packs the entries of one directory into a compact byte string and decodes it again, checking the
 * fields on the way. EntryBlobWriter appends through the varint and zigzag helpers and leaves an
 * owner out while its ids repeat; DecodeEntryBlob walks the same field order with a Cursor and
 * carries the last owner forward. An entry can thus depend on those before it, so a blob is read
 * from its front, and both sides must change together.
 */
#include "engine/base/entry_blob.h"

namespace blobloader {

namespace {

constexpr unsigned kKindMask = 0x03;
constexpr unsigned kOwnerBit = 0x04;

// Writes value as a varint at out (room for ten bytes); returns the end.
char* PutVarint(char* out, std::uint64_t value) {
  // Low seven bits go first: 300 gives 0xAC (0x2C with the high bit set), then 300 >> 7 = 2 gives
  // 0x02. A 64-bit value takes at most ten bytes.
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

void PutVarint(std::string* out, std::uint64_t value) {
  char bytes[10];
  out->append(bytes, static_cast<std::size_t>(PutVarint(bytes, value) - bytes));
}

void PutBytes(std::string* out, const char* data, std::size_t size) {
  PutVarint(out, size);
  out->append(data, size);
}

std::uint64_t Zigzag(std::int64_t value) {
  // Shifting the unsigned copy avoids signed overflow at the ends of the range. For -3 the shifted
  // value is the pattern of -6, whose complement is 5.
  return value >= 0 ? static_cast<std::uint64_t>(value) << 1
                    : ~(static_cast<std::uint64_t>(value) << 1);
}

std::int64_t Unzigzag(std::uint64_t value) {
  // An odd value was negative: 5 >> 1 is 2, and ~2 is -3.
  return (value & 1) != 0 ? static_cast<std::int64_t>(~(value >> 1))
                          : static_cast<std::int64_t>(value >> 1);
}

// Reads the blob front to back; every read checks the end first.
class Cursor {
 public:
  Cursor(const unsigned char* data, std::size_t size) : m_at(data), m_end(data + size) {}

  bool AtEnd() const { return m_at == m_end; }

  bool Byte(unsigned* value) {
    if (m_at == m_end) return false;
    *value = *m_at++;
    return true;
  }

  // A varint of at most ten bytes whose value fits 64 bits.
  bool Varint(std::uint64_t* value) {
    std::uint64_t result = 0;
    for (unsigned shift = 0; shift < 70; shift += 7) {
      if (m_at == m_end) return false;
      const unsigned byte = *m_at++;
      // The tenth byte starts at bit 63, so just its lowest bit still fits; without this test the
      // shift would drop the others silently.
      if (shift == 63 && (byte & 0x7e) != 0) return false;  // past 64 bits
      result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  // A varint length and that many bytes.
  bool Bytes(std::string* out) {
    std::uint64_t length = 0;
    // The length is compared with what is left, not added to m_at, so a huge one cannot carry the
    // pointer past the end.
    if (!Varint(&length) || length > static_cast<std::uint64_t>(m_end - m_at)) return false;
    out->assign(reinterpret_cast<const char*>(m_at), static_cast<std::size_t>(length));
    m_at += length;
    return true;
  }

 private:
  const unsigned char* m_at;
  const unsigned char* const m_end;
};

// True when directory's components ('\'-separated) are all "", "." or "..".
bool OnlyDotComponents(const std::string& directory) {
  std::size_t start = 0;
  // The bound includes size() so that the part after the last '\' is looked at too, even when it
  // is empty. For "\etc\" the parts begin with "" and "etc", and the latter's length of 3 already
  // gives false.
  while (start <= directory.size()) {
    std::size_t end = directory.find('\\', start);
    if (end == std::string::npos) end = directory.size();
    const std::size_t length = end - start;
    if (length > 2 || (length >= 1 && directory[start] != '.') ||
        (length == 2 && directory[start + 1] != '.')) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// "" when name may be an entry's name in directory, else why not.
const char* NameProblem(const std::string& directory, const std::string& name) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the string would
  // end before it.
  if (name.find_first_of(std::string("\\/\0", 3)) != std::string::npos) {
    return "a name holds '\\', '/' or NUL";
  }
  if ((name.empty() || name == "." || name == "..") && !OnlyDotComponents(directory)) {
    return "an empty, '.' or '..' name below a folder";
  }
  return "";
}

}  // namespace

std::size_t EntryNameOffset(const std::string& storedName) {
  const std::size_t last = storedName.rfind('\\');
  return last == std::string::npos ? 0 : last + 1;
}

void EntryBlobWriter::Clear() {
  m_bytes.clear();
  m_bytes.push_back(static_cast<char>(kEntriesFormat));
  // With no entry counted, SameOwnerAsLast is false, so the next Add writes its owner, as the
  // decoder demands of a first entry.
  m_count = 0;
}

void EntryBlobWriter::Add(const char* name, std::size_t nameLength, const EntryFacts& facts) {
  // Must be settled before m_uid, m_gid and m_count are updated below, as it compares with the
  // entry before.
  const bool owner = !SameOwnerAsLast(facts.uid, facts.gid);
  // Everything but the strings in one append: an import adds an entry per file.
  char fixed[10 + 1 + 10 + 10];
  char* at = PutVarint(fixed, nameLength);
  m_bytes.append(fixed, static_cast<std::size_t>(at - fixed));
  m_bytes.append(name, nameLength);
  at = fixed;
  *at++ = static_cast<char>(static_cast<unsigned>(facts.kind) | (owner ? kOwnerBit : 0));
  at = PutVarint(at, facts.mode & 07777u);
  at = PutVarint(at, Zigzag(facts.mtimeNs));
  m_bytes.append(fixed, static_cast<std::size_t>(at - fixed));
  if (owner) {
    PutVarint(&m_bytes, facts.uid);
    PutVarint(&m_bytes, facts.gid);
    PutBytes(&m_bytes, facts.user.data(), facts.user.size());
    PutBytes(&m_bytes, facts.group.data(), facts.group.size());
    m_uid = facts.uid;
    m_gid = facts.gid;
  }
  if (facts.kind == EntryFacts::kSymlink) PutBytes(&m_bytes, facts.target.data(), facts.target.size());
  ++m_count;
}

std::string DecodeEntryBlob(const std::string& directory, const unsigned char* blob,
                            std::size_t size, std::vector<DecodedEntry>* entries) {
  entries->clear();
  // A failure drops the entries decoded so far, so the caller is not handed part of a blob.
  const auto fail = [&](const char* why) {
    entries->clear();
    return std::string(why);
  };
  if (size == 0) return fail("no format byte");
  if (blob[0] != kEntriesFormat) return fail("unknown format");
  Cursor cursor(blob + 1, size - 1);
  // Declared outside the loop with the owner's values: an entry without the owner bit takes what
  // the last one with it left here.
  bool haveOwner = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string user;
  std::string group;
  while (!cursor.AtEnd()) {
    entries->emplace_back();
    DecodedEntry& entry = entries->back();
    EntryFacts& facts = entry.facts;
    unsigned head = 0;
    std::uint64_t mode = 0;
    std::uint64_t mtime = 0;
    if (!cursor.Bytes(&entry.name) || !cursor.Byte(&head) || !cursor.Varint(&mode) ||
        !cursor.Varint(&mtime)) {
      return fail("truncated");
    }
    const char* problem = NameProblem(directory, entry.name);
    if (*problem != '\0') return fail(problem);
    if ((head & ~(kKindMask | kOwnerBit)) != 0) return fail("reserved bits set");
    // Add writes the enum's value directly, so kFile, kDirectory and kSymlink must stay 0, 1 and 2
    // to match these cases.
    switch (head & kKindMask) {
      case 0: facts.kind = EntryFacts::kFile; break;
      case 1: facts.kind = EntryFacts::kDirectory; break;
      case 2: facts.kind = EntryFacts::kSymlink; break;
      default: return fail("unknown kind");
    }
    if (mode > 07777) return fail("mode out of range");
    facts.mode = static_cast<std::uint32_t>(mode);
    facts.mtimeNs = Unzigzag(mtime);
    if ((head & kOwnerBit) != 0) {
      std::uint64_t u = 0;
      std::uint64_t g = 0;
      if (!cursor.Varint(&u) || !cursor.Varint(&g) || !cursor.Bytes(&user) ||
          !cursor.Bytes(&group)) {
        return fail("truncated");
      }
      // Tested while still 64 bits wide; the casts below would turn 0x100000000 into id 0.
      if (u > 0xffffffffu || g > 0xffffffffu) return fail("owner id out of range");
      uid = static_cast<std::uint32_t>(u);
      gid = static_cast<std::uint32_t>(g);
      haveOwner = true;
    } else if (!haveOwner) {
      return fail("the first entry has no owner");
    }
    facts.uid = uid;
    facts.gid = gid;
    facts.user = user;
    facts.group = group;
    facts.target.clear();
    if (facts.kind == EntryFacts::kSymlink) {
      if (!cursor.Bytes(&facts.target)) return fail("truncated");
      if (facts.target.empty() || facts.target.find('\0') != std::string::npos) {
        return fail("a link target is empty or holds NUL");
      }
    }
  }
  return std::string();
}

}  // namespace blobloader
