// The dialog's two browsers: a folder chooser for the source directory and a
// save-file dialog for the database file. Each returns true only when the user
// chose something, and only then writes its out-argument; cancelling leaves it
// as it was.
//
// Thread-safety: GUI thread only (each runs a modal Qt dialog).
#ifndef BLOBLOADER_UI_BROWSE_H_
#define BLOBLOADER_UI_BROWSE_H_

#include <string>

#include <QStringList>

namespace blobloader {

// Title of the folder chooser.
extern const char kBrowseFolderTitle[];  // "Browse..."

// Shows Qt's directory chooser (no owner window, title "Browse..."), open
// at start (the field's folder: the nearest folder of it that exists; the
// chooser's own choice when empty). On a choice, stores the directory with
// one trailing "/" (none added when it already ends in one) in result and
// returns true; false on cancel.
bool BrowseForFolder(std::string& result, const std::string& start = std::string());

// Shows the save-file dialog for the database with the two file types
// "SQLite 3 Databases (*.sqlite3)" (selected first) and "Sqlite database
// file (*.db)", open at start (the field's file: its folder, or the nearest
// one that exists, with its name filled in). Returns what BrowseForSaveFile
// returns.
bool BrowseForDatabaseFile(std::string& result, const std::string& start = std::string());

// Shows a save-file dialog (a file that does not exist may be named; no
// overwrite question) with the file types of filter, an "a|b|c|d||" list of
// description/pattern pairs, the first type selected and no all-files type;
// modal to the active modal window, if any, open at start as
// BrowseForDatabaseFile says. On a choice, stores the full path and returns
// true; false on cancel.
bool BrowseForSaveFile(std::string& result, std::string filter,
                       const std::string& start = std::string());

// The folder a chooser opens at for path: path itself when it is a folder,
// else the nearest folder above it that exists; "" for an empty path or
// when none exists.
std::string ExistingFolderOf(const std::string& path);

// Adds one "/" to path unless it already ends in one. An empty path stays empty.
std::string WithTrailingSeparator(std::string path);

// Qt name filters for a "description|patterns|...||" list: each pair becomes
// "description" (which already names its patterns), in order; an empty
// description ends the list. Returns an empty list for an empty filter.
QStringList NameFiltersFromPipeList(const std::string& filter);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_BROWSE_H_
