#include "engine/import/resource_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>

#include <boost/thread/thread.hpp>

#include "engine/tree/chunk_reader.h"
#include "engine/names/messages.h"
#include "engine/base/posix_io.h"
#include "engine/names/resource_names.h"
#include "engine/sqlite/resources_schema.h"

namespace blobloader {

namespace {

// Large files are streamed into (and compared with) their BLOB in pieces of
// this size.
constexpr std::size_t kChunkSize = 1u << 20;

// A file read whole from this size on is written into its BLOB's pages
// (sqlite3_blob_write) after its row was inserted with a zeroblob: SQLite
// would otherwise copy it into a record first, then into the pages. Below
// this size opening the BLOB costs more than the copy saves (figures in
// docs/performance.md).
constexpr std::uint64_t kWriteIntoPagesFrom = 128u << 10;

const char kInsert[] =
    "INSERT INTO Resources ( ResourceName, ResourceSize, ResourceData ) VALUES ( ?, ?, ? ) ";
const char kReplace[] =
    "UPDATE Resources SET ResourceSize = ?2, ResourceData = ?3 "
    "WHERE rowid = ?4 AND ResourceName IS ?1";
const char kDelete[] = "DELETE FROM Resources WHERE rowid = ?";
const char kDeleteNamed[] = "DELETE FROM Resources WHERE rowid = ?1 AND ResourceName IS ?2";
const char kDescribe[] =
    "SELECT ResourceName IS ?2, ResourceSize, typeof(ResourceData), length(ResourceData) "
    "FROM Resources WHERE rowid = ?1";

// The size column's text, "<size> bytes", into *text (its buffer reused).
void FormatSize(std::uint64_t size, std::string* text) {
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, size).ptr;
  text->assign(digits, end);
  text->append(" bytes");
}

}  // namespace

ResourceRows::ResourceRows(sqlite::Connection& db, std::atomic<std::uint64_t>* progressBytes)
    : m_db(db),
      m_progressBytes(progressBytes),
      m_lengthLimit(db.LengthLimit()),
      m_insert(new sqlite::Statement(db, kInsert)) {}

ResourceRows::~ResourceRows() = default;

std::string ResourceRows::WhyNoRow(const FeedItem& item, Outcome outcome, int readError) const {
  switch (outcome) {
    case Outcome::kUnread: return messages::SkippedFile(item.path, ErrnoText(readError));
    case Outcome::kChanged: return messages::SkippedChanged(item.path);
    case Outcome::kTooLarge:
    case Outcome::kStored:
    case Outcome::kMissing:
      break;
  }
  return messages::SkippedTooLarge(item.path, m_lengthLimit);
}

bool ResourceRows::HasResourcesTable(sqlite::Connection& db) {
  return schema::ReadResourcesShape(db).usable();
}

void ResourceRows::CreateNameIndex(sqlite::Connection& db) {
  db.BuildIndex("CREATE INDEX IF NOT EXISTS ResourcesByName ON Resources (ResourceName)");
}

ResourceRows::Outcome ResourceRows::Insert(const FeedItem& item, std::int64_t* rowid,
                                           std::uint64_t* stored, int* readError) {
  if (item.kind == FeedItem::kLargeFile) return WriteStreamed(0, item, rowid, stored, readError);
  *stored = item.data.size();
  return WriteWhole(0, item, rowid);
}

ResourceRows::Outcome ResourceRows::Replace(std::int64_t rowid, const FeedItem& item,
                                            std::uint64_t* stored, int* readError) {
  std::int64_t written = rowid;
  const Outcome outcome = item.kind == FeedItem::kLargeFile
                              ? WriteStreamed(rowid, item, &written, stored, readError)
                              : WriteWhole(rowid, item, &written);
  *stored = item.kind == FeedItem::kLargeFile ? *stored : item.data.size();
  if (outcome == Outcome::kTooLarge) {
    // The old contents must not stay for a file a fresh import would skip.
    names::StoredNameOf(item.path, &m_nameText);
    return Delete(rowid, m_nameText) ? Outcome::kTooLarge : Outcome::kMissing;
  }
  return outcome;
}

