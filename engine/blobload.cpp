#include "engine/blobload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "engine/chunk_reader.h"
#include "engine/file_feed.h"
#include "engine/log_names.h"
#include "engine/messages.h"
#include "engine/path_rules.h"
#include "engine/posix_io.h"
#include "engine/resource_names.h"
#include "engine/write_behind_vfs.h"

namespace blobloader {

namespace fs = boost::filesystem;

namespace {

// The last one keeps SQLite's page cache at its default of about 2 MB: left
// at the default, a new database with 32768-byte pages was measured to hold
// about 16 MB of cache (some 500 pages, the default's count of 4096-byte
// pages, and each commit then wrote some 430 pages at once and waited for
// them); set after the page size, it is the 2000 KiB it says. Memory only:
// the file is the same, byte for byte.
const char* const kPragmas[] = {
    "PRAGMA synchronous = OFF",    "PRAGMA journal_mode = MEMORY",
    "PRAGMA count_changes = OFF",  "PRAGMA temp_store = MEMORY",
    "PRAGMA page_size = 32768",    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA cache_size = -2000",
};

const char kTable[] = "Resources";
const char kDataColumn[] = "ResourceData";

// Large files are streamed into their BLOB in pieces of this size.
constexpr std::size_t kChunkSize = 1u << 20;

// A database failure that ends the run: the text has been built already.
struct RunFailure {
  std::string text;
};

// The size column's text, "<size> bytes", built in place without allocating.
class SizeText {
 public:
  // Writes the text for size; returns its length. data() holds it until the
  // next call.
  std::size_t Format(std::uint64_t size) {
    char* const end = std::to_chars(m_text, m_text + kDigits, size).ptr;
    std::memcpy(end, kSuffix, sizeof kSuffix - 1);
    return static_cast<std::size_t>(end - m_text) + sizeof kSuffix - 1;
  }
  const char* data() const { return m_text; }

 private:
  static constexpr char kSuffix[] = " bytes";
  static constexpr std::size_t kDigits = 20;  // digits of the largest uint64
  char m_text[kDigits + sizeof kSuffix] = {};
};

}  // namespace

// ------------------------------------------------------------------- the run

class CBlobload::Run {
 public:
  explicit Run(CBlobload& job) : m_job(job) {}

  // Rebuilds the database, imports the tree and raises the statistics.
  // Returns the file count. Throws sqlite::Error or RunFailure when the
  // database cannot be written (the caller reports it), and
  // boost::thread_interrupted on a cancel.
  int Execute();

 private:
  // Deletes the old file, opens, applies the settings, creates the table and
  // notes the new file's identity. Throws RunFailure, sqlite::Error.
  void PrepareDatabase();
  // Handles one item of the walk: counts it, stores it or names it as skipped.
  void HandleItem(FeedItem& item);
  // Inserts a file read whole. Returns false when it got no row.
  bool StoreWhole(const FeedItem& item);
  // Inserts a file by streaming its descriptor, and again while its stamp
  // changes meanwhile, in kReadAttempts rounds as ReadStable does (waiting
  // out a racy stamp instead of streaming with it). Returns false
  // when it got no row (it is then named); *stored receives the bytes stored.
  bool StoreStreamed(const FeedItem& item, std::uint64_t* stored);
  // Streams size bytes of fd from offset 0 into the BLOB of row rowid.
  // Returns the bytes written: fewer when the file ended early or a read
  // failed (*readError: the errno). Throws sqlite::Error.
  std::uint64_t StreamInto(int fd, std::int64_t rowid, std::uint64_t size, int* readError);
  // Binds name, size text and (unless zero) the contents and steps the
  // insert. Returns false for SQLITE_TOOBIG (the file is skipped); throws
  // sqlite::Error for any other failure.
  bool InsertRow(const std::string& path, std::uint64_t size, const char* data, bool zeroBlob);
  // Removes the row of a streamed file that could not be read to its end.
  void DeleteRow(std::int64_t rowid);
  // Counts a file that got its row.
  void CountStored(std::uint64_t size);
  // When the file count is a multiple of the batch size: commits the batch,
  // begins the next, raises the count as a progress code and lets a cancel in.
  void CommitBatchAtBoundary();
  // Names a file too large for one row (SkipFile).
  void SkipTooLarge(const FeedItem& item);
  // Writes the Note lines of a stored file whose name does not read back
  // as it is on disk (a "\\" in it, or not UTF-8), up to kMaxNoteLines per run.
  void NoteName(const std::string& path);
  // Counts a regular file that got no row and names it (subject to the cap).
  template <typename MakeText>
  void SkipFile(MakeText makeText);
  // Writes one per-entry line while fewer than kMaxEntryLines were written,
  // then the cap's notice once, then nothing.
  template <typename MakeText>
  void WriteEntryLineCapped(MakeText makeText);
  bool IsTheDatabase(const FeedItem& item) const {
    return item.dev == m_dbDev && item.ino == m_dbIno;
  }
  void RaiseStatistics(double seconds);

