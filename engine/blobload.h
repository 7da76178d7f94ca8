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
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "engine/result.h"
#include "engine/sqlite_db.h"

namespace blobloader {

// The argument of Import: both paths exactly as the user typed them (native
// path bytes).
struct ImportPaths {
  std::string source;    // the source directory (or a single regular file)
  std::string database;  // the database file to (re)create
};

// What a finished run did, beyond its file count. Filled by the run.
struct RunReport {
  int filesMet = 0;          // regular files met by the walk (the file count)
  int filesStored = 0;       // files that got a row
  int filesSkipped = 0;      // regular files that got no row (named in the log)
  int dirsSkipped = 0;       // directories that could not be listed
  std::uint64_t bytesStored = 0;
  bool completed = false;    // the run reached its statistics
};

// Live counters of a running import, readable from any thread.
struct ProgressSnapshot {
  std::int64_t files = 0;  // regular files met so far (RunReport::filesMet)
  std::uint64_t bytes = 0; // bytes stored so far
  std::int64_t rowsCommitted = 0;  // rows in the database's committed state
};

class CBlobload : private boost::noncopyable {
 public:
  CBlobload();
  // Closes a connection that a run left open (a cancelled run): the open
  // batch is rolled back. Never throws.
  ~CBlobload();

  // Checks the two paths and, when they are acceptable, runs the import.
  // A rejected request raises one text event and one negative code and
  // returns a record with code 0. Otherwise returns the run's result: the
  // file count, or kDatabaseFailed. Never returns null.
  // Throws boost::thread_interrupted when the thread is interrupted, and
  // boost::filesystem::filesystem_error when a path's existence cannot be
  // queried (other than absence). REQUIRES: called at most once per job.
  boost::shared_ptr<CBlobloadResult> Import(const ImportPaths& paths);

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
  // Rows per transaction: the batch is committed (and a code event raised)
  // each time the file count reaches a multiple of it.
  static constexpr std::int32_t kFilesPerTransaction = 5000;

  // The run proper: rebuilds the database and imports the tree at
  // m_importPath. Returns the file count, or kDatabaseFailed when the
  // database could not be written (after a text event and that code).
  // REQUIRES: m_importPath and m_sqlitePath set and validated.
  int ImportFiles();

  // True when the source exists (any kind of object); else raises
  // "Invalid Import path." and -2 and returns false.
  bool ValidateImportPath(const std::string& path);
  // True when the database file's directory (DatabaseDirectory: the current
  // directory for a bare file name) exists; else raises "Invalid SQLite
  // path." and -3 and returns false.
  bool ValidateSQLitePath(const std::string& path);
  // Database steps of the run; each throws sqlite::Error on failure.
  void ApplyPragmas();
  void CreateTable();
  void BeginTransaction();
  void EndTransaction();

  // One run of ImportFiles: the walk, the rows and the statistics.
  class Run;

  std::string m_importPath;
  std::string m_sqlitePath;
  sqlite::Connection m_db;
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
