#include "engine/archive/verify.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/file_status.h"
#include "engine/tree/file_feed.h"
#include "engine/tree/file_reader.h"
#include "engine/names/messages.h"
#include "engine/archive/metadata_check.h"
#include "engine/archive/name_index.h"
#include "engine/archive/row_prefetch.h"
#include "engine/base/posix_io.h"
#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"

namespace blobloader {

namespace {

// Rows up to this length come with their data when fetched; larger ones and
// large files are compared in pieces of kPiece.
constexpr std::int64_t kWholeRowLimit = 4 << 20;
// Rows up to this length come with their data from the scan read ahead;
// larger ones are read in pieces by the comparing thread, which would
// otherwise copy them twice (the read ahead copies what it hands over).
constexpr std::int64_t kPrefetchDataLimit = 64 << 10;
// Up to this many bytes of database per row (small rows), the rows are read
// ahead on a thread and the files by one reader per processor left; above,
// the rows are read on the comparing thread and the files by the feed's
// default number of readers.
constexpr std::uint64_t kManyReadersBelow = 256u << 10;
constexpr std::size_t kPiece = 1u << 20;

enum class Comparison { kEqual, kDiffers, kUnreadable, kCancelled };

// PRAGMA quick_check of the database on a second connection and thread, so
// that it reads the file while the comparison reads it too: it is a full
// pass over every page, as long as the comparison itself on a tree of large
// files. Its verdict decides before any difference is reported.
class BackgroundCheck {
 public:
  explicit BackgroundCheck(const ArchiveDb& db) : m_thread([this, &db] { Main(db); }) {}
  // Interrupts a check still running and joins. Never throws.
  ~BackgroundCheck() {
    Interrupt();
    if (m_thread.joinable()) m_thread.join();
  }
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;

  bool Done() const { return m_done.load(std::memory_order_acquire); }
  // Waits for the verdict; throws the check's ReadError when it failed.
  void Wait() {
    if (m_thread.joinable()) m_thread.join();
    if (m_failure) std::rethrow_exception(m_failure);
  }
  // Makes a running check end soon (with a failure nobody waits for).
  void Interrupt() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handle != nullptr) sqlite3_interrupt(m_handle);
  }

 private:
  void Main(const ArchiveDb& db) {
    try {
      ArchiveDb own(db.path());
      if (!own.SameFileAs(db)) {
        throw ReadError(ReadError::kFailed, db.path() + ": the file was replaced while it was read");
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = own.connection().get();
      }
      try {
        ReadSnapshot snapshot(own);
        own.QuickCheck();
      } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = nullptr;
        throw;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_handle = nullptr;
    } catch (...) {
      m_failure = std::current_exception();
    }
    m_done.store(true, std::memory_order_release);
  }

  std::mutex m_mutex;
  sqlite3* m_handle = nullptr;  // the check's connection while it runs; guarded
  std::exception_ptr m_failure;  // read after the join
  std::atomic<bool> m_done{false};
  std::thread m_thread;  // last: starts once the members above exist
};

// The comparison. The rows are read in rowid order alongside the walk: an
// unchanged tree meets its rows in the order the import stored them, so each
// file is compared with the next row without any lookup, in one pass over
// the database. At the first file that is not the next row, the rest of the
// rows is indexed by name and every further file is looked up.
class Verification {
 public:
  Verification(ArchiveDb& db, const std::string& source,
               const std::function<void(const std::string&)>& onMessage,
               ReadProgress* progress, const CancelToken& cancel,
               const ExcludeRules* exclude, bool verbose)
      : m_db(db),
        m_source(source),
        m_exclude(exclude),
        m_verbose(verbose),
        m_onMessage(onMessage),
        m_progress(progress),
        m_cancel(cancel),
        m_fetch(db, kWholeRowLimit, false),
        m_names(db, -1) {}

