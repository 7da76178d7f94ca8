// EntryTable: how an import or an update with the metadata table keeps
// BlobloaderEntries (entries_table.h) in step with the tree: each entry the
// walk meets and keeps (a directory, a file that has its row, a link) gets a
// row with its facts read with lstat at that moment (for a file read
// through no link, those of the fstat it was read under). An import adds
// rows, held back and written together at each commit (Flush): written
// between two files, a row of another table would sit between their BLOBs'
// pages, which costs the streamed copy of large files its fast path;
// an update compares each entry with its row, rewrites only the rows whose
// facts changed, adds the new ones and at the end deletes the rows of
// entries it did not meet.
//
// Thread-safety: the run's thread only.
#ifndef BLOBLOADER_ENGINE_IMPORT_ENTRY_TABLE_H_
#define BLOBLOADER_ENGINE_IMPORT_ENTRY_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/base/entry_facts.h"
#include "engine/sqlite/entries_table.h"
#include "engine/tree/file_reader.h"

namespace blobloader {

class EntryTable {
 public:
  // REQUIRES: db open read-write, outliving the object.
  explicit EntryTable(sqlite::Connection& db);
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  // Creates the table (and, for an update, its index) unless it exists.
  // Throws sqlite::Error.
  void Create();
  // Import: adds the row of the entry at walkPath. An entry whose facts
  // cannot be read (it vanished, or its path is too long for lstat) gets no
  // row. Throws sqlite::Error.
  void Add(const std::string& walkPath);
  // Import: adds the row of a regular file that got its row in Resources.
  // Its facts come from the fstat the file was read under when the item has
  // one and was no link (no second status query); else as Add. Throws
  // sqlite::Error.
  void AddFile(const FeedItem& item);
  // Import: writes the rows held back. Call before each commit. Throws
  // sqlite::Error.
  void Flush();
  // Update: as Add, but an entry whose row holds the same facts is left as
  // it is, and one whose facts changed has its row rewritten. Remembers the
  // rows met. Throws sqlite::Error.
  void Sync(const std::string& walkPath);
  // Update: deletes the rows that no Sync met. Throws sqlite::Error.
  void RemoveUnmet();
  // After the last row (and Flush): the index on the names. Throws sqlite::Error.
  void Finish();

 private:
  // Reads the facts of walkPath and its stored name. False when unreadable.
  bool Read(const std::string& walkPath);
  // Import: holds m_name and m_entry back for the next Flush.
  void Hold();

  sqlite::Connection& m_db;
  EntriesWriter m_writer;
  EntryFactsReader m_facts;
  EntryFacts m_entry;
  EntryFacts m_stored;
  std::string m_name;
  std::unordered_set<std::int64_t> m_met;  // Sync: the rows met
  // Import: rows not yet written, and how many of them are in use (the
  // vector keeps its strings' buffers from one batch to the next).
  std::vector<std::pair<std::string, EntryFacts> > m_pending;
  std::size_t m_used = 0;
  std::unique_ptr<EntriesReader> m_reader;  // Sync
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_IMPORT_ENTRY_TABLE_H_
