/*
 * Turns walk items and run totals into log lines and counts. TakeNonFile returns true for an item
 * it has dealt with and false for one the caller must handle as a file. Entry lines and Note lines
 * have separate caps, but the skip counts go on past them, so the summary stays complete.
 */
#include "engine/import/run_log.h"

#include <algorithm>
#include <climits>

#include "engine/names/log_names.h"
#include "engine/base/posix_io.h"

namespace blobloader {

bool RunLog::TakeNonFile(const FeedItem& item) {
  switch (item.kind) {
    case FeedItem::kUnlistableDir:
      ++m_report.dirsSkipped;
      // The lambda builds the text only when a line is due, so capped entries cost no formatting.
      WriteEntryLineCapped([&] { return NoRowText(item); });
      return true;
    case FeedItem::kBadEntry:
      // Its type is unknown, so it is not in the file count; but it may be a
      // file without a row, so it counts as skipped.
      ++m_report.filesSkipped;
      WriteEntryLineCapped([&] { return NoRowText(item); });
      return true;
    case FeedItem::kExcluded:
      Verbose([&] { return messages::Excluded(item.path); });
      return true;
    case FeedItem::kExcludedDir:
      Verbose([&] { return messages::ExcludedDirectory(item.path); });
      return true;
    case FeedItem::kDirectory:
      return true;
    case FeedItem::kLink:
      // Dangling links draw on the same m_noteLines as NoteName, so either can use up the other's
      // lines.
      if (item.error != 0 && m_noteLines < messages::kMaxNoteLines) {
        m_sigMessage(messages::NoteDanglingLink(item.path));
        ++m_noteLines;
      }
      return true;
    case FeedItem::kUnreadableFile:
    case FeedItem::kChangedFile:
    case FeedItem::kFile:
    case FeedItem::kLargeFile:
    case FeedItem::kExamined:
      break;
  }
  return false;
}

void RunLog::NoteName(const std::string& path) {
  if (m_noteLines >= messages::kMaxNoteLines) return;
  if (path.find('\\') != std::string::npos) {
    m_sigMessage(messages::NoteBackslash(path));
    // One path can earn both notes, so the cap is checked again between them.
    if (++m_noteLines >= messages::kMaxNoteLines) return;
  }
  if (!IsValidUtf8(path)) {
    m_sigMessage(messages::NoteNotUtf8(path));
    ++m_noteLines;
  }
}

void RunLog::RaiseSkipSummary() {
  if (m_report.filesSkipped > 0 || m_report.dirsSkipped > 0) {
    m_sigMessage(messages::Summary(m_report.filesSkipped, m_report.dirsSkipped));
  }
}

void RunLog::RaiseStatistics(int count, double seconds) {
  m_sigMessage(messages::StatisticsDuration(count, seconds));
  // Guarded so that no infinity or huge double is ever converted to int.
  const double rate =
      seconds > 0.0 ? std::min(static_cast<double>(count) / seconds, double{INT_MAX}) : 0.0;
  // The cast truncates: 10 files in 4 seconds give 2.5, passed on as 2.
  m_sigMessage(messages::StatisticsRate(static_cast<int>(rate)));
  // The same 10 files give 400 ms each; a count of 0 gives 0, not a division by zero.
  const double msPerFile = count > 0 ? seconds * 1000.0 / static_cast<double>(count) : 0.0;
  m_sigMessage(messages::StatisticsPace(msPerFile));
}

}  // namespace blobloader
