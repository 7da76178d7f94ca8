// EntryTable: how an import or an update with the metadata table keeps
// BlobloaderEntries (entries_table.h) in step with the tree. Each entry the
// walk meets and keeps (a directory, a file that has its row, a link) is
// described by its facts: a file read through no link by the status it was
// read or listed under, anything else by lstat at that moment.
//
// An import holds the entries per Directory (a row's directory) and writes
// one row per Directory met at each commit (Flush), in the order the batch
// first met them: written between two files, a row of another table would
// sit between their BLOBs' pages, which costs the streamed copy of large
// files its fast path, and one row per Directory costs a fraction of one
// per entry.
//
// An update compares per Directory. The walk is depth first and enters a
// directory right after its own entry, so a Directory's entries are not
// contiguous in the feed, but they are complete once the walk has left it:
// the Directories on the walk's current path are held open, and one is
// compared when the walk leaves it. A Directory whose entries equal its
// stored rows writes nothing; a changed one has its rows replaced; at the
// end the rows of Directories not met are deleted. Memory: the entries of
// the Directories on the current path, and the names of those met.
//
// Thread-safety: the run's thread only.
#ifndef BLOBLOADER_ENGINE_IMPORT_ENTRY_TABLE_H_
#define BLOBLOADER_ENGINE_IMPORT_ENTRY_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/entry_blob.h"
#include "engine/base/entry_facts.h"
#include "engine/sqlite/entries_table.h"
#include "engine/tree/file_reader.h"

namespace blobloader {

class EntryTable {
 public:
  // REQUIRES: db open read-write, outliving the object.
  explicit EntryTable(sqlite::Connection& db);
  ~EntryTable();
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  // Creates the table unless it exists. Throws sqlite::Error.
  void Create();

  // Import: holds the directory or link of item: a directory with the
  // status the walk read (hasOwner), anything else read with lstat. An entry
  // whose facts cannot be read (it vanished, or its path is too long for
  // lstat) gets none. Throws sqlite::Error (a Flush when enough is held).
  void Add(const FeedItem& item);
  // Import: holds a regular file that got its row in Resources, with the
  // facts of the status it was read under when the item has them and was
  // no link; else as Add. Throws sqlite::Error.
  void AddFile(const FeedItem& item);
  // Import: writes the rows of the entries held. Call before each commit.
  // Throws sqlite::Error.
  void Flush();
  // Import, after the last entry: Flush, then the index. Throws sqlite::Error.
  void Finish();

  // Update: as Add and AddFile, but the entries go to their Directory's
  // comparison (see above). Throws sqlite::Error.
  void Sync(const FeedItem& item);
  void SyncFile(const FeedItem& item);
  // Update, after the walk: compares the Directories still open, deletes
  // the rows of Directories not met unless keep(directory) says so (below
  // a directory that could not be listed), and makes the index if it is
  // missing. Throws sqlite::Error.
  void FinishUpdate(const std::function<bool(const std::string&)>& keep);

 private:
  // A Directory's entries being gathered.
  struct Group {
    std::string directory;
    EntryBlobWriter blob;
  };

  // Reads the facts of walkPath into m_entry and its stored name into
  // m_name. False when unreadable.
  bool Read(const std::string& walkPath);
  // m_entry (and m_name) from item's own status, as a file or a directory;
  // false when it has none (or came through a link): then Read must query it.
  bool FactsOf(const FeedItem& item, EntryFacts::Kind kind);
  // The facts of a directory or link into m_entry and m_name (Add, Sync):
  // a directory's from the walk's status, anything else by Read. False when
  // unreadable.
  bool TakeEntry(const FeedItem& item);
  // Likewise of a file that got its row (AddFile, SyncFile): its own status
  // where the item has it, else by Read.
  bool TakeFile(const FeedItem& item);
  // Fills m_entry's user and group names unless blob would not write them.
  void NameOwner(const EntryBlobWriter& blob);
  // Import: appends m_name's entry to its Directory's group.
  void Hold();
  // Update: appends m_name's entry to its Directory's open group, after
  // comparing the groups the walk has left.
  void Gather();
  // Update: compares group with the stored rows of its Directory and
  // writes what changed.
  void Close(Group& group);
  // A group from the spares (its buffers reused) or new.
  std::unique_ptr<Group> TakeGroup(const char* directory, std::size_t length);

  sqlite::Connection& m_db;
  EntriesWriter m_writer;
  EntryFactsReader m_facts;
  EntryFacts m_entry;
  std::string m_name;
  std::vector<std::unique_ptr<Group> > m_spare;

  // Import: the groups of this batch in the order first met, each found by
  // its Directory (the views point into the groups' own strings), the last
  // one used, and the entries held in all.
  std::vector<std::unique_ptr<Group> > m_batch;
  std::unordered_map<std::string_view, std::size_t> m_groupOf;
  Group* m_last = nullptr;
  std::size_t m_held = 0;

  // Update: the open groups, outermost first; the Directories compared.
  std::vector<std::unique_ptr<Group> > m_open;
  std::unordered_set<std::string> m_done;
  std::unique_ptr<EntriesReader> m_reader;
  std::vector<DecodedEntry> m_now;
  std::vector<DecodedEntry> m_storedRow;
  std::vector<DecodedEntry> m_stored;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_IMPORT_ENTRY_TABLE_H_