  CBlobload& m_job;
  std::int64_t m_lengthLimit = 0;
  dev_t m_dbDev = 0;
  ino_t m_dbIno = 0;
  std::unique_ptr<sqlite::Statement> m_insert;
  std::unique_ptr<sqlite::Statement> m_delete;  // prepared when first needed
  int m_entryLines = 0;
  int m_noteLines = 0;
  // Reused per row so that the hot path allocates little.
  std::string m_nameText;
  SizeText m_sizeText;
};

int CBlobload::Run::Execute() {
  PrepareDatabase();
  const std::string insertText =
      (boost::format("INSERT INTO %s ( %s, %s, %s ) VALUES ( ?, ?, ? ) ") % "Resources" %
       "ResourceName" % "ResourceSize" % "ResourceData")
          .str();
  m_insert.reset(new sqlite::Statement(m_job.m_db, insertText));
  m_lengthLimit = m_job.m_db.LengthLimit();

  FileFeed feed(m_job.m_importPath);
  FeedItem item;

  const auto start = std::chrono::steady_clock::now();
  m_job.BeginTransaction();
  while (feed.Next(&item)) {
    boost::this_thread::interruption_point();
    HandleItem(item);
  }
  m_job.EndTransaction();
  m_job.m_progressCommitted.store(m_job.m_report.filesStored, std::memory_order_relaxed);
  m_insert.reset();
  m_delete.reset();
  const int closed = m_job.m_db.Close();
  const auto end = std::chrono::steady_clock::now();
  sqlite::Check(closed, nullptr, "close");

  const RunReport& report = m_job.m_report;
  if (report.filesSkipped > 0 || report.dirsSkipped > 0) {
    m_job.SigMessage(messages::Summary(report.filesSkipped, report.dirsSkipped));
  }
  RaiseStatistics(std::chrono::duration<double>(end - start).count());
  m_job.m_report.completed = true;
  m_job.SigStatus(report.filesMet);
  return report.filesMet;
}

void CBlobload::Run::PrepareDatabase() {
  const std::string& path = m_job.m_sqlitePath;
  std::string refusal = RefusalToReplace(path);
  if (!refusal.empty()) throw RunFailure{std::move(refusal)};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw RunFailure{messages::CannotDelete(path, ErrnoText(errno))};
  }
  // Page writes go to the file on a helper thread, off this one.
  m_job.m_db.Open(path, sqlite::WriteBehindVfsName());
  m_job.ApplyPragmas();
  m_job.CreateTable();
  // The walk must not import the file being written, whatever link leads to it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    throw RunFailure{messages::DatabaseError("stat", ErrnoText(errno))};
  }
  m_dbDev = st.st_dev;
  m_dbIno = st.st_ino;
}

