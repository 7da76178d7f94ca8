/*
 * Stores files as rows of the Resources table and later replaces, deletes or compares them through
 * prepared statements that are reused from row to row. Insert and Replace both bind through
 * BindRow; a small file is then complete, while a large one first gets a zero-filled BLOB of its
 * full size that Stream overwrites piece by piece. Matches reads a row back and checks it against
 * the same name, size text and bytes. The methods share the text members and buffers, so a bound
 * text must stay unchanged until its statement has been stepped and reset.
 */
#include "engine/resource_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/thread/thread.hpp>

#include "engine/messages.h"
#include "engine/posix_io.h"
#include "engine/resource_names.h"

namespace blobloader {

namespace {

const char kTable[] = "Resources";
const char kDataColumn[] = "ResourceData";

// Large files are streamed into (and compared with) their BLOB in pieces of
// this size.
constexpr std::size_t kChunkSize = 1u << 20;

const char kInsert[] =
    "INSERT INTO Resources ( ResourceName, ResourceSize, ResourceData ) VALUES ( ?, ?, ? ) ";
// Parameters 1 to 3 mean the same as in kInsert, so BindRow serves both statements; the rowid
// comes last as 4. The name test keeps a rowid that now belongs to another name from being
// overwritten.
const char kReplace[] =
    "UPDATE Resources SET ResourceSize = ?2, ResourceData = ?3 "
    "WHERE rowid = ?4 AND ResourceName IS ?1";
const char kDelete[] = "DELETE FROM Resources WHERE rowid = ?";
const char kDeleteNamed[] = "DELETE FROM Resources WHERE rowid = ?1 AND ResourceName IS ?2";
// IS yields 0 or 1 even for a NULL name. The type is fetched along with the length because
// length() counts characters for text but bytes for a BLOB.
const char kDescribe[] =
    "SELECT ResourceName IS ?2, ResourceSize, typeof(ResourceData), length(ResourceData) "
    "FROM Resources WHERE rowid = ?1";

// Matches compares stored text with this exact form, so changing the wording would make rows
// written earlier count as different. There is no singular: 1 gives "1 bytes".
std::string SizeText(std::uint64_t size) { return std::to_string(size) + " bytes"; }

// Steps a statement that returns no rows and resets it. Throws sqlite::Error.
void StepDone(sqlite::Connection& db, sqlite::Statement* statement, const char* what) {
  // The reset comes before the check so that the statement can be used again even when the check
  // throws. A returned row is unexpected here and is turned into an error code.
  const int rc = statement->Step();
  statement->Reset();
  sqlite::Check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc, db.get(), what);
}

}  // namespace

// The INSERT is prepared here, so the table must already exist; the other statements wait for
// their first use.
ResourceRows::ResourceRows(sqlite::Connection& db, std::atomic<std::uint64_t>* progressBytes)
    : m_db(db), m_progressBytes(progressBytes), m_insert(new sqlite::Statement(db, kInsert)) {}

ResourceRows::~ResourceRows() = default;

// readError matters for kUnread alone.
std::string ResourceRows::WhyNoRow(const FeedItem& item, Outcome outcome, int readError) {
  switch (outcome) {
    case Outcome::kUnread: return messages::SkippedFile(item.path, ErrnoText(readError));
    case Outcome::kChanged: return messages::SkippedChanged(item.path);
    case Outcome::kTooLarge:
    case Outcome::kStored:
    case Outcome::kMissing:
      break;
  }
  return messages::SkippedTooLarge(item.path, SizeOf(item));
}

bool ResourceRows::HasResourcesTable(sqlite::Connection& db) {
  // A missing table gives no rows and so a count of 0, not an error. Further columns do not
  // disturb the result.
  sqlite::Statement columns(
      db, "SELECT count(*) FROM pragma_table_info('Resources') "
          "WHERE name IN ('ResourceName', 'ResourceSize', 'ResourceData')");
  sqlite::Check(columns.Step(), db.get(), "reading the schema");
  return columns.ColumnInt64(0) == 3;
}

// The index is not unique, so several rows may carry the same name.
void ResourceRows::CreateNameIndex(sqlite::Connection& db) {
  db.Exec("CREATE INDEX IF NOT EXISTS ResourcesByName ON Resources (ResourceName)");
}

// For a file read whole, the bytes in hand decide, which keeps the size text and the bound
// contents in agreement.
std::uint64_t ResourceRows::SizeOf(const FeedItem& item) {
  return item.kind == FeedItem::kFile ? item.data.size() : item.size;
}

