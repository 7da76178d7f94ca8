/*
 * Builds the texts shown to the user by putting counts, names and reasons into fixed English
 * wording. The functions keep no state and return a new string, so they can be called in any
 * order. Two shapes exist: log lines carry their own " \r\n", while messages that end in a period
 * have no line break. Where a function calls LogName, the caller can pass the raw bytes; a name
 * that is already escaped comes through unchanged, because LogName copies backslashes.
 */
#include "engine/names/messages.h"

#include <boost/format.hpp>

#include "engine/names/log_names.h"

namespace blobloader {
namespace messages {

const char kStartText[] = "Starting import.. \r\n";
const char kUpdateStartText[] = "Starting update.. \r\n";
const char kCancelText[] = "Import process cancelled by user \r\n";
const char kCompleteLine[] = " Complete \r\n";

std::string ProgressLine(int count) { return (boost::format(" %d ... \r\n") % count).str(); }

std::string ErrorLine(int code) { return (boost::format(" Error %d \r\n") % code).str(); }

const char kInvalidImportPath[] = "Invalid Import path.";
const char kInvalidSqlitePath[] = "Invalid SQLite path.";
const char kInvalidCombination[] = "Invalid conbination of Import & SQLite path.";
const char kFurtherEntriesNotListed[] = "Further entries that got no row are not listed \r\n";

// step has to read as a noun before "failed", and sqliteMessage comes without a final period,
// since one is added here.
std::string DatabaseError(const std::string& step, const std::string& sqliteMessage) {
  return "Database error: " + step + " failed: " + sqliteMessage + ".";
}

std::string NotADatabase(const std::string& path) {
  return "Database file left untouched: " + LogName(path) + " is not an SQLite database.";
}

std::string CannotDelete(const std::string& path, const std::string& reason) {
  return "Database file could not be deleted: " + LogName(path) + ": " + reason + ".";
}

std::string SkippedFile(const std::string& path, const std::string& reason) {
  return "Skipped " + LogName(path) + ": " + reason + " \r\n";
}

// The path is an argument and not part of the format string, so a "%" in a file name is printed as
// it is and can't be taken for a directive.
std::string SkippedTooLarge(const std::string& path, std::int64_t limitBytes) {
  return (boost::format("Skipped %s: too large for one SQLite row (limit %d bytes) \r\n") %
          LogName(path) % limitBytes)
      .str();
}

std::string SkippedChanged(const std::string& path) {
  return "Skipped " + LogName(path) + ": the file changed while it was read \r\n";
}

std::string SkippedDatabaseItself(const std::string& path) {
  return "Skipped " + LogName(path) + ": it is the database being written \r\n";
}

std::string SkippedDirectory(const std::string& path, const std::string& reason) {
  return "Skipped directory " + LogName(path) + ": " + reason + " \r\n";
}

std::string SkippedEntry(const std::string& path, const std::string& reason) {
  return "Skipped " + LogName(path) + ": its type could not be read: " + reason + " \r\n";
}

// LogName leaves a backslash alone, so the name appears just as it is stored; the doubled one in
// the literal prints as one.
std::string NoteBackslash(const std::string& path) {
  return "Note " + LogName(path) + ": its name contains '\\', which reads back as a separator \r\n";
}

std::string NoteNotUtf8(const std::string& path) {
  return "Note " + LogName(path) + ": the name is not valid UTF-8; it is stored byte for byte \r\n";
}

std::string NoteDanglingLink(const std::string& path) {
  return "Note " + LogName(path) + ": the symbolic link leads nowhere; it gets no row \r\n";
}

std::string DatabaseNotFound(const std::string& path) {
  return "Database file not found: " + path + ".";
}

std::string NoResourcesTable(const std::string& path) {
  return "Database file left untouched: " + path +
         " has no table Resources with the columns ResourceName, ResourceSize and "
         "ResourceData.";
}

// names is one text that already lists the tables. It is escaped as a whole, so a line break
// inside a table name can't split the message.
std::string ForeignTables(const std::string& path, const std::string& names) {
  return "Database file left untouched: " + LogName(path) +
         " holds tables that Blobloader did not make: " + LogName(names) + ".";
}

std::string DatabaseBusy(const std::string& path) {
  return "Database file left untouched: " + LogName(path) +
         ": database is busy (another run is using it).";
}

std::string ResourcesTriggers(const std::string& path, const std::string& names) {
  return "Database file left untouched: " + LogName(path) + " has triggers on Resources: " +
         LogName(names) + ".";
}

std::string SourceNotListable(const std::string& path, const std::string& reason) {
  return "Database file left untouched: the source " + LogName(path) +
         " cannot be listed: " + reason + ".";
}

// kind follows the article "a", so it must be a noun that fits it, such as "directory".
std::string SourceKindChanged(const std::string& path, const std::string& kind) {
  return "Database file left untouched: the source " + LogName(path) + " is no longer a " +
         kind + ".";
}

// Both parameters have the same type, so swapped arguments would still compile and turn the
// meaning round: given comes first, the recorded directory second.
std::string SourceMoved(const std::string& given, const std::string& recorded) {
  return "Database file left untouched: the source " + LogName(given) + " is not " +
         LogName(recorded) +
         ", the directory the rows were made from (--source-moved: the tree moved there).";
}

std::string SourceAsRecorded(const std::string& given, const std::string& recorded) {
  return "Source " + LogName(given) + " is updated as " + LogName(recorded) +
         ", as the import was given it \r\n";
}

// The four counts are filled in by position: (2, 1, 0, 7) gives "2 added, 1 replaced, 0 removed, 7
// unchanged".
std::string UpdateSummary(int added, int replaced, int removed, int unchanged) {
  return (boost::format("%d added, %d replaced, %d removed, %d unchanged \r\n") % added %
          replaced % removed % unchanged)
      .str();
}

std::string Added(const std::string& path) { return "Added " + path + " \r\n"; }
std::string Replaced(const std::string& path) { return "Replaced " + path + " \r\n"; }
std::string Removed(const std::string& name) { return "Removed " + name + " \r\n"; }
std::string Excluded(const std::string& path) { return "Excluded " + path + " \r\n"; }
std::string ExcludedDirectory(const std::string& path) {
  return "Excluded directory " + path + " \r\n";
}

std::string Summary(int filesSkipped, int dirsSkipped) {
  return (boost::format("%d files got no row, %d directories could not be listed \r\n") %
          filesSkipped % dirsSkipped)
      .str();
}

// "%4.2f" means two decimals and at least four characters: 0.5 becomes "0.50" and 123.456 becomes
// "123.46", as the width never cuts digits off.
std::string StatisticsDuration(int files, double seconds) {
  return (boost::format("%d files in ~%4.2f seconds \r\n") % files % seconds).str();
}

std::string StatisticsRate(int filesPerSecond) {
  return (boost::format("~%d files inserted per second \r\n") % filesPerSecond).str();
}

// Anything under 0.005 milliseconds shows as "0.00" here.
std::string StatisticsPace(double msPerFile) {
  return (boost::format("~1 file every %4.2f milliseconds \r\n") % msPerFile).str();
}

}  // namespace messages
}  // namespace blobloader