ResourceRows::Outcome ResourceRows::WriteWhole(std::int64_t target, const FeedItem& item,
                                               std::int64_t* rowid) {
  const std::uint64_t size = item.data.size();
  if (size > static_cast<std::uint64_t>(m_lengthLimit)) return Outcome::kTooLarge;
  // A large row is reserved as a zeroblob and then written into its pages,
  // so that its bytes are not first copied into a record of their own.
  const bool intoPages = size >= kWriteIntoPagesFrom;
  const Outcome outcome =
      PutRow(target, item.path, size, intoPages ? nullptr : item.data.data(), intoPages, rowid);
  if (intoPages && outcome == Outcome::kStored) {
    sqlite::BlobWriter blob(m_db, schema::kTableName, schema::kDataColumn, *rowid);
    sqlite::Check(blob.Write(item.data.data(), static_cast<std::size_t>(size), 0), m_db.get(),
                  "writing the BLOB");
  }
  if (outcome == Outcome::kStored && m_progressBytes != nullptr) {
    m_progressBytes->fetch_add(size, std::memory_order_relaxed);
  }
  return outcome;
}

ResourceRows::Outcome ResourceRows::WriteStreamed(std::int64_t target, const FeedItem& item,
                                                  std::int64_t* rowid, std::uint64_t* stored,
                                                  int* readError) {
  FileStamp stamp = item.stamp;
  std::int64_t row = target;  // 0 until the first round put a row
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::chrono::nanoseconds wait = RacyWait(stamp);
    if (wait.count() > 0) {
      SleepInterruptibly(wait);
      if (!TakeStamp(item.fd.get(), &stamp)) {
        *readError = errno;
        if (row != 0) ForceDelete(row);
        return Outcome::kUnread;
      }
      continue;  // the new stamp may be racy again
    }
    if (stamp.size > static_cast<std::uint64_t>(m_lengthLimit)) {
      if (row != 0 && row != target) ForceDelete(row);
      return Outcome::kTooLarge;
    }
    // A later round overwrites the row of the first (same rowid).
    const Outcome put = PutRow(row, item.path, stamp.size, nullptr, true, &row);
    if (put != Outcome::kStored) {  // kTooLarge, or kMissing (target only)
      if (row != 0 && row != target) ForceDelete(row);  // a round of ours put it
      return put;
    }
    int error = 0;
    const std::uint64_t offset = StreamInto(item.fd.get(), row, stamp.size, &error);
    FileStamp after;
    if (error == 0 && !TakeStamp(item.fd.get(), &after)) error = errno;
    if (error == 0 && offset == stamp.size && after == stamp) {
      *rowid = row;
      *stored = stamp.size;
      m_storedStamp = stamp;
      return Outcome::kStored;
    }
    if (m_progressBytes != nullptr) m_progressBytes->fetch_sub(offset, std::memory_order_relaxed);
    if (error != 0) {
      // A row whose BLOB is partly zeros must not stay: the size text would lie.
      ForceDelete(row);
      *readError = error;
      return Outcome::kUnread;
    }
    stamp = after;
  }
  // Nor one that mixes two versions of the file.
  if (row != 0) ForceDelete(row);
  return Outcome::kChanged;
}

ResourceRows::Outcome ResourceRows::PutRow(std::int64_t target, const std::string& path,
                                           std::uint64_t size, const char* data, bool zeroBlob,
                                           std::int64_t* rowid) {
  sqlite3* db = m_db.get();
  if (target != 0 && !m_replace) m_replace.reset(new sqlite::Statement(m_db, kReplace));
  sqlite::Statement& statement = target != 0 ? *m_replace : *m_insert;
  const char* what = target != 0 ? "UPDATE" : "INSERT";
  names::StoredNameOf(path, &m_nameText);
  FormatSize(size, &m_sizeText);
  sqlite::Check(statement.BindText(1, m_nameText.data(), m_nameText.size()), db, what);
  sqlite::Check(statement.BindText(2, m_sizeText.data(), m_sizeText.size()), db, what);
  int rc = zeroBlob ? statement.BindZeroBlob(3, size)
                    : statement.BindBlob(3, data, static_cast<std::size_t>(size));
  if (rc == SQLITE_OK && target != 0) rc = statement.BindInt64(4, target);
  if (rc == SQLITE_OK) rc = statement.Step();
  statement.Reset();
  if (rc == SQLITE_TOOBIG) return Outcome::kTooLarge;
  if (rc != SQLITE_DONE) sqlite::Check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc, db, what);
  if (target != 0) {
    if (m_db.Changes() == 0) return Outcome::kMissing;
    *rowid = target;
  } else {
    *rowid = m_db.LastInsertRowid();
  }
  return Outcome::kStored;
}

