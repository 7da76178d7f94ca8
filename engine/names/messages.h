// Every log text of the system in one place: the texts the import raises
// through SigMessage, and the lines a front end writes around them (the
// start and cancel lines, the line for each code event). Texts that end a
// request (followed by a negative code) carry no line break: the front end's
// " Error N " line continues them. All other lines end in " \r\n". Every
// text that carries a path writes it through LogName (engine/names/log_names.h),
// so that a name with line breaks or bytes that are not UTF-8 stays on its
// one line.
//
// Thread-safety: constants and plain functions; any thread.
#ifndef BLOBLOADER_ENGINE_MESSAGES_H_
#define BLOBLOADER_ENGINE_MESSAGES_H_

#include <cstdint>
#include <string>

namespace blobloader {
namespace messages {

// Written by the front end: replaces the log when an import starts.
extern const char kStartText[];   // "Starting import.. \r\n"
// Written by the front end when an update starts: "Starting update.. \r\n"
extern const char kUpdateStartText[];
// Written by the front end: appended when the user cancels.
extern const char kCancelText[];  // "Import process cancelled by user \r\n"

// The front end's line for a code event: a file count above 0, the end of
// the import task, a negative result code.
// " <count> ... \r\n"
std::string ProgressLine(int count);
extern const char kCompleteLine[];  // " Complete \r\n"
// " Error <code> \r\n"
std::string ErrorLine(int code);

// Rejected requests (followed by -2, -3, -4).
extern const char kInvalidImportPath[];   // "Invalid Import path."
extern const char kInvalidSqlitePath[];   // "Invalid SQLite path."
extern const char kInvalidCombination[];  // "Invalid conbination of Import & SQLite path."

// Failures of the database (followed by -5).
// "Database error: <step> failed: <SQLite's message>."
std::string DatabaseError(const std::string& step, const std::string& sqliteMessage);
// "Database file left untouched: <path> is not an SQLite database."
std::string NotADatabase(const std::string& path);
// "Database file could not be deleted: <path>: <reason>."
std::string CannotDelete(const std::string& path, const std::string& reason);
// An update's refusals, the file untouched:
// "Database file not found: <path>."
std::string DatabaseNotFound(const std::string& path);
// "Database file left untouched: <path> has no table Resources with the
// columns ResourceName, ResourceSize and ResourceData."
std::string NoResourcesTable(const std::string& path);
// Refusals that leave the file untouched (followed by -6, -7, -8):
// "Database file left untouched: <path> holds tables that Blobloader did
// not make: <names, comma-separated>."
std::string ForeignTables(const std::string& path, const std::string& names);
// "Database file left untouched: <path>: database is busy (another run is
// using it)."
std::string DatabaseBusy(const std::string& path);
// "Database file left untouched: <path> has triggers on Resources: <names>."
std::string ResourcesTriggers(const std::string& path, const std::string& names);
// An update whose SOURCE cannot be what the import was given:
// "Database file left untouched: the source <path> cannot be listed: <reason>."
std::string SourceNotListable(const std::string& path, const std::string& reason);
// "Database file left untouched: the source <path> is no longer a <kind>."
std::string SourceKindChanged(const std::string& path, const std::string& kind);
// "Database file left untouched: the source <given> is not <recorded>, the
// directory the rows were made from (--source-moved: the tree moved there)."
std::string SourceMoved(const std::string& given, const std::string& recorded);
// An update given the recorded SOURCE under another spelling, before the
// walk: "Source <given> is updated as <recorded>, as the import was given it \r\n"
std::string SourceAsRecorded(const std::string& given, const std::string& recorded);

// Entries that got no row; the run goes on.
// "Skipped <path>: <reason> \r\n"
std::string SkippedFile(const std::string& path, const std::string& reason);
// A row holds name, size text and contents together within SQLite's length
// limit (limitBytes):
// "Skipped <path>: too large for one SQLite row (limit <limitBytes> bytes) \r\n"
std::string SkippedTooLarge(const std::string& path, std::int64_t limitBytes);
// "Skipped <path>: the file changed while it was read \r\n"
std::string SkippedChanged(const std::string& path);
// "Skipped <path>: it is the database being written \r\n"
std::string SkippedDatabaseItself(const std::string& path);
// "Skipped directory <path>: <reason> \r\n"
std::string SkippedDirectory(const std::string& path, const std::string& reason);
// "Skipped <path>: its type could not be read: <reason> \r\n"
std::string SkippedEntry(const std::string& path, const std::string& reason);
// Written once, instead of the next entry line, when a run has named
// kMaxEntryLines entries: "Further entries that got no row are not listed \r\n"
extern const char kFurtherEntriesNotListed[];
constexpr int kMaxEntryLines = 100;
// Files stored under a name that does not read back as it is on disk; the
// run goes on, its result unchanged. At most kMaxNoteLines per run.
// "Note <path>: its name contains '\', which reads back as a separator \r\n"
std::string NoteBackslash(const std::string& path);
// "Note <path>: the name is not valid UTF-8; it is stored byte for byte \r\n"
std::string NoteNotUtf8(const std::string& path);
// "Note <path>: the symbolic link leads nowhere; it gets no row \r\n": a
// dangling (or looping) link, which the walk leaves out.
std::string NoteDanglingLink(const std::string& path);
constexpr int kMaxNoteLines = 100;

// Before the statistics when anything got no row:
// "<files> files got no row, <dirs> directories could not be listed \r\n"
std::string Summary(int filesSkipped, int dirsSkipped);

// An update's summary, before the statistics:
// "<added> added, <replaced> replaced, <removed> removed, <unchanged> unchanged \r\n"
std::string UpdateSummary(int added, int replaced, int removed, int unchanged);
// What --verbose names, one line each, never capped:
// "Added <path> \r\n", "Replaced <path> \r\n" (walk paths),
// "Removed <name> \r\n" (the stored name of a row whose file is gone),
// "Excluded <path> \r\n", "Excluded directory <path> \r\n".
std::string Added(const std::string& path);
std::string Replaced(const std::string& path);
std::string Removed(const std::string& name);
std::string Excluded(const std::string& path);
std::string ExcludedDirectory(const std::string& path);

// The statistics at the end of a run, three lines:
// "<files> files in ~<seconds, 2 decimals> seconds \r\n"
std::string StatisticsDuration(int files, double seconds);
// "~<files per second> files inserted per second \r\n"
std::string StatisticsRate(int filesPerSecond);
// "~1 file every <milliseconds, 2 decimals> milliseconds \r\n"
std::string StatisticsPace(double msPerFile);

}  // namespace messages
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_MESSAGES_H_