  VerifyReport Run() {
    struct stat st;
    if (::stat(m_source.c_str(), &st) != 0) {
      throw ReadError(ReadError::kUnusable, m_source + ": " + ErrnoText(errno));
    }
    if (::stat(m_db.path().c_str(), &st) == 0) m_database = StatusOf(st);
    m_check.reset(new BackgroundCheck(m_db));
    // Every row goes into the index: sized once instead of grown by doubling.
    const std::int64_t rows = m_db.RowsAtMost();
    m_index.Reserve(static_cast<std::size_t>(rows));
    m_bytesPerRow = rows > 0 ? m_database.size / static_cast<std::uint64_t>(rows) : 0;
    // Small rows: the scan's work per row is what the thread ahead takes
    // off this one. Large rows: their bytes are, and this thread reads
    // them anyway; a copy on the way would only add to it.
    const bool smallRows = m_bytesPerRow <= kManyReadersBelow;
    m_scan.reset(new RowPrefetch(m_db, smallRows ? kPrefetchDataLimit : kWholeRowLimit,
                                 smallRows));
    NextRow();
    WalkTree();
    if (!m_cancel.IsCancelled()) IndexRemainingRows();
    if (m_cancel.IsCancelled()) {
      m_report.cancelled = true;
      return m_report;
    }
    ReportExtraRows();
    if (m_metadata) {
      for (const std::string& line : m_metadata->Unmet()) {
        ++m_report.metadataDiffers;
        Say(line);
      }
    }
    CheckPassed();
    return m_report;
  }

  // Which links the walk follows (default: all, as the import).
  void SetLinks(LinkPolicy links) { m_links = links; }
  // Also compare every entry with the metadata table. Throws ReadError
  // when the database has none.
  void CheckMetadata() { m_metadata.reset(new MetadataCheck(m_db)); }

 private:
  // Differences wait until the quick check has passed: a damaged file is
  // reported as such, not as a list of differences.
  void Say(const std::string& line) {
    if (!m_checked && m_check->Done()) CheckPassed();
    if (m_checked) {
      m_onMessage(line);
    } else {
      m_held.push_back(line);
    }
  }

  // Waits for the quick check (throws its failure), then writes what was held.
  void CheckPassed() {
    if (m_checked) return;
    m_check->Wait();
    m_checked = true;
    for (const std::string& line : m_held) m_onMessage(line);
    m_held.clear();
  }

  // Reads the next row with a name into m_row (m_haveRow false at the end);
  // names a wrong size text, and keeps the rows without a name for the end.
  void NextRow() {
    while ((m_haveRow = m_scan->Next(&m_scanned))) {
      ++m_report.rows;
      if (!m_scanned.sizeTextOk) {
        ++m_report.badSizeText;
        names::ShownNameOf(m_row.name.data(), m_row.name.size(), &m_shown);
        Say(readmsg::BadSizeText(m_shown));
      }
      if (m_row.hasName) return;
      m_nameless.push_back(m_row.rowid);
    }
  }

  // Adds m_row to the index, marked when a file has met it. Returns false
  // (and names it) when an earlier row has its name: such a row stays out of
  // the index, so a file meets the first row of its name.
  bool IndexRow(bool marked) {
    const std::uint64_t hash = m_scanned.nameHash;
    if (m_index.Find(hash, false, [&](std::int64_t rowid, bool) {
          ArchiveRow other;
          return m_names.Fetch(rowid, &other) && other.name == m_row.name;
        })) {
      ++m_report.duplicates;
      names::ShownNameOf(m_row.name.data(), m_row.name.size(), &m_shown);
      Say(readmsg::Duplicate(m_shown));
      return false;
    }
    m_index.Insert(hash, m_row.rowid, marked);
    return true;
  }

  // Indexes every row the scan has not handed to a file yet.
  void IndexRemainingRows() {
    m_inOrder = false;
    while (m_haveRow && !m_cancel.IsCancelled()) {
      IndexRow(false);
      NextRow();
    }
  }

  // The row for the file whose stored name is m_stored, into *row (with its
  // data when small); false when it has none. Marks it as met.
  bool RowFor(ArchiveRow** row) {
    if (m_inOrder && m_haveRow && m_row.name == m_stored) {
      if (IndexRow(true)) {
        *row = &m_row;
        return true;
      }
      NextRow();  // a duplicate: the file's row came earlier, or there is none
    }
    IndexRemainingRows();
    *row = &m_fetched;
    return m_index.Find(NameIndex::HashOf(m_stored), true, [&](std::int64_t rowid, bool marked) {
      return !marked && m_fetch.Fetch(rowid, &m_fetched) && m_fetched.name == m_stored;
    });
  }

