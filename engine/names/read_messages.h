// The texts that the read-side operations (list, extract, verify) hand to
// their caller, in one place. Each is one line without a line end; the front
// end ends it as its output wants. Names and paths in them are written
// through LogName (control characters and bytes that are not UTF-8 escaped),
// so that one text stays one line.
#ifndef BLOBLOADER_ENGINE_READ_MESSAGES_H_
#define BLOBLOADER_ENGINE_READ_MESSAGES_H_

#include <cstdint>
#include <string>

namespace blobloader {
namespace readmsg {

// A selected row that gives no file: "Skipped NAME: REASON".
std::string Skipped(const std::string& name, const std::string& reason);
// A row without a name: "Skipped row ROWID: ResourceName is NULL".
std::string SkippedNamelessRow(std::int64_t rowid);
// Reasons for Skipped.
extern const char kNullData[];    // "ResourceData is NULL"
extern const char kNumberData[];  // "ResourceData is a number, not a BLOB"
// "the same path as row ROWID, which came first"
std::string DuplicatePath(std::int64_t earlierRowid);
// A path that an earlier row needs as a directory: "NAME is also a
// directory of EARLIER" (both shown names).
std::string AlsoDirectoryOf(const std::string& name, const std::string& earlierName);
// A path whose directory is the file of an earlier row: "the earlier row
// EARLIER is a file where its directory would be".
std::string FileWhereDirectory(const std::string& earlierName);
// A row whose file would be the database being read or one of its files.
extern const char kDatabaseItself[];  // "it is the database being read (or its journal)"
// Once per extraction whose names lead with ".." components:
extern const char kLeadingParentsRemoved[];  // "Leading '..' components are removed from the names"

// A pattern that selected no row: "Not found in the database: PATTERN".
std::string NotFound(const std::string& pattern);

// The end of an extraction: "N files written (B bytes), M rows skipped".
std::string ExtractSummary(std::int64_t files, std::uint64_t bytes, std::int64_t skipped);

// Differences that verify finds.
std::string Missing(const std::string& path);        // "missing PATH": a file without a row
std::string Extra(const std::string& name);          // "extra NAME": a row without a file
std::string ExtraNamelessRow(std::int64_t rowid);    // "extra row ROWID: ResourceName is NULL"
std::string ExtraEmptyNameRow(std::int64_t rowid);   // "extra row ROWID: ResourceName is empty"
std::string Differs(const std::string& path);        // "differs PATH": size or contents
std::string BadSizeText(const std::string& name);    // "bad size text NAME"
std::string Duplicate(const std::string& name);      // "duplicate NAME": a second row of that name

// What verify --metadata finds.
// "metadata differs PATH: WHAT": mode, mtime, kind or link target changed.
std::string MetadataDiffers(const std::string& path, const std::string& what);
std::string MetadataMissing(const std::string& path);  // "metadata missing PATH"
std::string ExtraEntry(const std::string& name);       // "extra entry NAME": no such entry
// A row of the metadata table that does not decode, with the shown name of
// its directory: "Skipped row ROWID of BlobloaderEntries (folder DIR): WHY".
std::string MalformedEntries(std::int64_t rowid, const std::string& directory,
                             const std::string& why);

// The import's text about one entry (" \r\n" at its end) as one line.
std::string FromImportText(const std::string& text);

}  // namespace readmsg
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_READ_MESSAGES_H_
