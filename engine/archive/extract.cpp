#include "engine/archive/extract.h"

#include <algorithm>
#include <utility>

#include "engine/archive/name_index.h"
#include "engine/base/posix_io.h"
#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"
#include "engine/archive/safe_writer.h"
#include "engine/archive/selected_rows.h"
#include "engine/archive/writer_pool.h"

namespace blobloader {

namespace {

unsigned DefaultWriterThreads() { return std::max(2u, std::min(UsableProcessors(), 8u)); }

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
        m_cursor(db, options.patterns, static_cast<std::int64_t>(options.inlineRowLimit)),
        m_earlier(db, -1) {}

  ExtractReport Run() {
    WriteProblem problem;
    if (!m_tree.Open(m_options.destination, &problem)) {
      throw ReadError(problem.Fatal() ? ReadError::kFailed : ReadError::kUnusable, problem.text);
    }
    const unsigned threads =
        m_options.writerThreads > 0 ? m_options.writerThreads : DefaultWriterThreads();
    WriterPool pool(m_db, threads, m_options.maxBytesInFlight, m_options.overwrite, m_progress,
                    m_cancel);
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

  // Decides what becomes of one row and hands it on to pool.
  void Take(ArchiveRow& row, WriterPool& pool) {
    if (!row.hasName) {
      ++m_report.skipped;
      m_onMessage(readmsg::SkippedNamelessRow(row.rowid));
      return;
    }
    names::ShownNameOf(row.name.data(), row.name.size(), &m_shown);
    if (!m_selection.Select(m_shown)) return;
    const names::Refusal refusal =
        names::SplitForExtraction(row.name, m_options.stripComponents, &m_relative);
    if (refusal != names::Refusal::kNone) return Skip(m_shown, names::RefusalText(refusal));
    if (row.dataType == ArchiveRow::kNull) return Skip(m_shown, readmsg::kNullData);
    if (row.dataType == ArchiveRow::kNumber) return Skip(m_shown, readmsg::kNumberData);
    std::int64_t earlier = 0;
    const std::uint64_t hash = NameIndex::HashOf(m_relative);
    if (m_paths.Find(hash, false, [&](std::int64_t rowid, bool) {
          ArchiveRow other;
          if (!m_earlier.Fetch(rowid, &other)) return false;
          std::string otherPath;
          names::SplitForExtraction(other.name, m_options.stripComponents, &otherPath);
          earlier = rowid;
          return otherPath == m_relative;
        })) {
      return Skip(m_shown, readmsg::DuplicatePath(earlier));
    }
    m_paths.Insert(hash, row.rowid);

    WriteProblem problem;
    std::string leaf;
    DirHandle dir = m_tree.Parent(m_relative, &leaf, &problem);
    if (!dir) {
      if (problem.Fatal()) return pool.Fail(problem);
      return Skip(m_shown, problem.text);
    }
    FileJob job;
    job.dir = std::move(dir);
    job.leaf = std::move(leaf);
    job.path = m_tree.PathOf(m_relative);
    job.shownName = m_shown;
    if (row.hasData) {
      job.data.swap(row.data);
    } else {  // large, or TEXT: the writer reads it
      job.readRow = true;
      job.rowid = row.rowid;
    }
    pool.Push(std::move(job));
  }

  ArchiveDb& m_db;
  const ExtractOptions& m_options;
  const std::function<void(const std::string&)>& m_onMessage;
  ReadProgress* m_progress;
  const CancelToken& m_cancel;
  names::NameSelection m_selection;
  SelectedRows m_cursor;  // every row, or those the index gives for the patterns
  RowCursor m_earlier;  // rows looked up by rowid for the duplicate check
  SafeTree m_tree;
  NameIndex m_paths;    // paths handed to a writer so far
  ExtractReport m_report;
  std::string m_shown;
  std::string m_relative;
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
