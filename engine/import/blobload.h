// CBlobload: one import of a source directory tree into one SQLite database
// file. The front end creates a fresh job per request, connects its two events,
// and runs CBlobload::Import once (normally on the scheduler's worker thread).
//
// Events: SigMessage carries log texts, SigStatus carries result codes (see
// result.h). Both are raised synchronously on the thread that runs Import.
//
// Thread-safety: Import and everything it raises run on one thread. While it
// runs, other threads may only hold/release their shared pointer and call
// Progress() and CurrentFile(). Report() may be read once Import has returned.
#ifndef BLOBLOADER_ENGINE_BLOBLOAD_H_
#define BLOBLOADER_ENGINE_BLOBLOAD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "engine/names/exclude_rules.h"
#include "engine/tree/file_feed.h"
#include "engine/base/file_status.h"
#include "engine/import/result.h"
#include "engine/import/run_options.h"
#include "engine/import/run_report.h"
#include "engine/sqlite/sqlite_db.h"

namespace blobloader {

struct RunContext;

// The argument of Import: both paths exactly as the user typed them (native
// path bytes).
struct ImportPaths {
  std::string source;    // the source directory (or a single regular file)
  std::string database;  // the database file to (re)create
};

class CBlobload : private boost::noncopyable {
 public:
  CBlobload();
  // Closes a connection that a run left open (a cancelled run): the open
  // batch is rolled back. Never throws.
  ~CBlobload();

  // What the run is to do beyond its paths (excludes, verbose, track,
  // index, checksum; the mode is the caller's choice of Import or Update).
  // Without it the run is the plain import. REQUIRES: before Import/Update.
  void SetOptions(const RunOptions& options);

  // Checks the two paths and, when they are acceptable, runs the import.
  // A rejected request raises one text event and one negative code and
  // returns a record with code 0. Otherwise returns the run's result: the
  // file count, or kDatabaseFailed. Never returns null.
  // Throws boost::thread_interrupted when the thread is interrupted, and
  // boost::filesystem::filesystem_error when a path's existence cannot be
  // queried (other than absence). REQUIRES: called at most once per job.
  boost::shared_ptr<CBlobloadResult> Import(const ImportPaths& paths);

  // Checks the two paths as Import does and, when they are acceptable,
  // brings the existing database at paths.database up to date with the tree
  // in place (see update_run.h): the same result, codes and exceptions as
  // Import. A database that is missing, no SQLite file or without the table
  // Resources of three columns is refused with a text and kDatabaseFailed,
  // and left as it was. REQUIRES: called at most once per job, and not
  // together with Import.
  boost::shared_ptr<CBlobloadResult> Update(const ImportPaths& paths);

  // Thread-safe snapshot of the running import's counters.
  ProgressSnapshot Progress() const;
  // Thread-safe: the path of the regular file the run took last (as the walk
  // names it; a large file while it is streamed); empty before the first.
  std::string CurrentFile() const;

  // What the run did. REQUIRES: Import has returned.
  const RunReport& Report() const { return m_report; }

  boost::signals2::signal<void(const std::string&)> SigMessage;
  boost::signals2::signal<void(int)> SigStatus;

 private:
  // Runs the validated request with run (an import or an update run's
  // Execute), handing it the run's context (the paths, options, connection,
  // report, events and counters): resets the report and the counters, and
  // turns a failure of the database into its text event and code. Returns
  // the run's file count or the failure's code. Lets
  // boost::thread_interrupted through.
  int Execute(const std::function<int(RunContext&)>& run);
  // The path checks of both runs (-2, -3, -4, with their text events); on
  // success notes the two paths. Returns whether they passed.
  bool ValidatePaths(const ImportPaths& paths);

  // True when the source exists (any kind of object); else raises
  // "Invalid Import path." and -2 and returns false.
  bool ValidateImportPath(const std::string& path);
  // True when the database file's directory (DatabaseDirectory: the current
  // directory for a bare file name) exists; else raises "Invalid SQLite
  // path." and -3 and returns false.
  bool ValidateSQLitePath(const std::string& path);

  std::string m_importPath;
  std::string m_sqlitePath;
  sqlite::Connection m_db;
  RunOptions m_options;
  RunReport m_report;
  // RunReport::filesMet and the bytes stored so far, for Progress() on
  // other threads.
  std::atomic<std::int64_t> m_progressFilesMet{0};
  std::atomic<std::uint64_t> m_progressBytes{0};
  std::atomic<std::int64_t> m_progressCommitted{0};
  mutable std::mutex m_currentFileMutex;
  std::string m_currentFile;  // guarded by m_currentFileMutex
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_BLOBLOAD_H_
