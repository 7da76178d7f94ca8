// The rules an import applies to its two paths before it touches anything:
// whether the database would lie inside the source tree, and whether what is
// at the database path may be deleted to make room for the new database (or,
// for an update, opened to be changed in place).
//
// Thread-safety: plain functions without shared state; any thread. They read
// the file system (status, links, the first bytes of a file) and change
// nothing.
#ifndef BLOBLOADER_ENGINE_PATH_RULES_H_
#define BLOBLOADER_ENGINE_PATH_RULES_H_

#include <string>

namespace blobloader {

// The directory that holds the database file sqlitePath: its parent path,
// or "." (the current directory) for a bare file name such as "out.db".
// An empty sqlitePath has no directory: returns "".
std::string DatabaseDirectory(const std::string& sqlitePath);

// True when the database file's directory (DatabaseDirectory) is the source or below it,
// compared element by element as written (a trailing separator's "." left
// out; a source of just "." is left to the next step), and again with both
// paths resolved (links, "." and ".." followed to the real directories; a
// path that cannot be resolved is not inside). Paths are native bytes.
bool IsInsideImportTree(const std::string& importPath, const std::string& sqlitePath);

// Decides whether whatever is at path may be deleted to make room for the
// new database: nothing there (a dangling link counts as nothing), an empty
// regular file, or a regular file that starts with the SQLite header.
// Returns the text that explains a refusal (messages::NotADatabase, or
// messages::CannotDelete when the status or the first bytes cannot be
// read), or an empty text when the path may be replaced.
std::string RefusalToReplace(const std::string& path);

// Decides whether the file at path may be opened to be updated in place: a
// regular file that starts with the SQLite header, or an empty one (which
// SQLite reads as a database without tables). Returns the text that explains
// a refusal (messages::DatabaseNotFound, messages::NotADatabase, or
// messages::DatabaseError when the status or the first bytes cannot be
// read), or an empty text.
std::string RefusalToUpdate(const std::string& path);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_PATH_RULES_H_