  void WalkTree() {
    FeedOptions options;
    options.exclude = m_exclude;
    options.reportExcluded = m_verbose;
    options.links = m_links;
    // The readers open and close in tables of their own, so that more of
    // them pay where opening files is the work (small files): one per
    // processor but those of the walker, this thread, the rows read ahead
    // and the quick check. Where copying bytes is (large files, by the
    // database's bytes per row), the budget of bytes in flight holds the
    // readers back: more of them only wait, and are woken, for it.
    options.privateFdTables = true;
    const unsigned processors = UsableProcessors();
    options.readerThreads = m_bytesPerRow > kManyReadersBelow
                                ? 0
                                : std::max(2u, processors - std::min(processors, 4u));
    options.reportDirectories = m_metadata != nullptr;
    options.reportLinks = m_metadata != nullptr && m_links != LinkPolicy::kSkip;
    FileFeed feed(m_source, options);
    FeedItem item;
    while (!m_cancel.IsCancelled() && feed.Next(&item)) {
      switch (item.kind) {
        case FeedItem::kUnlistableDir:
        case FeedItem::kBadEntry:
          ++m_report.unreadable;
          Say(readmsg::FromImportText(NoRowText(item)));
          continue;
        case FeedItem::kExcluded:
          Say(readmsg::FromImportText(messages::Excluded(item.path)));
          continue;
        case FeedItem::kExcludedDir:
          Say(readmsg::FromImportText(messages::ExcludedDirectory(item.path)));
          continue;
        case FeedItem::kDirectory:  // asked for by the metadata check only
        case FeedItem::kLink:
          SayMetadata(item.path);
          continue;
        case FeedItem::kUnreadableFile:
        case FeedItem::kChangedFile:
        case FeedItem::kFile:
        case FeedItem::kLargeFile:
        case FeedItem::kExamined:  // not asked for: the feed reads every file
          break;
      }
      const bool read = item.kind == FeedItem::kFile || item.kind == FeedItem::kLargeFile;
      if (read && IsSameFile(item, m_database)) {
        Say(readmsg::FromImportText(messages::SkippedDatabaseItself(item.path)));
        continue;
      }
      ++m_report.files;
      names::StoredNameOf(item.path, &m_stored);
      ArchiveRow* row = nullptr;
      const bool found = RowFor(&row);
      const bool current = row == &m_row;
      if (item.kind == FeedItem::kUnreadableFile || item.kind == FeedItem::kChangedFile) {
        // Unreadable, or it changed while each read went on: no version of
        // it to compare.
        ++m_report.unreadable;
        Say(readmsg::FromImportText(NoRowText(item)));
      } else if (!found) {
        ++m_report.missing;
        Say(readmsg::Missing(item.path));
      } else {
        const std::uint64_t size = item.kind == FeedItem::kFile ? item.data.size() : item.size;
        switch (Compare(item, *row, size)) {
          case Comparison::kEqual:
            break;
          case Comparison::kDiffers:
            ++m_report.differs;
            Say(readmsg::Differs(item.path));
            break;
          case Comparison::kUnreadable:
            break;  // named by Compare
          case Comparison::kCancelled:
            return;
        }
        if (m_progress != nullptr) m_progress->Add(1, size);
        SayMetadata(item.path);
      }
      if (found && current) NextRow();
    }
  }

  // With the metadata check: names what differs between the entry at path
  // and its row.
  void SayMetadata(const std::string& path) {
    if (!m_metadata) return;
    const std::string line = m_metadata->Compare(path);
    if (line.empty()) return;
    ++m_report.metadataDiffers;
    Say(line);
  }

