/*
 * Compares a source tree with the rows of a database, naming each finding through onMessage and
 * counting it in a VerifyReport. The rows are first indexed by the hash of their names; the walk
 * over the tree then marks the row each file finds and compares contents, and rows still unmarked
 * at the end are extra. That order is needed, since extra rows are known only after a full walk. A
 * cancelled run therefore returns its counts so far without that last step.
 */
#include "engine/verify.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/file_feed.h"
#include "engine/messages.h"
#include "engine/name_index.h"
#include "engine/read_messages.h"
#include "engine/resource_names.h"

namespace blobloader {

namespace {

// Rows up to this length come with their data when fetched; larger ones and
// large files are compared in pieces of kPiece.
constexpr std::int64_t kWholeRowLimit = 4 << 20;
constexpr std::size_t kPiece = 1u << 20;

// This is the strerror_r that returns the text, which may lie outside buffer, so the returned
// pointer is what gets copied.
std::string ErrnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

enum class Comparison { kEqual, kDiffers, kUnreadable, kCancelled };

class Verification {
 public:
  Verification(ArchiveDb& db, const std::string& source,
               const std::function<void(const std::string&)>& onMessage,
               ReadProgress* progress, const CancelToken& cancel)
      : m_db(db),
        m_source(source),
        m_onMessage(onMessage),
        m_progress(progress),
        m_cancel(cancel),
        m_fetch(db, kWholeRowLimit),
        m_names(db, -1) {}

  VerifyReport Run() {
    struct stat st;
    // A source that cannot be reached ends the run here; otherwise every row could be reported as
    // extra.
    if (::stat(m_source.c_str(), &st) != 0) {
      throw ReadError(ReadError::kUnusable, m_source + ": " + ErrnoText(errno));
    }
    m_db.QuickCheck();
    // WalkTree needs the database's device and inode to recognise it when it lies inside the
    // source tree.
    if (::stat(m_db.path().c_str(), &st) == 0) {
      m_dbDev = st.st_dev;
      m_dbIno = st.st_ino;
    }
    IndexRows();
    if (!m_cancel.IsCancelled()) WalkTree();
    if (m_cancel.IsCancelled()) {
      m_report.cancelled = true;
      return m_report;
    }
    ReportExtraRows();
    return m_report;
  }

 private:
  void Say(const std::string& line) { m_onMessage(line); }

  // Rows by name; names the rows with a wrong size text and the duplicates
  // (which stay out of the index: a file meets the first row of its name).
  void IndexRows() {
    RowCursor scan(m_db, -1);
    ArchiveRow row;
    std::string shown;
    while (!m_cancel.IsCancelled() && scan.Next(&row)) {
      ++m_report.rows;
      // A row without a name can match no file, so only its rowid is kept, for ReportExtraRows;
      // its size text is not checked.
      if (!row.hasName) {
        m_nameless.push_back(row.rowid);
        continue;
      }
      names::ShownNameOf(row.name.data(), row.name.size(), &shown);
      // A row of 12 bytes must carry exactly "12 bytes".
      if (row.sizeText != std::to_string(row.length) + " bytes") {
        ++m_report.badSizeText;
        Say(readmsg::BadSizeText(shown));
      }
      const std::uint64_t hash = NameIndex::HashOf(row.name);
      // Different names can share a hash, so the stored name decides. It is fetched through
      // m_names because scan is still in the middle of its own pass.
      if (m_index.Find(hash, false, [&](std::int64_t rowid, bool) {
            ArchiveRow other;
            return m_names.Fetch(rowid, &other) && other.name == row.name;
          })) {
        ++m_report.duplicates;
        Say(readmsg::Duplicate(shown));
        continue;
      }
      m_index.Insert(hash, row.rowid);
    }
  }

