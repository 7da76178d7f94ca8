/*
 * Decodes the rows of BlobloaderEntries into StoredEntry values and encodes such values back into
 * a blob. Reading goes from the SQLite row to a Bytes cursor, which takes the blob apart field by
 * field; writing appends the same fields in the same order through PutVarint and PutText. The two
 * directions have to change together. The reader accepts entries that leave out their owner,
 * whereas the writer puts an owner on each one.
 */
#include "testing/stored_entries.h"

#include <sqlite3.h>

#include <stdexcept>

namespace blobloader {
namespace testing {

namespace {

// A read cursor over memory it does not own, so it must not be used after the blob is gone; SQLite
// may release a column's blob at the next step. Reads past the end throw, and m_at never exceeds
// m_size.
class Bytes {
 public:
  Bytes(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
  bool AtEnd() const { return m_at == m_size; }
  // Seven bits per byte, lowest group first, with the high bit set on each byte but the last. The
  // bytes AC 02 give 0x2c + (2 << 7) = 300. An eleventh byte is refused, as its shift would exceed
  // 63.
  std::uint64_t Varint() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (m_at == m_size || shift > 63) throw std::runtime_error("bad varint");
      const unsigned char byte = m_data[m_at++];
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  unsigned char Byte() {
    if (m_at == m_size) throw std::runtime_error("truncated");
    return m_data[m_at++];
  }
  std::string Text() {
    const std::uint64_t length = Varint();
    // Compared with the bytes left rather than by adding length to m_at, since a huge length could
    // make that sum wrap around.
    if (length > m_size - m_at) throw std::runtime_error("length past the end");
    std::string text(reinterpret_cast<const char*>(m_data + m_at), static_cast<std::size_t>(length));
    m_at += static_cast<std::size_t>(length);
    return text;
  }

 private:
  const unsigned char* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

void PutVarint(std::string* out, std::uint64_t value) {
  // A do loop, so that zero still produces one byte.
  do {
    unsigned char byte = static_cast<unsigned char>(value & 0x7f);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out->push_back(static_cast<char>(byte));
  } while (value != 0);
}

void PutText(std::string* out, const std::string& text) {
  PutVarint(out, text.size());
  out->append(text);
}

}  // namespace

const char* StoredEntry::KindWord() const {
  return kind == 0 ? "file" : kind == 1 ? "directory" : kind == 2 ? "symlink" : "?";
}

std::vector<StoredEntry> ReadStoredEntries(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, Directory, Entries FROM BlobloaderEntries ORDER BY rowid",
                         -1, &statement, nullptr) != SQLITE_OK) {
    // Copied before the close, because the message belongs to the connection.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  std::vector<StoredEntry> entries;
  try {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const std::int64_t rowid = sqlite3_column_int64(statement, 0);
      const unsigned char* dir = sqlite3_column_text(statement, 1);
      // The length comes from SQLite, so a zero byte inside the name does not cut it short. A NULL
      // column becomes an empty string.
      const std::string directory(dir ? reinterpret_cast<const char*>(dir) : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
      const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 2));
      Bytes bytes(blob, static_cast<std::size_t>(sqlite3_column_bytes(statement, 2)));
      if (bytes.Byte() != 1) throw std::runtime_error("format byte");
      // The owner most recently read in this row. It starts afresh for each row, so an owner never
      // carries over from one row to the next.
      StoredEntry last;
      while (!bytes.AtEnd()) {
        StoredEntry entry;
        entry.rowid = rowid;
        entry.directory = directory;
        entry.name = bytes.Text();
        const unsigned char head = bytes.Byte();
        // The low two bits hold the kind; bit 4 tells whether an owner follows.
        entry.kind = head & 3;
        entry.mode = static_cast<std::uint32_t>(bytes.Varint());
        const std::uint64_t zigzag = bytes.Varint();
        // Signed times are stored zigzag, so that small negative values stay short: 0, 1, 2, 3
        // stand for 0, -1, 1, -2.
        entry.mtimeNs = (zigzag & 1) ? -static_cast<std::int64_t>(zigzag >> 1) - 1
                                     : static_cast<std::int64_t>(zigzag >> 1);
        // Without the bit the entry shares the owner of the one before it; a first entry without
        // it gets ids 0 and empty names.
        if (head & 4) {
          last.uid = static_cast<std::uint32_t>(bytes.Varint());
          last.gid = static_cast<std::uint32_t>(bytes.Varint());
          last.user = bytes.Text();
          last.group = bytes.Text();
        }
        entry.uid = last.uid;
        entry.gid = last.gid;
        entry.user = last.user;
        entry.group = last.group;
        if (entry.kind == 2) entry.target = bytes.Text();
        entries.push_back(entry);
      }
    }
  } catch (...) {
    // The statement goes first, since sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    throw;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return entries;
}

StoredEntry FindStoredEntry(const std::vector<StoredEntry>& entries, const std::string& fullName) {
  for (const StoredEntry& entry : entries) {
    if (entry.FullName() == fullName) return entry;
  }
  return StoredEntry();
}

std::string EncodeEntries(const std::vector<StoredEntry>& entries) {
  std::string out(1, '\x01');
  for (const StoredEntry& entry : entries) {
    PutText(&out, entry.name);
    // Setting bit 4 announces the owner fields written below; a symlink's head is thus 2 | 4 = 6.
    out.push_back(static_cast<char>(entry.kind | 4));
    PutVarint(&out, entry.mode);
    // The inverse of the reader's zigzag: -2 becomes (1 << 1) | 1 = 3. Adding 1 before negating
    // keeps the smallest 64-bit value from overflowing.
    PutVarint(&out, entry.mtimeNs >= 0 ? static_cast<std::uint64_t>(entry.mtimeNs) << 1
                                       : (static_cast<std::uint64_t>(-(entry.mtimeNs + 1)) << 1) | 1);
    PutVarint(&out, entry.uid);
    PutVarint(&out, entry.gid);
    PutText(&out, entry.user);
    PutText(&out, entry.group);
    if (entry.kind == 2) PutText(&out, entry.target);
  }
  return out;
}

std::string BlobLiteral(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string literal = "x'";
  for (const char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up could give a negative index into
    // digits.
    const unsigned char byte = static_cast<unsigned char>(c);
    literal.push_back(digits[byte >> 4]);
    literal.push_back(digits[byte & 15]);
  }
  return literal + "'";
}

}  // namespace testing
}  // namespace blobloader
