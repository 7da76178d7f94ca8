/*
 * Carries the steps that a run shares, from counting files and bracketing batches to closing down.
 * MeetFile and NoteCommitted write through the pointers in counters, which other threads read.
 * FinishRun comes last, since it closes the connection that the transaction calls use.
 */
#include "engine/import/run_context.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/base/posix_io.h"
#include "engine/import/run_log.h"
#include "engine/names/messages.h"

namespace blobloader {

// Before C++17 this definition is needed wherever the constant is odr-used, as by a const
// reference.
constexpr std::int32_t RunContext::kFilesPerTransaction;

void RunContext::MeetFile(const std::string& path) {
  ++report.filesMet;
  counters.filesMet->store(report.filesMet, std::memory_order_relaxed);
  // Copied into the buffer it already has: no allocation per file.
  const std::lock_guard<std::mutex> lock(*counters.currentFileMutex);
  counters.currentFile->assign(path);
}

void RunContext::NoteCommitted(std::int64_t rows) {
  counters.committed->store(rows, std::memory_order_relaxed);
}

FeedOptions RunContext::FeedOptionsFor(const ExcludeRules& exclude) const {
  FeedOptions feed;
  feed.exclude = &exclude;
  feed.reportExcluded = options.verbose;
  feed.links = options.links;
  feed.reportLinks = true;  // a dangling one is named
  feed.reportDirectories = options.metadata;
  return feed;
}

bool RunContext::KeepsEntryOf(const FeedItem& item) const {
  return item.kind == FeedItem::kDirectory ||
         (item.kind == FeedItem::kLink && options.links != LinkPolicy::kSkip);
}

FileStatus RunContext::DatabaseIdentity() const {
  // The walk must not store the file being written, whatever link leads to it.
  struct stat st;
  if (::stat(database.c_str(), &st) != 0) {
    throw RunFailure{messages::DatabaseError("stat", ErrnoText(errno))};
  }
  return StatusOf(st);
}

void RunContext::BeginTransaction() { db.Exec("BEGIN TRANSACTION"); }

void RunContext::EndTransaction() { db.Exec("END TRANSACTION"); }

int RunContext::FinishRun(RunLog* log, const std::string& summary,
                          std::chrono::steady_clock::time_point start, int count) {
  // The close lies inside the timed span, so its work counts in the statistics.
  const int closed = db.Close();
  const auto end = std::chrono::steady_clock::now();
  // A failed close throws here, before any summary or count is raised.
  sqlite::Check(closed, nullptr, "close");
  log->RaiseSkipSummary();
  if (!summary.empty()) log->Raise(summary);
  log->RaiseStatistics(count, std::chrono::duration<double>(end - start).count());
  // Set before the signal, so a slot that reads the report finds it completed.
  report.completed = true;
  sigStatus(count);
  return count;
}

}  // namespace blobloader
