// TrackTable: the tables of our own that let an update tell unchanged files
// without reading them, next to Resources in the same database:
//
//   BlobloaderFiles (ResourceRowid INTEGER PRIMARY KEY, ResourceName TEXT,
//                    FileSize INTEGER, MtimeNs INTEGER, CtimeNs INTEGER,
//                    Inode INTEGER, Device INTEGER)
//     one row per row of Resources: its rowid, its name, and the status of
//     the file when the row was written (MtimeNs NULL: compare the contents
//     next time); index BlobloaderFilesByName on ResourceName.
//   BlobloaderInfo (Key TEXT PRIMARY KEY, Value)
//     'ResourcesMaxRowid': max(rowid) of Resources when the tracking was last
//     written. VACUUM renumbers the rows of Resources after deletions, and
//     rows written by other programs move it: then the references are stale.
//
// Lookups by name go through a cursor over BlobloaderFiles in rowid order
// (the order of the last walk, so that nearly every file of the next walk is
// the cursor's next row) and fall back to the index.
//
// Thread-safety: the thread that owns the connection (the run's worker).
#ifndef BLOBLOADER_ENGINE_TRACK_TABLE_H_
#define BLOBLOADER_ENGINE_TRACK_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/file_status.h"
#include "engine/import/rowid_set.h"
#include "engine/sqlite/sqlite_db.h"

namespace blobloader {

class TrackTable {
 public:
  // What the database holds of the tracking.
  enum class State {
    kMissing,  // no tracking table (a plain import, an older version)
    kUsable,   // the tables as described, and the stamp matches Resources
    kStale,    // of another shape, or the stamp does not match Resources
  };

  // A row of BlobloaderFiles as a lookup or a scan gives it.
  struct Row {
    std::int64_t rowid = 0;
    std::string name;         // CollectUnseen only
    bool nameIsNull = false;  // CollectUnseen: the name is NULL (not the import's)
    bool hasStatus = false;   // MtimeNs is not NULL
    FileStatus status;        // when hasStatus
  };

  // How recent a modification time is too recent to be trusted: above the
  // timestamp granularity of common file systems (FAT: 2 s).
  static constexpr std::int64_t kRecentNs = 2000000000;

  // Works on db, which must stay open while this object lives.
  explicit TrackTable(sqlite::Connection& db);
  ~TrackTable();
  TrackTable(const TrackTable&) = delete;
  TrackTable& operator=(const TrackTable&) = delete;

  // Creates both tables (empty) unless they exist; the index comes with
  // CreateIndex once they are filled (an index built at the end is sorted
  // once instead of written at random for every row). Throws sqlite::Error.
  void Create();
  // Creates the index BlobloaderFilesByName unless it exists. Throws
  // sqlite::Error.
  void CreateIndex();
  // Reads what the database holds of the tracking. Throws sqlite::Error.
  State Inspect();
  // Drops our tables and builds them anew from Resources: one row per row,
  // without status, the index and the stamp. REQUIRES: inside a
  // transaction. Throws sqlite::Error.
  void RebuildFromResources();

  // The rows of BlobloaderFiles and their largest rowid (0 when empty).
  // Throws sqlite::Error.
  std::int64_t Count();
  std::int64_t MaxRowid();

  // Finds the tracking row of the file at the walk path: a row carrying its
  // stored name (names::StoredNameOf) not in seen, preferring one whose status
  // equals *status (when not null). Returns false when there is none.
  // Throws sqlite::Error.
  bool Find(const std::string& path, const RowidSet& seen, const FileStatus* status, Row* row);