std::uint64_t ResourceRows::StreamInto(int fd, std::int64_t rowid, std::uint64_t size,
                                       int* readError) {
  std::uint64_t offset = 0;
  // The next piece is read while this one is written.
  ChunkReader reader(fd, size, kChunkSize);
  sqlite::BlobWriter blob(m_db, schema::kTableName, schema::kDataColumn, rowid);
  while (offset < size) {
    // A cancel must not wait for the rest of a very large file.
    boost::this_thread::interruption_point();
    const ChunkReader::Chunk chunk = reader.Next();
    if (chunk.size == 0) {
      *readError = chunk.error;
      break;  // an error, or the file shrank since its stamp was taken
    }
    sqlite::Check(blob.Write(chunk.data, chunk.size, static_cast<std::int64_t>(offset)),
                  m_db.get(), "writing the BLOB");
    offset += chunk.size;
    if (m_progressBytes != nullptr) {
      m_progressBytes->fetch_add(chunk.size, std::memory_order_relaxed);
    }
  }
  return offset;
}

void ResourceRows::ForceDelete(std::int64_t rowid) {
  if (!m_delete) m_delete.reset(new sqlite::Statement(m_db, kDelete));
  sqlite::Check(m_delete->BindInt64(1, rowid), m_db.get(), "DELETE");
  m_delete->StepDone("DELETE");
}

bool ResourceRows::Delete(std::int64_t rowid, const std::string& name, bool nameIsNull) {
  if (!m_deleteNamed) m_deleteNamed.reset(new sqlite::Statement(m_db, kDeleteNamed));
  sqlite::Statement& erase = *m_deleteNamed;
  sqlite::Check(erase.BindInt64(1, rowid), m_db.get(), "DELETE");
  sqlite::Check(nameIsNull ? erase.BindNull(2) : erase.BindText(2, name.data(), name.size()),
                m_db.get(), "DELETE");
  erase.StepDone("DELETE");
  return m_db.Changes() > 0;
}

bool ResourceRows::Matches(std::int64_t rowid, const FeedItem& item, int* readError) {
  const bool streamed = item.kind == FeedItem::kLargeFile;
  // A racy stamp may hide a write that is still to come in the same tick:
  // such a file is written (WriteStreamed waits it out), not trusted here.
  if (streamed && RacyWait(item.stamp).count() > 0) return false;
  if (!m_describe) m_describe.reset(new sqlite::Statement(m_db, kDescribe));
  sqlite::Statement& describe = *m_describe;
  sqlite3* db = m_db.get();
  const std::uint64_t size = streamed ? item.stamp.size : item.data.size();
  names::StoredNameOf(item.path, &m_nameText);
  FormatSize(size, &m_sizeText);
  sqlite::Check(describe.BindInt64(1, rowid), db, "reading a row");
  sqlite::Check(describe.BindText(2, m_nameText.data(), m_nameText.size()), db, "reading a row");
  const int rc = describe.Step();
  bool same = rc == SQLITE_ROW && describe.ColumnInt64(0) == 1 &&
              describe.ColumnText(1) == m_sizeText && describe.ColumnText(2) == "blob" &&
              describe.ColumnInt64(3) == static_cast<std::int64_t>(size);
  describe.Reset();
  sqlite::Check(rc, db, "reading a row");
  if (!same || size == 0) return same;

  if (m_stored.empty()) m_stored.resize(kChunkSize);
  if (streamed && m_file.empty()) m_file.resize(kChunkSize);
  sqlite::BlobReader blob(m_db, schema::kTableName, schema::kDataColumn, rowid);
  for (std::uint64_t offset = 0; offset < size;) {
    boost::this_thread::interruption_point();
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_stored.size(), size - offset));
    const char* bytes = item.data.data() + offset;
    if (streamed) {
      const ssize_t n = ReadAt(item.fd.get(), m_file.data(), want, offset);
      if (n < 0) *readError = errno;
      if (n <= 0) return false;  // an error, or it shrank: it is to be written
      want = static_cast<std::size_t>(n);
      bytes = m_file.data();
    }
    sqlite::Check(blob.Read(m_stored.data(), want, static_cast<std::int64_t>(offset)), db,
                  "reading the BLOB");
    if (std::memcmp(m_stored.data(), bytes, want) != 0) return false;
    offset += want;
  }
  if (!streamed) return true;
  // The bytes compared must be one version: the stamp held still.
  FileStamp after;
  if (!TakeStamp(item.fd.get(), &after)) {
    *readError = errno;
    return false;
  }
  return after == item.stamp;
}

}  // namespace blobloader
