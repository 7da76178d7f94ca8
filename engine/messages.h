// The log texts that the import raises through SigMessage, in one place.
// Texts that end a request (followed by a negative code) carry no line break:
// the front end's " Error N " line continues them. Texts about single entries
// end in " \r\n" like the statistics lines.
#ifndef BLOBLOADER_ENGINE_MESSAGES_H_
#define BLOBLOADER_ENGINE_MESSAGES_H_

#include <cstdint>
#include <string>

namespace blobloader {
namespace messages {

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

// Entries that got no row; the run goes on.
// "Skipped <path>: <reason> \r\n"
std::string SkippedFile(const std::string& path, const std::string& reason);
// "Skipped <path>: <size> bytes is more than one SQLite value can hold \r\n"
std::string SkippedTooLarge(const std::string& path, std::uint64_t size);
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
// Before the statistics when anything got no row:
// "<files> files got no row, <dirs> directories could not be listed \r\n"
std::string Summary(int filesSkipped, int dirsSkipped);

}  // namespace messages
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_MESSAGES_H_
