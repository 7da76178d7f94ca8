#include "engine/archive/extract.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/archive/name_index.h"
#include "engine/archive/restore.h"
#include "engine/base/file_status.h"
#include "engine/base/posix_io.h"
#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"
#include "engine/archive/safe_writer.h"
#include "engine/archive/selected_rows.h"
#include "engine/archive/writer_pool.h"

namespace blobloader {

namespace {

// What db keeps of the metadata table. Throws ReadError.
schema::EntriesLayout EntriesOf(ArchiveDb& db) {
  try {
    return schema::ReadEntriesLayout(db.connection());
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
}

unsigned DefaultWriterThreads() { return std::max(2u, std::min(UsableProcessors(), 8u)); }

// The database being read and the files SQLite keeps beside it (its
// -journal, -wal and -shm), found by their directory and names and by the
// identities of those that exist, so that no row is written over them: an
// extraction into the database's own directory must not replace it.
class DatabaseFiles {
 public:
  explicit DatabaseFiles(const std::string& dbPath) {
    // SQLite keeps the companions beside the file a link leads to.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(dbPath.c_str(), nullptr), &::free);
    const std::string path = real ? std::string(real.get()) : dbPath;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    m_haveDir = ::stat(dir.c_str(), &st) == 0;
    if (m_haveDir) m_dir = StatusOf(st);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      m_names.push_back(base + suffix);
      if (::stat((dir + "/" + m_names.back()).c_str(), &st) == 0) m_files.push_back(StatusOf(st));
    }
  }

  // True when the entry leaf of dir is the database or one of its files:
  // by name when dir is the database's directory, and with lookAtEntry also
  // by the identity of what is there now (a hard link).
  bool Covers(const DirHandle& dir, const std::string& leaf, bool lookAtEntry) {
    if (dir != m_lastDir) {
      // Files come grouped by directory: one fstat per directory met.
      struct stat st;
      m_lastDir = dir;
      m_inDir = m_haveDir && ::fstat(dir->get(), &st) == 0 && IsSameFile(StatusOf(st), m_dir);
    }
    if (m_inDir && std::find(m_names.begin(), m_names.end(), leaf) != m_names.end()) return true;
    if (!lookAtEntry || m_files.empty()) return false;
    struct stat st;
    if (::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const FileStatus there = StatusOf(st);
    for (const FileStatus& file : m_files) {
      if (IsSameFile(there, file)) return true;
    }
    return false;
  }

 private:
  bool m_haveDir = false;
  FileStatus m_dir;
  std::vector<std::string> m_names;  // the database's name and its companions'
  std::vector<FileStatus> m_files;   // those that exist
  DirHandle m_lastDir;
  bool m_inDir = false;
};

// One extraction: the row loop on the calling thread.
class Extraction {
 public:
  Extraction(ArchiveDb& db, const ExtractOptions& options,
             const std::function<void(const std::string&)>& onMessage, ReadProgress* progress,
             const CancelToken& cancel)
      : m_db(db),
        m_options(options),
        m_onMessage(onMessage),
        m_progress(progress),
        m_cancel(cancel),
        m_selection(options.patterns),
        // The data is copied once, into the writers' batch, straight from
        // SQLite's page.
        m_cursor(db, options.patterns, static_cast<std::int64_t>(options.inlineRowLimit),
                 /*copyData=*/false),
        m_earlier(db, -1),
        m_database(db.path()) {
    const schema::EntriesLayout entries =
        options.metadata ? EntriesOf(db) : schema::EntriesLayout::kNone;
    if (entries == schema::EntriesLayout::kUnknown) {
      // Another layout's table: extracted as without it, and said so.
      m_report.notices.push_back(schema::UnknownEntriesText(db.path()));
    } else if (entries == schema::EntriesLayout::kKnown) {
      m_rules = RestoreRules::For(options.sameOwner);
      m_restore.reset(new MetadataRestore(db, m_rules, [this](const std::string& line) {
        ++m_report.skipped;
        m_onMessage(line);
      }));
    }
  }

  ExtractReport Run() {
    WriteProblem problem;
    if (!m_tree.Open(m_options.destination, &problem)) {
      throw ReadError(problem.Fatal() ? ReadError::kFailed : ReadError::kUnusable, problem.text);
    }
    const unsigned threads =
        m_options.writerThreads > 0 ? m_options.writerThreads : DefaultWriterThreads();
    WriterPool pool(m_db, m_tree.root(), m_tree.dest(), threads, m_options.maxBytesInFlight,
                    m_options.overwrite, m_rules, m_progress, m_cancel);
    // Every row's path is recorded: sized once instead of grown by doubling
    // (where patterns select a few rows, the table grows as they come).
    if (m_options.patterns.empty()) {
      m_paths.Reserve(static_cast<std::size_t>(m_db.RowsAtMost()));
    }
    ArchiveRow row;
    try {
      while (!m_cancel.IsCancelled() && !pool.Failing() && m_cursor.Next(&row)) {
        pool.Drain(m_onMessage, &m_report);
        Take(row, pool);
      }
    } catch (...) {
      pool.Finish();  // the queued files are written; nothing more is queued
      throw;
    }
    pool.WakeUp();
    pool.Finish();
    pool.Drain(m_onMessage, &m_report);
    if (pool.Failed(&problem)) throw ReadError(ReadError::kFailed, problem.text);
    if (m_cancel.IsCancelled()) {
      m_report.cancelled = true;
      return m_report;
    }
    if (m_restore) {
      m_restore->Finish(
          m_tree, m_selection, m_options.stripComponents, m_options.overwrite,
          [&](const std::string& name, const std::string& reason) { Skip(name, reason); },
          [&]() { return m_cancel.IsCancelled(); });
      if (m_cancel.IsCancelled()) {
        m_report.cancelled = true;
        return m_report;
      }
    }
    m_report.unmatchedPatterns = m_selection.Unmatched();
    for (const std::string& pattern : m_report.unmatchedPatterns) {
      m_onMessage(readmsg::NotFound(pattern));
    }
    return m_report;
  }

 private:
  void Skip(const std::string& name, const std::string& reason) {
    ++m_report.skipped;
    m_onMessage(readmsg::Skipped(name, reason));
  }

  // The relative path and shown name of the earlier row at rowid, for the
  // checks that compare a row with one before it. False when it is gone.
  bool Earlier(std::int64_t rowid, std::string* relative, std::string* shown) {
    ArchiveRow other;
    if (!m_earlier.Fetch(rowid, &other)) return false;
    names::SplitForExtraction(other.name, m_options.stripComponents, relative);
    names::ShownNameOf(other.name.data(), other.name.size(), shown);
    return true;
  }

  // Why m_relative cannot be written because of an earlier row that was
  // handed on: the same path, the path is a directory of that row, or one of
  // its directories is that row's file. "" when none; the rows that decide
  // come first, so the outcome never depends on the writers' timing.
  // Records m_relative and its directories for the rows that follow.
  std::string ConflictWithEarlierRow(std::int64_t rowid) {
    std::string otherPath, otherShown, why;
    std::int64_t earlier = 0;
    const std::uint64_t hash = NameIndex::HashOf(m_relative);
    if (m_paths.Find(hash, false, [&](std::int64_t id, bool) {
          earlier = id;
          return Earlier(id, &otherPath, &otherShown) && otherPath == m_relative;
        })) {
      return readmsg::DuplicatePath(earlier);
    }
    if (m_dirs.Find(hash, false, [&](std::int64_t id, bool) {
          return Earlier(id, &otherPath, &otherShown) &&
                 otherPath.compare(0, m_relative.size() + 1, m_relative + "/") == 0;
        })) {
      return readmsg::AlsoDirectoryOf(m_shown, otherShown);
    }
    // The directories of the path, the deepest first, up to one that an
    // earlier row has met already (then so have the ones above it). A
    // directory is known by its hash alone: a false match would only let
    // the writers meet the conflict instead.
    m_newDirs.clear();
    const std::size_t lastSlash = m_relative.rfind('/');
    const bool sameDir = lastSlash != std::string::npos && lastSlash == m_lastDir.size() &&
                         m_relative.compare(0, lastSlash, m_lastDir) == 0;
    for (std::size_t slash = lastSlash; !sameDir && slash != std::string::npos;
         slash = slash > 0 ? m_relative.rfind('/', slash - 1) : std::string::npos) {
      m_scratch.assign(m_relative, 0, slash);
      const std::uint64_t dirHash = NameIndex::HashOf(m_scratch);
      if (m_dirs.Find(dirHash, false, [](std::int64_t, bool) { return true; })) break;
      if (m_paths.Find(dirHash, false, [&](std::int64_t id, bool) {
            return Earlier(id, &otherPath, &otherShown) && otherPath == m_scratch;
          })) {
        return readmsg::FileWhereDirectory(otherShown);
      }
      m_newDirs.push_back(dirHash);
    }
    m_paths.Insert(hash, rowid);
    for (std::uint64_t dirHash : m_newDirs) m_dirs.Insert(dirHash, rowid);
    if (lastSlash != std::string::npos) m_lastDir.assign(m_relative, 0, lastSlash);
    return why;
  }

  // Decides what becomes of one row and hands it on to pool.
  void Take(ArchiveRow& row, WriterPool& pool) {
    if (!row.hasName) {
      ++m_report.skipped;
      m_onMessage(readmsg::SkippedNamelessRow(row.rowid));
      return;
    }
    names::ShownNameOf(row.name.data(), row.name.size(), &m_shown);
    if (!m_selection.Select(m_shown)) return;
    bool droppedParents = false;
    const names::Refusal refusal = names::SplitForExtraction(
        row.name, m_options.stripComponents, &m_relative, &droppedParents);
    if (refusal != names::Refusal::kNone) return Skip(m_shown, names::RefusalText(refusal));
    if (droppedParents && !m_notedParents) {
      m_notedParents = true;
      m_onMessage(readmsg::kLeadingParentsRemoved);
    }
    FileJob job;
    if (m_restore && m_restore->Find(row.name, &m_facts)) {
      // A link comes back as a link, made after the files.
      if (m_facts.kind == EntryFacts::kSymlink) return;
      if (m_facts.kind == EntryFacts::kFile) job.facts = &m_facts;
    }
    if (row.dataType == ArchiveRow::kNull) return Skip(m_shown, readmsg::kNullData);
    if (row.dataType == ArchiveRow::kNumber) return Skip(m_shown, readmsg::kNumberData);
    const std::string conflict = ConflictWithEarlierRow(row.rowid);
    if (!conflict.empty()) return Skip(m_shown, conflict);

    WriteProblem problem;
    const DirHandle& dir = m_tree.Parent(m_relative, &m_leaf, &problem);
    if (!dir) {
      if (problem.Fatal()) return pool.Fail(problem);
      return Skip(m_shown, problem.text);
    }
    if (m_database.Covers(dir, m_leaf, m_options.overwrite)) {
      return Skip(m_shown, readmsg::kDatabaseItself);
    }
    job.dir = &dir;
    job.relative = &m_relative;
    job.shownName = &m_shown;
    if (row.hasData) {
      job.data = row.dataBytes;
      job.size = static_cast<std::size_t>(row.length);
    } else {  // large, or TEXT: the writer reads it
      job.readRow = true;
      job.rowid = row.rowid;
    }
    pool.Push(job);
  }

  ArchiveDb& m_db;
  const ExtractOptions& m_options;
  const std::function<void(const std::string&)>& m_onMessage;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;
  names::NameSelection m_selection;
  SelectedRows m_cursor;  // every row, or those the index gives for the patterns
  RowCursor m_earlier;  // rows looked up by rowid for the checks against earlier rows
  DatabaseFiles m_database;
  SafeTree m_tree;
  RestoreRules m_rules;
  std::unique_ptr<MetadataRestore> m_restore;  // with the metadata table, unless ignored
  NameIndex m_paths;    // paths handed to a writer so far
  NameIndex m_dirs;     // their directories, each by the first row that needed it
  std::vector<std::uint64_t> m_newDirs;
  std::string m_lastDir;  // the directory of the last path handed on
  bool m_notedParents = false;
  ExtractReport m_report;
  std::string m_shown;
  std::string m_relative;
  std::string m_scratch;
  std::string m_leaf;
  EntryFacts m_facts;
};

}  // namespace

ExtractReport ExtractRows(ArchiveDb& db, const ExtractOptions& options,
                          const std::function<void(const std::string&)>& onMessage,
                          ReadProgress* progress, const CancelToken& cancel) {
  ReadSnapshot snapshot(db);
  Extraction extraction(db, options, onMessage, progress, cancel);
  return extraction.Run();
}

}  // namespace blobloader