int ResourceRows::BindRow(sqlite::Statement* statement, const FeedItem& item,
                              std::uint64_t size, bool zeroBlob, const char* what) {
  sqlite3* db = m_db.get();
  // Name and size text live in members because the statement still refers to them when the caller
  // steps it, after this method has returned.
  names::StoredNameOf(item.path, &m_nameText);
  m_sizeText = SizeText(size);
  sqlite::Check(statement->BindText(1, m_nameText.data(), m_nameText.size()), db, what);
  sqlite::Check(statement->BindText(2, m_sizeText.data(), m_sizeText.size()), db, what);
  // The code of this bind goes back unchecked so that the callers can turn SQLITE_TOOBIG into an
  // outcome instead of an exception.
  int rc = zeroBlob ? statement->BindZeroBlob(3, size)
                    : statement->BindBlob(3, item.data.data(), static_cast<std::size_t>(size));
  return rc;
}

ResourceRows::Outcome ResourceRows::Insert(const FeedItem& item, std::int64_t* rowid,
                                           int* readError) {
  const std::uint64_t size = SizeOf(item);
  const bool streamed = item.kind == FeedItem::kLargeFile;
  sqlite::Statement& insert = *m_insert;
  int rc = BindRow(&insert, item, size, streamed, "INSERT");
  // The limit can be hit by the bind or by the step, when the whole row is too large; both end in
  // the same test below.
  if (rc == SQLITE_OK) rc = insert.Step();
  insert.Reset();
  if (rc == SQLITE_TOOBIG) return Outcome::kTooLarge;
  if (rc != SQLITE_DONE) sqlite::Check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc, m_db.get(), "INSERT");
  *rowid = m_db.LastInsertRowid();
  // A streamed file is counted by Stream as its pieces are written, so adding its size here would
  // count it twice.
  if (!streamed) {
    if (m_progressBytes != nullptr) m_progressBytes->fetch_add(size, std::memory_order_relaxed);
    return Outcome::kStored;
  }
  return Stream(*rowid, item, readError);
}

ResourceRows::Outcome ResourceRows::Replace(std::int64_t rowid, const FeedItem& item,
                                            int* readError) {
  if (!m_replace) m_replace.reset(new sqlite::Statement(m_db, kReplace));
  const std::uint64_t size = SizeOf(item);
  const bool streamed = item.kind == FeedItem::kLargeFile;
  sqlite::Statement& replace = *m_replace;
  int rc = BindRow(&replace, item, size, streamed, "UPDATE");
  if (rc == SQLITE_OK) rc = replace.BindInt64(4, rowid);
  if (rc == SQLITE_OK) rc = replace.Step();
  replace.Reset();
  // BindRow fills m_nameText before it binds the contents, so the name is ready for the deletion
  // even when that bind failed.
  if (rc == SQLITE_TOOBIG) {
    // The old contents must not stay for a file a fresh import would skip.
    return Delete(rowid, m_nameText) ? Outcome::kTooLarge : Outcome::kMissing;
  }
  if (rc != SQLITE_DONE) sqlite::Check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc, m_db.get(), "UPDATE");
  // The count belongs to the latest change on the connection, so it must be read before another
  // statement writes. Zero means that no row had both this rowid and this name.
  if (m_db.Changes() == 0) return Outcome::kMissing;
  if (!streamed) {
    if (m_progressBytes != nullptr) m_progressBytes->fetch_add(size, std::memory_order_relaxed);
    return Outcome::kStored;
  }
  return Stream(rowid, item, readError);
}