void CBlobload::Run::HandleItem(FeedItem& item) {
  RunReport& report = m_job.m_report;
  switch (item.kind) {
    case FeedItem::kUnlistableDir:
      ++report.dirsSkipped;
      WriteEntryLineCapped([&] { return messages::SkippedDirectory(item.path, ErrnoText(item.error)); });
      return;
    case FeedItem::kBadEntry:
      // Its type is unknown, so it is not in the file count; but it may be a
      // file without a row, so it counts as skipped.
      ++report.filesSkipped;
      WriteEntryLineCapped([&] { return messages::SkippedEntry(item.path, ErrnoText(item.error)); });
      return;
    case FeedItem::kUnreadableFile:
    case FeedItem::kChangedFile:
    case FeedItem::kFile:
    case FeedItem::kLargeFile:
      break;
  }

  ++report.filesMet;
  m_job.m_progressFilesMet.store(report.filesMet, std::memory_order_relaxed);
  {
    // Copied into the buffer it already has: no allocation per file.
    const std::lock_guard<std::mutex> lock(m_job.m_currentFileMutex);
    m_job.m_currentFile.assign(item.path);
  }

  if (item.kind == FeedItem::kUnreadableFile) {
    SkipFile([&] { return messages::SkippedFile(item.path, ErrnoText(item.error)); });
    return;
  }
  if (item.kind == FeedItem::kChangedFile) {
    SkipFile([&] { return messages::SkippedChanged(item.path); });
    return;
  }
  if (IsTheDatabase(item)) {
    SkipFile([&] { return messages::SkippedDatabaseItself(item.path); });
    return;
  }
  const std::uint64_t size = item.kind == FeedItem::kFile ? item.data.size() : item.size;
  if (item.kind == FeedItem::kFile && size > static_cast<std::uint64_t>(m_lengthLimit)) {
    SkipTooLarge(item);
    return;
  }
  std::uint64_t stored = size;
  if (item.kind == FeedItem::kFile ? !StoreWhole(item) : !StoreStreamed(item, &stored)) return;
  CountStored(stored);
  NoteName(item.path);
  CommitBatchAtBoundary();
}

bool CBlobload::Run::StoreWhole(const FeedItem& item) {
  const std::uint64_t size = item.data.size();
  if (!InsertRow(item.path, size, item.data.data(), false)) {
    SkipTooLarge(item);
    return false;
  }
  m_job.m_progressBytes.fetch_add(size, std::memory_order_relaxed);
  return true;
}

bool CBlobload::Run::StoreStreamed(const FeedItem& item, std::uint64_t* stored) {
  FileStamp stamp = item.stamp;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::chrono::nanoseconds wait = RacyWait(stamp);
    if (wait.count() > 0) {
      SleepInterruptibly(wait);
      if (!TakeStamp(item.fd.get(), &stamp)) {
        const int error = errno;
        SkipFile([&] { return messages::SkippedFile(item.path, ErrnoText(error)); });
        return false;
      }
      continue;  // the new stamp may be racy again
    }
    if (stamp.size > static_cast<std::uint64_t>(m_lengthLimit) ||
        !InsertRow(item.path, stamp.size, nullptr, true)) {
      SkipTooLarge(item);
      return false;
    }
    const std::int64_t rowid = m_job.m_db.LastInsertRowid();
    int readError = 0;
    const std::uint64_t offset = StreamInto(item.fd.get(), rowid, stamp.size, &readError);
    FileStamp after;
    if (readError == 0 && !TakeStamp(item.fd.get(), &after)) readError = errno;
    if (readError == 0 && offset == stamp.size && after == stamp) {
      *stored = stamp.size;
      return true;
    }
    // A row whose BLOB is partly zeros or mixes two versions must not stay.
    DeleteRow(rowid);
    m_job.m_progressBytes.fetch_sub(offset, std::memory_order_relaxed);
    if (readError != 0) {
      SkipFile([&] { return messages::SkippedFile(item.path, ErrnoText(readError)); });
      return false;
    }
    stamp = after;
  }
  SkipFile([&] { return messages::SkippedChanged(item.path); });
  return false;
}

