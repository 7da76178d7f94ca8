// ResourceRows: the rows of Resources as the import and the update write and
// compare them. A file's row holds its stored name (names::StoredNameOf: the
// walk path with every "/" written as "\"), its size text ("<n> bytes") and its contents: bound
// whole when the feed read the file, or streamed from its descriptor into a
// zero BLOB in 1 MiB pieces. A row whose contents could not be read to their
// end never stays: its size text would lie.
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

#include "engine/file_reader.h"
#include "engine/sqlite_db.h"

namespace blobloader {

class ResourceRows {
 public:
  // What became of a file's row.
  enum class Outcome {
    kStored,    // the row holds the file
    kTooLarge,  // more than one SQLite value holds: no row
    kUnread,    // reading failed (readError holds the errno): no row
    kChanged,   // the file shrank while it was streamed: no row
    kMissing,   // Replace only: no row of that rowid and name (untouched)
  };

  // progressBytes (may be null) counts the bytes stored as they are written.
  // db must stay open while this object lives.
  ResourceRows(sqlite::Connection& db, std::atomic<std::uint64_t>* progressBytes);
  ~ResourceRows();
  ResourceRows(const ResourceRows&) = delete;
  ResourceRows& operator=(const ResourceRows&) = delete;

  // The log line for a file that got no row (kTooLarge, kUnread, kChanged).
  static std::string WhyNoRow(const FeedItem& item, Outcome outcome, int readError);
  // True when db has a table Resources with the columns ResourceName,
  // ResourceSize and ResourceData. Throws sqlite::Error.
  static bool HasResourcesTable(sqlite::Connection& db);
  // Creates the index ResourcesByName on Resources (ResourceName) unless it
  // exists. Throws sqlite::Error.
  static void CreateNameIndex(sqlite::Connection& db);

  // Inserts item's file (kFile or kLargeFile) as a new row; *rowid gets its
  // rowid when stored. *readError gets the errno of kUnread. Throws
  // sqlite::Error for failures of the database; boost::thread_interrupted
  // from within a streamed file.
  Outcome Insert(const FeedItem& item, std::int64_t* rowid, int* readError);
  // Overwrites the size text and contents of the row rowid, which must still
  // carry item's stored name (else kMissing, nothing written). When the file
  // cannot be stored the row is deleted (a fresh import would give it none).
  // Throws as Insert.
  Outcome Replace(std::int64_t rowid, const FeedItem& item, int* readError);
  // Deletes the row rowid if it still carries name. Returns whether it did.
  // Throws sqlite::Error.
  bool Delete(std::int64_t rowid, const std::string& name);

  // True when the row rowid carries item's stored name and holds exactly
  // what a fresh import would store for item (size text, a BLOB, the bytes;
  // a kLargeFile is read from its descriptor up to item.size). *readError
  // gets an errno when the file could not be read (then false), and
  // *shrank is set when it ended before its size. Throws sqlite::Error.
  bool Matches(std::int64_t rowid, const FeedItem& item, int* readError, bool* shrank);

 private:
  // Binds the stored name, the size text and (unless zeroBlob) the contents
  // to parameters 1..3 of statement. Returns SQLite's code of the last bind
  // (SQLITE_TOOBIG for contents beyond the limit); throws sqlite::Error for
  // a failed name or size bind.
  int BindRow(sqlite::Statement* statement, const FeedItem& item, std::uint64_t size,
              bool zeroBlob, const char* what);
  // Streams item's descriptor into the zero BLOB of rowid. Returns kStored,
  // kUnread or kChanged (the row is then deleted).
  Outcome Stream(std::int64_t rowid, const FeedItem& item, int* readError);
  void ForceDelete(std::int64_t rowid);
  static std::uint64_t SizeOf(const FeedItem& item);

  sqlite::Connection& m_db;
  std::atomic<std::uint64_t>* m_progressBytes;
  std::unique_ptr<sqlite::Statement> m_insert;
  std::unique_ptr<sqlite::Statement> m_replace;   // prepared when first needed
  std::unique_ptr<sqlite::Statement> m_delete;
  std::unique_ptr<sqlite::Statement> m_deleteNamed;
  std::unique_ptr<sqlite::Statement> m_describe;
  // Reused per row so that the hot path allocates little.
  std::string m_nameText;
  std::string m_sizeText;
  std::vector<char> m_chunk;   // streaming buffer, allocated on first use
  std::vector<char> m_stored;  // comparison buffer, allocated on first use
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RESOURCE_ROWS_H_