  // Adds the tracking row of the new row rowid of Resources, with status.
  // A file modified less than kRecentNs before this object was made (or
  // later) gets MtimeNs NULL: it may change again within the same tick of
  // the file system's clock, unseen by the status, so its contents are
  // compared next time. Throws sqlite::Error.
  void Insert(std::int64_t rowid, const std::string& name, const FileStatus& status);
  // Insert, but held back until FlushHeld: an import writes its tracking
  // rows in groups, one statement for each, instead of one between every
  // two rows of Resources (there each landed between a file's BLOB pages
  // and cost the write queue its run of appended pages). The rows are the
  // same as Insert's. Flushes by itself once a group is full. Throws
  // sqlite::Error (from a flush).
  void InsertLater(std::int64_t rowid, const std::string& name, const FileStatus& status);
  // Inserts the rows InsertLater holds. REQUIRES: the transaction they
  // belong to is still open. Throws sqlite::Error.
  void FlushHeld();
  // Sets the status of the tracking row rowid (its name stays, and with it
  // the index), by the same rule. Throws sqlite::Error.
  void SetStatus(std::int64_t rowid, const FileStatus& status);
  // Deletes the tracking row of rowid. Throws sqlite::Error.
  void Delete(std::int64_t rowid);
  // Sets the stamp to max(rowid) of Resources. Throws sqlite::Error.
  void WriteStamp();
  // The SOURCE that the import (or the last update) was given, as given, in
  // BlobloaderInfo (key Source). Returns false when none is recorded (a
  // database made before it was kept, or without the table). Throws
  // sqlite::Error.
  bool ReadSource(std::string* source);
  // Records source as the SOURCE the rows were made from. Throws
  // sqlite::Error.
  void WriteSource(const std::string& source);
  // Ends the cursor's read, which must not stay open while the table is
  // written or a transaction ends; the next Find resumes where it stood.
  // Insert, SetStatus, Delete and WriteStamp do it themselves. Never throws.
  void Suspend() noexcept;

  // The rowid ranges (after, before) the lookups have not passed: the rows
  // the cursor jumped over to a row found by name, and those after the last
  // row found. Every row that Find has not returned lies in one of them.
  std::vector<std::pair<std::int64_t, std::int64_t> > UnpassedRanges() const;

  // Appends to *rows (rowid and name) the rows with after < rowid <= last
  // that are not in seen, in rowid order, at most limit of them. Returns the
  // rowid to continue after, or last when the scan reached it. Throws
  // sqlite::Error.
  std::int64_t CollectUnseen(std::int64_t after, std::int64_t last, const RowidSet& seen,
                             std::size_t limit, std::vector<Row>* rows);

 private:
  // Restarts the cursor after rowid and steps it to its first row.
  void RestartCursor(std::int64_t after);
  // Steps the cursor to its next row (m_cursorValid false at the end).
  void StepCursor();
  // Reads the status columns (first at column first) of statement.
  static void ReadStatus(const sqlite::Statement& statement, int first, Row* row);
  // Binds status to the five parameters from first on (MtimeNs NULL for a
  // recent file). Throws sqlite::Error.
  void BindStatus(sqlite::Statement* statement, int first, const FileStatus& status);

  // A row that InsertLater holds back.
  struct HeldRow {
    std::int64_t rowid = 0;
    std::string name;
    FileStatus status;
  };

  sqlite::Connection& m_db;
  // Rows held by InsertLater: the first m_heldCount of m_held (the others
  // keep their names' buffers for reuse).
  std::vector<HeldRow> m_held;
  std::size_t m_heldCount = 0;
  std::unique_ptr<sqlite::Statement> m_cursor;
  std::unique_ptr<sqlite::Statement> m_byName;
  std::unique_ptr<sqlite::Statement> m_insert;
  std::unique_ptr<sqlite::Statement> m_insertMany;  // kRowsPerInsert rows at once
  std::unique_ptr<sqlite::Statement> m_setStatus;
  std::unique_ptr<sqlite::Statement> m_delete;
  std::unique_ptr<sqlite::Statement> m_stamp;
  std::unique_ptr<sqlite::Statement> m_unseen;
  std::int64_t m_trustedBefore;  // modification times from here on are recent
  bool m_cursorOpen = false;   // the cursor is stepped and not reset
  bool m_cursorValid = false;  // ...and stands on a row
  // Where a suspended cursor resumes: after this rowid.
  std::int64_t m_resumeAfter = INT64_MIN;
  // The largest rowid Find returned, and the ranges it jumped over.
  std::int64_t m_passed = INT64_MIN;
  std::vector<std::pair<std::int64_t, std::int64_t> > m_jumpedOver;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TRACK_TABLE_H_