std::uint64_t CBlobload::Run::StreamInto(int fd, std::int64_t rowid, std::uint64_t size,
                                         int* readError) {
  std::uint64_t offset = 0;
  // The next piece is read while this one is written.
  ChunkReader reader(fd, size, kChunkSize);
  sqlite::BlobWriter blob(m_job.m_db, kTable, kDataColumn, rowid);
  while (offset < size) {
    // A cancel must not wait for the rest of a very large file.
    boost::this_thread::interruption_point();
    const ChunkReader::Chunk chunk = reader.Next();
    if (chunk.size == 0) {
      *readError = chunk.error;
      break;  // an error, or the file shrank since its stamp was taken
    }
    sqlite::Check(blob.Write(chunk.data, chunk.size, static_cast<std::int64_t>(offset)),
                  m_job.m_db.get(), "writing the BLOB");
    offset += chunk.size;
    m_job.m_progressBytes.fetch_add(chunk.size, std::memory_order_relaxed);
  }
  return offset;
}

bool CBlobload::Run::InsertRow(const std::string& path, std::uint64_t size, const char* data,
                               bool zeroBlob) {
  sqlite3* db = m_job.m_db.get();
  sqlite::Statement& insert = *m_insert;
  names::StoredNameOf(path, &m_nameText);
  const std::size_t sizeLength = m_sizeText.Format(size);

  sqlite::Check(insert.BindText(1, m_nameText.data(), m_nameText.size()), db, "INSERT");
  sqlite::Check(insert.BindText(2, m_sizeText.data(), sizeLength), db, "INSERT");
  int rc = zeroBlob ? insert.BindZeroBlob(3, size)
                    : insert.BindBlob(3, data, static_cast<std::size_t>(size));
  if (rc == SQLITE_OK) rc = insert.Step();
  if (rc == SQLITE_TOOBIG) {
    insert.Reset();
    return false;
  }
  if (rc != SQLITE_DONE) sqlite::Check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc, db, "INSERT");
  insert.Reset();
  return true;
}

void CBlobload::Run::DeleteRow(std::int64_t rowid) {
  sqlite3* db = m_job.m_db.get();
  if (!m_delete) {
    m_delete.reset(new sqlite::Statement(
        m_job.m_db, (boost::format("DELETE FROM %s WHERE rowid = ?") % kTable).str()));
  }
  sqlite::Check(m_delete->BindInt64(1, rowid), db, "DELETE");
  sqlite::Check(m_delete->Step(), db, "DELETE");
  m_delete->Reset();
}

void CBlobload::Run::CountStored(std::uint64_t size) {
  RunReport& report = m_job.m_report;
  ++report.filesStored;
  report.bytesStored += size;
}

void CBlobload::Run::CommitBatchAtBoundary() {
  const int filesMet = m_job.m_report.filesMet;
  if (filesMet % kFilesPerTransaction != 0) return;
  m_job.EndTransaction();
  m_job.m_progressCommitted.store(m_job.m_report.filesStored, std::memory_order_relaxed);
  m_job.BeginTransaction();
  m_job.SigStatus(filesMet);
  boost::this_thread::interruption_point();
}

void CBlobload::Run::SkipTooLarge(const FeedItem& item) {
  SkipFile([&] { return messages::SkippedTooLarge(item.path, m_lengthLimit); });
}

void CBlobload::Run::NoteName(const std::string& path) {
  if (m_noteLines >= messages::kMaxNoteLines) return;
  if (path.find('\\') != std::string::npos) {
    m_job.SigMessage(messages::NoteBackslash(path));
    if (++m_noteLines >= messages::kMaxNoteLines) return;
  }
  if (!IsValidUtf8(path)) {
    m_job.SigMessage(messages::NoteNotUtf8(path));
    ++m_noteLines;
  }
}

template <typename MakeText>
void CBlobload::Run::SkipFile(MakeText makeText) {
  ++m_job.m_report.filesSkipped;
  WriteEntryLineCapped(makeText);
}

template <typename MakeText>
void CBlobload::Run::WriteEntryLineCapped(MakeText makeText) {
  if (m_entryLines < messages::kMaxEntryLines) {
    m_job.SigMessage(makeText());
  } else if (m_entryLines == messages::kMaxEntryLines) {
    m_job.SigMessage(messages::kFurtherEntriesNotListed);
  } else {
    return;
  }
  ++m_entryLines;
}