  // Compares the file of item (size bytes) with row.
  Comparison Compare(const FeedItem& item, const ArchiveRow& row, std::uint64_t size) {
    if (row.dataType != ArchiveRow::kBlob && row.dataType != ArchiveRow::kText) {
      return Comparison::kDiffers;
    }
    if (static_cast<std::uint64_t>(row.length) != size) return Comparison::kDiffers;
    if (item.kind == FeedItem::kFile && row.hasData) {
      return size == 0 || std::memcmp(item.data.data(), row.dataBytes, size) == 0
                 ? Comparison::kEqual
                 : Comparison::kDiffers;
    }
    // One BLOB handle moved from row to row: opening one compiles a
    // statement each time.
    if (m_reader) {
      try {
        m_reader->Reopen(row.rowid);
      } catch (...) {
        m_reader.reset();  // a handle that failed to move reads nothing more
        throw;
      }
    } else {
      m_reader.reset(new RowDataReader(m_db, row.rowid));
    }
    RowDataReader& reader = *m_reader;
    if (m_rowPiece.size() < kPiece) m_rowPiece.resize(kPiece);
    if (item.kind == FeedItem::kLargeFile && m_filePiece.size() < kPiece) {
      m_filePiece.resize(kPiece);
    }
    for (std::uint64_t offset = 0; offset < size;) {
      if (m_cancel.IsCancelled()) return Comparison::kCancelled;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - offset));
      reader.Read(&m_rowPiece[0], want, static_cast<std::int64_t>(offset));
      const char* file = nullptr;
      if (item.kind == FeedItem::kFile) {
        file = item.data.data() + offset;
      } else {
        std::size_t got = 0;
        while (got < want) {
          const ssize_t n = ReadAt(item.fd.get(), &m_filePiece[got], want - got, offset + got);
          if (n < 0) {
            ++m_report.unreadable;
            Say(readmsg::FromImportText(messages::SkippedFile(item.path, ErrnoText(errno))));
            return Comparison::kUnreadable;
          }
          if (n == 0) return Comparison::kDiffers;  // shorter than its size said
          got += static_cast<std::size_t>(n);
        }
        file = m_filePiece.data();
      }
      if (std::memcmp(file, m_rowPiece.data(), want) != 0) return Comparison::kDiffers;
      offset += want;
    }
    return Comparison::kEqual;
  }

  void ReportExtraRows() {
    ArchiveRow row;
    for (std::int64_t rowid : m_index.Unmarked()) {
      if (!m_names.Fetch(rowid, &row)) continue;
      names::ShownNameOf(row.name.data(), row.name.size(), &m_shown);
      ++m_report.extra;
      // An empty name would give a line "extra " that names nothing.
      Say(m_shown.empty() ? readmsg::ExtraEmptyNameRow(rowid) : readmsg::Extra(m_shown));
    }
    for (std::int64_t rowid : m_nameless) {
      ++m_report.extra;
      Say(readmsg::ExtraNamelessRow(rowid));
    }
  }

  ArchiveDb& m_db;
  const std::string& m_source;
  const ExcludeRules* m_exclude;  // null: nothing excluded
  bool m_verbose;                 // name the excluded entries
  LinkPolicy m_links = LinkPolicy::kFollow;
  std::unique_ptr<MetadataCheck> m_metadata;  // verify --metadata
  const std::function<void(const std::string&)>& m_onMessage;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;
  RowCursor m_fetch;  // rows looked up by rowid, with their data when small
  RowCursor m_names;  // rows looked up by rowid, names only
  std::unique_ptr<RowPrefetch> m_scan;  // the rows in order, from Run on
  PrefetchedRow m_scanned;              // the scan's current row
  ArchiveRow& m_row = m_scanned.row;
  std::unique_ptr<RowDataReader> m_reader;  // the data of rows compared in pieces
  bool m_haveRow = false;
  bool m_inOrder = true;  // files have met the rows in their order so far
  ArchiveRow m_fetched;
  NameIndex m_index;  // every row read so far (but duplicates), marked once met
  std::vector<std::int64_t> m_nameless;
  FileStatus m_database;  // the database file's identity
  std::uint64_t m_bytesPerRow = 0;  // the database's size by max(rowid)
  std::unique_ptr<BackgroundCheck> m_check;  // from Run on
  bool m_checked = false;           // the quick check passed
  std::vector<std::string> m_held;  // messages until then
  VerifyReport m_report;
  std::string m_stored;
  std::string m_shown;
  std::string m_rowPiece;
  std::string m_filePiece;
};

}  // namespace

std::string VerifyReport::Summary() const {
  const std::string head = std::to_string(files) + " files, " + std::to_string(rows) + " rows: ";
  if (Identical()) return head + "identical";
  return head + std::to_string(missing) + " missing, " + std::to_string(extra) + " extra, " +
         std::to_string(differs) + " differ, " + std::to_string(badSizeText) +
         " bad size text, " + std::to_string(duplicates) + " duplicate, " +
         std::to_string(unreadable) + " could not be read" +
         (metadataDiffers > 0 ? ", " + std::to_string(metadataDiffers) + " metadata differ"
                              : std::string());
}

VerifyReport VerifyTree(ArchiveDb& db, const std::string& source,
                        const std::function<void(const std::string&)>& onMessage,
                        ReadProgress* progress, const CancelToken& cancel,
                        const ExcludeRules* exclude, bool verbose, LinkPolicy links,
                        bool metadata) {
  ReadSnapshot snapshot(db);
  Verification verification(db, source, onMessage, progress, cancel, exclude, verbose);
  verification.SetLinks(links);
  if (metadata) verification.CheckMetadata();
  return verification.Run();
}

}  // namespace blobloader
