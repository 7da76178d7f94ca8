// ResourceRows: the rows of Resources as the import and the update write and
// compare them. A file's row holds its stored name (names::StoredNameOf: the
// walk path with every "/" written as "\"), its size text ("<n> bytes") and
// its contents, one version of the file: bound whole when the feed read the
// file (ReadStable), or streamed from its descriptor into a zero BLOB in
// 1 MiB pieces, the next piece read while one is written (ChunkReader), and
// streamed again while the file's stamp changes meanwhile, in kReadAttempts
// rounds, a racy stamp waited out first. A row whose contents could not be
// read to their end, or mix two versions, never stays: its size text would
// lie.
//
// BLOB lifetime: bound contents are SQLITE_STATIC: item.data stays unchanged
// until the call that bound it returns (the statement is reset before).
//
// Thread-safety: the thread that owns the connection (the run's worker).
#ifndef BLOBLOADER_ENGINE_RESOURCE_ROWS_H_
#define BLOBLOADER_ENGINE_RESOURCE_ROWS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tree/file_reader.h"
#include "engine/sqlite/sqlite_db.h"

namespace blobloader {

class ResourceRows {
 public:
  // What became of a file's row.
  enum class Outcome {
    kStored,    // the row holds the file
    kTooLarge,  // more than one SQLite value holds: no row
    kUnread,    // reading failed (readError holds the errno): no row
    kChanged,   // the file kept changing while it was streamed: no row
    kMissing,   // Replace only: no row of that rowid and name (untouched)
  };

  // progressBytes (may be null) counts the bytes stored as they are written.
  // db must stay open while this object lives.
  ResourceRows(sqlite::Connection& db, std::atomic<std::uint64_t>* progressBytes);
  ~ResourceRows();
  ResourceRows(const ResourceRows&) = delete;
  ResourceRows& operator=(const ResourceRows&) = delete;

  // The log line for a file that got no row (kTooLarge, kUnread, kChanged).
  std::string WhyNoRow(const FeedItem& item, Outcome outcome, int readError) const;
  // True when db has a table Resources with the columns ResourceName,
  // ResourceSize and ResourceData. Throws sqlite::Error.
  static bool HasResourcesTable(sqlite::Connection& db);
  // Creates the index ResourcesByName on Resources (ResourceName) unless it
  // exists. Throws sqlite::Error.
  static void CreateNameIndex(sqlite::Connection& db);

  // Inserts item's file (kFile or kLargeFile) as a new row; *rowid gets its
  // rowid and *stored the bytes stored. *readError gets the errno of
  // kUnread. Throws sqlite::Error for failures of the database;
  // boost::thread_interrupted from within a streamed file.
  Outcome Insert(const FeedItem& item, std::int64_t* rowid, std::uint64_t* stored,
                 int* readError);
  // Overwrites the size text and contents of the row rowid, which must still
  // carry item's stored name (else kMissing, nothing written). When the file
  // cannot be stored the row is deleted (a fresh import would give it none).
  // Throws as Insert.
  Outcome Replace(std::int64_t rowid, const FeedItem& item, std::uint64_t* stored,
                  int* readError);
  // The stamp the last file streamed by Insert or Replace was stored under
  // (it may have moved on between rounds from the item's).
  const FileStamp& StoredStamp() const { return m_storedStamp; }
  // Deletes the row rowid if it still carries name (a NULL name when
  // nameIsNull). Returns whether it did. Throws sqlite::Error.
  bool Delete(std::int64_t rowid, const std::string& name, bool nameIsNull = false);

  // True when the row rowid carries item's stored name and holds exactly
  // what a fresh import would store for item (size text, a BLOB, the bytes;
  // a kLargeFile is read from its descriptor up to its stamp's size, and must
  // keep a stamp that is not racy). *readError gets an errno when the file
  // could not be read (then false). Throws sqlite::Error;
  // boost::thread_interrupted.
  bool Matches(std::int64_t rowid, const FeedItem& item, int* readError);

 private:
  // Writes the row of a file read whole: inserts it (target 0) or overwrites
  // target. Returns kStored, kTooLarge or kMissing.
  Outcome WriteWhole(std::int64_t target, const FeedItem& item, std::int64_t* rowid);
  // Writes the row of a kLargeFile, in rounds as described above.
  Outcome WriteStreamed(std::int64_t target, const FeedItem& item, std::int64_t* rowid,
                        std::uint64_t* stored, int* readError);
  // Inserts (target 0) or overwrites target with the name, the size text
  // and the contents (or a zero BLOB of size). Returns kStored, kTooLarge or
  // kMissing; *rowid gets the row's rowid. Throws sqlite::Error.
  Outcome PutRow(std::int64_t target, const std::string& path, std::uint64_t size,
                 const char* data, bool zeroBlob, std::int64_t* rowid);
  // Streams size bytes of fd from offset 0 into the BLOB of rowid. Returns
  // the bytes written: fewer when the file ended early or a read failed
  // (*readError: the errno). Throws sqlite::Error.
  std::uint64_t StreamInto(int fd, std::int64_t rowid, std::uint64_t size, int* readError);
  void ForceDelete(std::int64_t rowid);

  sqlite::Connection& m_db;
  std::atomic<std::uint64_t>* m_progressBytes;
  const std::int64_t m_lengthLimit;  // SQLITE_LIMIT_LENGTH of the connection
  std::unique_ptr<sqlite::Statement> m_insert;
  std::unique_ptr<sqlite::Statement> m_replace;   // prepared when first needed
  std::unique_ptr<sqlite::Statement> m_delete;
  std::unique_ptr<sqlite::Statement> m_deleteNamed;
  std::unique_ptr<sqlite::Statement> m_describe;
  // Reused per row so that the hot path allocates little.
  std::string m_nameText;
  std::string m_sizeText;
  FileStamp m_storedStamp;
  std::vector<char> m_file;    // comparison buffers, allocated on first use
  std::vector<char> m_stored;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RESOURCE_ROWS_H_