void CBlobload::Run::RaiseStatistics(double seconds) {
  const int filesMet = m_job.m_report.filesMet;
  m_job.SigMessage(messages::StatisticsDuration(filesMet, seconds));
  // Guarded so that no infinity or huge double is ever converted to int.
  const double rate =
      seconds > 0.0 ? std::min(static_cast<double>(filesMet) / seconds, double{INT_MAX}) : 0.0;
  m_job.SigMessage(messages::StatisticsRate(static_cast<int>(rate)));
  const double msPerFile =
      filesMet > 0 ? seconds * 1000.0 / static_cast<double>(filesMet) : 0.0;
  m_job.SigMessage(messages::StatisticsPace(msPerFile));
}

// ------------------------------------------------------------------- the job

CBlobload::CBlobload() = default;

CBlobload::~CBlobload() { m_db.Close(); }

boost::shared_ptr<CBlobloadResult> CBlobload::Import(const ImportPaths& paths) {
  boost::shared_ptr<CBlobloadResult> result = boost::make_shared<CBlobloadResult>();
  if (!ValidateImportPath(paths.source)) return result;
  if (!ValidateSQLitePath(paths.database)) return result;
  if (IsInsideImportTree(paths.source, paths.database)) {
    SigMessage(messages::kInvalidCombination);
    SigStatus(kInvalidCombination);
    return result;
  }
  m_importPath = paths.source;
  m_sqlitePath = paths.database;
  result->m_resultCode = ImportFiles();
  return result;
}

int CBlobload::ImportFiles() {
  m_report = RunReport();
  m_progressFilesMet.store(0);
  m_progressBytes.store(0);
  m_progressCommitted.store(0);
  std::string failure;
  {
    Run run(*this);
    try {
      return run.Execute();
    } catch (const sqlite::Error& error) {
      failure = messages::DatabaseError(error.what(), error.sqliteMessage());
    } catch (const RunFailure& refused) {
      failure = refused.text;
    }
  }  // the run's statements are finalized and its walk joined here
  SigMessage(failure);
  SigStatus(kDatabaseFailed);
  m_db.Close();
  return kDatabaseFailed;
}

std::string CBlobload::CurrentFile() const {
  const std::lock_guard<std::mutex> lock(m_currentFileMutex);
  return m_currentFile;
}

ProgressSnapshot CBlobload::Progress() const {
  ProgressSnapshot snapshot;
  snapshot.files = m_progressFilesMet.load(std::memory_order_relaxed);
  snapshot.bytes = m_progressBytes.load(std::memory_order_relaxed);
  snapshot.rowsCommitted = m_progressCommitted.load(std::memory_order_relaxed);
  return snapshot;
}

bool CBlobload::ValidateImportPath(const std::string& path) {
  if (fs::exists(fs::path(path))) return true;
  SigMessage(messages::kInvalidImportPath);
  SigStatus(kInvalidImportPath);
  return false;
}

bool CBlobload::ValidateSQLitePath(const std::string& path) {
  const std::string dir = DatabaseDirectory(path);
  if (!dir.empty() && fs::exists(fs::path(dir))) return true;
  SigMessage(messages::kInvalidSqlitePath);
  SigStatus(kInvalidSqlitePath);
  return false;
}

void CBlobload::ApplyPragmas() {
  for (const char* pragma : kPragmas) m_db.Exec(pragma);
}

void CBlobload::CreateTable() {
  m_db.Exec((boost::format("CREATE TABLE IF NOT EXISTS %s ( %s, %s, %s ) ") % "Resources " %
             "ResourceName TEXT" % "ResourceSize TEXT" % "ResourceData BLOB")
                .str());
}

void CBlobload::BeginTransaction() { m_db.Exec("BEGIN TRANSACTION"); }

void CBlobload::EndTransaction() { m_db.Exec("END TRANSACTION"); }

}  // namespace blobloader
