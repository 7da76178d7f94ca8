/*
 * Puts together the one-line texts that report skipped rows, verification differences and
 * extraction totals. Names and paths pass through LogName, while row ids and counts are written as
 * plain decimals. DuplicatePath, AlsoDirectoryOf and FileWhereDirectory give just the reason half
 * of a line, which Skipped then puts behind the row's name. FromImportText works the other way
 * round: it takes a finished import line and trims its end.
 */
#include "engine/names/read_messages.h"

#include "engine/names/log_names.h"

namespace blobloader {
namespace readmsg {

const char kNullData[] = "ResourceData is NULL";
const char kNumberData[] = "ResourceData is a number, not a BLOB";

std::string Skipped(const std::string& name, const std::string& reason) {
  // The reason is appended as it is, so a reason that quotes a name has to escape it beforehand,
  // as AlsoDirectoryOf and FileWhereDirectory do.
  return "Skipped " + LogName(name) + ": " + reason;
}

std::string SkippedNamelessRow(std::int64_t rowid) {
  return "Skipped row " + std::to_string(rowid) + ": ResourceName is NULL";
}

std::string DuplicatePath(std::int64_t earlierRowid) {
  return "the same path as row " + std::to_string(earlierRowid) + ", which came first";
}

std::string AlsoDirectoryOf(const std::string& name, const std::string& earlierName) {
  return LogName(name) + " is also a directory of " + LogName(earlierName);
}

std::string FileWhereDirectory(const std::string& earlierName) {
  return "the earlier row " + LogName(earlierName) + " is a file where its directory would be";
}

const char kDatabaseItself[] = "it is the database being read (or its journal)";
const char kLeadingParentsRemoved[] = "Leading '..' components are removed from the names";

std::string NotFound(const std::string& pattern) {
  return "Not found in the database: " + LogName(pattern);
}

std::string ExtractSummary(std::int64_t files, std::uint64_t bytes, std::int64_t skipped) {
  return std::to_string(files) + " files written (" + std::to_string(bytes) + " bytes), " +
         std::to_string(skipped) + " rows skipped";
}

std::string Missing(const std::string& path) { return "missing " + LogName(path); }
std::string Extra(const std::string& name) { return "extra " + LogName(name); }
std::string ExtraNamelessRow(std::int64_t rowid) {
  return "extra row " + std::to_string(rowid) + ": ResourceName is NULL";
}
std::string ExtraEmptyNameRow(std::int64_t rowid) {
  // The row id identifies the row, which an empty name cannot do.
  return "extra row " + std::to_string(rowid) + ": ResourceName is empty";
}
std::string Differs(const std::string& path) { return "differs " + LogName(path); }

std::string MetadataDiffers(const std::string& path, const std::string& what) {
  // Unlike the reason in Skipped, what is escaped here, so callers can pass raw text in it.
  return "metadata differs " + LogName(path) + ": " + LogName(what);
}

std::string MetadataMissing(const std::string& path) {
  return "metadata missing " + LogName(path);
}

std::string ExtraEntry(const std::string& name) { return "extra entry " + LogName(name); }

std::string MalformedEntries(std::int64_t rowid, const std::string& directory,
                             const std::string& why) {
  return "Skipped row " + std::to_string(rowid) + " of BlobloaderEntries (folder " +
         LogName(directory) + "): " + why;
}
std::string BadSizeText(const std::string& name) { return "bad size text " + LogName(name); }
std::string Duplicate(const std::string& name) { return "duplicate " + LogName(name); }

std::string FromImportText(const std::string& text) {
  std::string line = text;
  // Trims from the end only: "Skipped a: b \r\n" becomes "Skipped a: b", and line breaks further
  // inside stay. The empty check comes first because back() on an empty string is undefined; a
  // text of nothing but these characters becomes empty.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

}  // namespace readmsg
}  // namespace blobloader