ResourceRows::Outcome ResourceRows::Stream(std::int64_t rowid, const FeedItem& item,
                                           int* readError) {
  const std::uint64_t size = item.size;
  if (m_chunk.empty()) m_chunk.resize(kChunkSize);
  std::uint64_t offset = 0;
  int error = 0;
  {
    // The inner scope closes the BLOB handle before the row it points to may be deleted below.
    sqlite::BlobWriter blob(m_db, kTable, kDataColumn, rowid);
    while (offset < size) {
      // A cancel must not wait for the rest of a very large file.
      boost::this_thread::interruption_point();
      // A file of 2.5 MiB is asked for as 1 MiB at offset 0, 1 MiB at 1048576 and 0.5 MiB at
      // 2097152. A short read is fine, since the offset advances by what was actually read.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk.size(), size - offset));
      const ssize_t n = ReadAt(item.fd.get(), m_chunk.data(), want, offset);
      if (n <= 0) {
        // errno is saved at once, before closing the BLOB or deleting the row can overwrite it.
        // Zero stands for an early end of file.
        error = n < 0 ? errno : 0;
        break;  // an error, or the file shrank since it was opened
      }
      const std::size_t got = static_cast<std::size_t>(n);
      sqlite::Check(blob.Write(m_chunk.data(), got, static_cast<std::int64_t>(offset)),
                    m_db.get(), "writing the BLOB");
      offset += got;
      if (m_progressBytes != nullptr) m_progressBytes->fetch_add(got, std::memory_order_relaxed);
    }
  }
  // Reading stops at the size noted in the item, so a file that has grown since is stored up to
  // that size.
  if (offset == size) return Outcome::kStored;

  // A row whose BLOB is partly zeros must not stay: the size text would lie.
  ForceDelete(rowid);
  // Takes back exactly the bytes this call had added, as their row is gone.
  if (m_progressBytes != nullptr) m_progressBytes->fetch_sub(offset, std::memory_order_relaxed);
  *readError = error;
  return error != 0 ? Outcome::kUnread : Outcome::kChanged;
}

// Needs no name check, because Stream calls it for a row that was written just before.
void ResourceRows::ForceDelete(std::int64_t rowid) {
  if (!m_delete) m_delete.reset(new sqlite::Statement(m_db, kDelete));
  sqlite::Check(m_delete->BindInt64(1, rowid), m_db.get(), "DELETE");
  StepDone(m_db, m_delete.get(), "DELETE");
}

bool ResourceRows::Delete(std::int64_t rowid, const std::string& name) {
  if (!m_deleteNamed) m_deleteNamed.reset(new sqlite::Statement(m_db, kDeleteNamed));
  sqlite::Statement& erase = *m_deleteNamed;
  sqlite::Check(erase.BindInt64(1, rowid), m_db.get(), "DELETE");
  sqlite::Check(erase.BindText(2, name.data(), name.size()), m_db.get(), "DELETE");
  StepDone(m_db, &erase, "DELETE");
  return m_db.Changes() > 0;
}

bool ResourceRows::Matches(std::int64_t rowid, const FeedItem& item, int* readError,
                           bool* shrank) {
  if (!m_describe) m_describe.reset(new sqlite::Statement(m_db, kDescribe));
  sqlite::Statement& describe = *m_describe;
  sqlite3* db = m_db.get();
  const std::uint64_t size = SizeOf(item);
  names::StoredNameOf(item.path, &m_nameText);
  sqlite::Check(describe.BindInt64(1, rowid), db, "reading a row");
  sqlite::Check(describe.BindText(2, m_nameText.data(), m_nameText.size()), db, "reading a row");
  const int rc = describe.Step();
  // The cheap comparisons run first and stop at the first difference, so contents are read only
  // for a row whose name, size text, type and length all agree. The columns must be read before
  // the reset.
  bool same = rc == SQLITE_ROW && describe.ColumnInt64(0) == 1 &&
              describe.ColumnText(1) == SizeText(size) && describe.ColumnText(2) == "blob" &&
              describe.ColumnInt64(3) == static_cast<std::int64_t>(size);
  describe.Reset();
  sqlite::Check(rc, db, "reading a row");
  // An empty file is settled by the length alone, without opening the BLOB.
  if (!same || size == 0) return same;

  if (m_stored.empty()) m_stored.resize(kChunkSize);
  const bool streamed = item.kind == FeedItem::kLargeFile;
  if (streamed && m_chunk.empty()) m_chunk.resize(kChunkSize);
  sqlite::BlobReader blob(m_db, kTable, kDataColumn, rowid);
  for (std::uint64_t offset = 0; offset < size;) {
    boost::this_thread::interruption_point();
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_stored.size(), size - offset));
    const char* bytes = item.data.data() + offset;
    // The file side goes through m_chunk and the database side through m_stored. After a short
    // read, want shrinks to the bytes received, so both sides compare the same range.
    if (streamed) {
      const ssize_t n = ReadAt(item.fd.get(), m_chunk.data(), want, offset);
      if (n < 0) *readError = errno;
      if (n == 0) *shrank = true;
      if (n <= 0) return false;
      want = static_cast<std::size_t>(n);
      bytes = m_chunk.data();
    }
    sqlite::Check(blob.Read(m_stored.data(), want, static_cast<std::int64_t>(offset)), db,
                  "reading the BLOB");
    if (std::memcmp(m_stored.data(), bytes, want) != 0) return false;
    offset += want;
  }
  return true;
}

}  // namespace blobloader