  void WalkTree() {
    FileFeed feed(m_source);
    FeedItem item;
    ArchiveRow row;
    while (!m_cancel.IsCancelled() && feed.Next(&item)) {
      switch (item.kind) {
        case FeedItem::kUnlistableDir:
          ++m_report.unreadable;
          Say(readmsg::FromImportText(
              messages::SkippedDirectory(item.path, ErrnoText(item.error))));
          continue;
        case FeedItem::kBadEntry:
          ++m_report.unreadable;
          Say(readmsg::FromImportText(messages::SkippedEntry(item.path, ErrnoText(item.error))));
          continue;
        case FeedItem::kUnreadableFile:
        case FeedItem::kFile:
        case FeedItem::kLargeFile:
          break;
      }
      // Compared by device and inode, so the database is recognised under another path or hard
      // link too. It is left out before the file count goes up.
      if (item.kind != FeedItem::kUnreadableFile && item.dev == m_dbDev &&
          item.ino == m_dbIno) {
        Say(readmsg::FromImportText(messages::SkippedDatabaseItself(item.path)));
        continue;
      }
      ++m_report.files;
      names::StoredNameOf(item.path, &m_stored);
      // A row that is already marked is refused, so two files with the same stored name cannot
      // both claim it: the second counts as missing. On a match, row is left holding the data that
      // Compare uses. The lookup comes before the test for an unreadable file so that such a file
      // still marks its row, which would otherwise be reported as extra as well.
      const bool found =
          m_index.Find(NameIndex::HashOf(m_stored), true, [&](std::int64_t rowid, bool marked) {
            return !marked && m_fetch.Fetch(rowid, &row) && row.name == m_stored;
          });
      if (item.kind == FeedItem::kUnreadableFile) {
        ++m_report.unreadable;
        Say(readmsg::FromImportText(messages::SkippedFile(item.path, ErrnoText(item.error))));
        continue;
      }
      if (!found) {
        ++m_report.missing;
        Say(readmsg::Missing(item.path));
        continue;
      }
      const std::uint64_t size = item.kind == FeedItem::kFile ? item.data.size() : item.size;
      switch (Compare(item, row, size)) {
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
      // Files that differ or fail while being read also advance the progress, by their full size;
      // missing ones do not.
      if (m_progress != nullptr) m_progress->Add(1, size);
    }
  }

  // Compares the file of item (size bytes) with row.
  Comparison Compare(const FeedItem& item, const ArchiveRow& row, std::uint64_t size) {
    // A value of another type differs even when the file is empty.
    if (row.dataType != ArchiveRow::kBlob && row.dataType != ArchiveRow::kText) {
      return Comparison::kDiffers;
    }
    // Settles unequal lengths without reading contents, and keeps the piecewise reads below within
    // the row.
    if (static_cast<std::uint64_t>(row.length) != size) return Comparison::kDiffers;
    // Both sides are in memory here. Size 0 is tested first because memcmp must not be given a
    // null pointer, which empty data may have.
    if (item.kind == FeedItem::kFile && row.hasData) {
      return size == 0 || std::memcmp(item.data.data(), row.data.data(), size) == 0
                 ? Comparison::kEqual
                 : Comparison::kDiffers;
    }
    // Reached when the file is large or the row came without its data; either one is enough. The
    // piece buffers are members, so they are allocated once and reused for later files.
    RowDataReader reader(m_db, row.rowid);
    if (m_rowPiece.size() < kPiece) m_rowPiece.resize(kPiece);
    if (item.kind == FeedItem::kLargeFile && m_filePiece.size() < kPiece) {
      m_filePiece.resize(kPiece);
    }
    // For 2621440 bytes the pieces are 1048576, 1048576 and 524288. Cancellation is checked before
    // each one, so a large file does not delay it for long.
    for (std::uint64_t offset = 0; offset < size;) {
      if (m_cancel.IsCancelled()) return Comparison::kCancelled;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - offset));
      reader.Read(&m_rowPiece[0], want, static_cast<std::int64_t>(offset));
      const char* file = nullptr;
      if (item.kind == FeedItem::kFile) {
        file = item.data.data() + offset;
      } else {
        std::size_t got = 0;
        // pread may return fewer bytes than asked for, so it is repeated until the piece is full;
        // an interrupted call is simply tried again.
        while (got < want) {
          const ssize_t n = ::pread(item.fd.get(), &m_filePiece[got], want - got,
                                    static_cast<off_t>(offset + got));
          if (n < 0 && errno == EINTR) continue;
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

  // Must run after a complete walk. Duplicates never entered the index, so they are not named a
  // second time here.
  void ReportExtraRows() {
    ArchiveRow row;
    std::string shown;
    for (std::int64_t rowid : m_index.Unmarked()) {
      if (!m_names.Fetch(rowid, &row)) continue;
      names::ShownNameOf(row.name.data(), row.name.size(), &shown);
      ++m_report.extra;
      Say(readmsg::Extra(shown));
    }
    for (std::int64_t rowid : m_nameless) {
      ++m_report.extra;
      Say(readmsg::ExtraNamelessRow(rowid));
    }
  }

  // The references are not copies: what they refer to must outlive this object, which VerifyTree
  // keeps only for one call.
  ArchiveDb& m_db;
  const std::string& m_source;
  const std::function<void(const std::string&)>& m_onMessage;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;
  RowCursor m_fetch;  // rows with their data, for the comparison
  RowCursor m_names;  // rows without data, for names
  NameIndex m_index;
  std::vector<std::int64_t> m_nameless;
  dev_t m_dbDev = 0;
  ino_t m_dbIno = 0;
  VerifyReport m_report;
  std::string m_stored;
  std::string m_rowPiece;
  std::string m_filePiece;
};

}  // namespace

// With one of three files missing from two rows, the text starts "3 files, 2 rows: 1 missing, 0
// extra".
std::string VerifyReport::Summary() const {
  const std::string head = std::to_string(files) + " files, " + std::to_string(rows) + " rows: ";
  if (Identical()) return head + "identical";
  return head + std::to_string(missing) + " missing, " + std::to_string(extra) + " extra, " +
         std::to_string(differs) + " differ, " + std::to_string(badSizeText) +
         " bad size text, " + std::to_string(duplicates) + " duplicate, " +
         std::to_string(unreadable) + " could not be read";
}

VerifyReport VerifyTree(ArchiveDb& db, const std::string& source,
                        const std::function<void(const std::string&)>& onMessage,
                        ReadProgress* progress, const CancelToken& cancel) {
  Verification verification(db, source, onMessage, progress, cancel);
  return verification.Run();
}

}  // namespace blobloader
