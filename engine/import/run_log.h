// RunLog: the texts and counts that every run (the import and the update)
// raises on its job's SigMessage: a line per entry that got no row (at most
// messages::kMaxEntryLines, then one notice), the --verbose lines, the skip
// summary and the statistics. RunFailure: a failure that ends a run with a
// text built already.
//
// Thread-safety: the run's thread only.
#ifndef BLOBLOADER_ENGINE_RUN_LOG_H_
#define BLOBLOADER_ENGINE_RUN_LOG_H_

#include <string>

#include <boost/signals2/signal.hpp>

#include "engine/tree/file_reader.h"
#include "engine/names/messages.h"
#include "engine/import/result.h"
#include "engine/import/run_report.h"

namespace blobloader {

// Thrown by a run for a failure that ends it; the job reports text and code
// (kDatabaseFailed, or one of the refusals that leave the file untouched).
struct RunFailure {
  std::string text;
  int code = kDatabaseFailed;
};

class RunLog {
 public:
  typedef boost::signals2::signal<void(const std::string&)> MessageSignal;

  // Raises on sigMessage and counts in report; both outlive the log.
  RunLog(MessageSignal& sigMessage, RunReport& report, bool verbose)
      : m_sigMessage(sigMessage), m_report(report), m_verbose(verbose) {}

  // Takes an item of the walk that is no file: a directory that could not
  // be listed or an entry of unknown type (counted and named), an excluded
  // entry (named with --verbose only), a directory, a link that gives no
  // file (a dangling one gets a Note line, within kMaxNoteLines). Returns
  // false for the file kinds.
  bool TakeNonFile(const FeedItem& item);

  // Counts a regular file that got no row and names it (subject to the cap).
  template <typename MakeText>
  void SkipFile(MakeText makeText) {
    ++m_report.filesSkipped;
    WriteEntryLineCapped(makeText);
  }

  // Writes one per-entry line while fewer than kMaxEntryLines were written,
  // then the cap's notice once, then nothing.
  template <typename MakeText>
  void WriteEntryLineCapped(MakeText makeText) {
    if (m_entryLines < messages::kMaxEntryLines) {
      m_sigMessage(makeText());
    } else if (m_entryLines == messages::kMaxEntryLines) {
      m_sigMessage(messages::kFurtherEntriesNotListed);
    } else {
      return;
    }
    ++m_entryLines;
  }

  // Writes a --verbose line (uncapped), or nothing without --verbose.
  template <typename MakeText>
  void Verbose(MakeText makeText) {
    if (m_verbose) m_sigMessage(makeText());
  }

  // Writes the Note lines of a stored file whose name does not read back
  // as it is on disk (a "\\" in it, or not UTF-8), up to
  // messages::kMaxNoteLines per run.
  void NoteName(const std::string& path);
  // The skip summary, when anything got no row or could not be listed.
  void RaiseSkipSummary();
  // Any other line at once.
  void Raise(const std::string& text) { m_sigMessage(text); }
  // The three statistics lines for count files in seconds.
  void RaiseStatistics(int count, double seconds);

 private:
  MessageSignal& m_sigMessage;
  RunReport& m_report;
  const bool m_verbose;
  int m_entryLines = 0;
  int m_noteLines = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RUN_LOG_H_
