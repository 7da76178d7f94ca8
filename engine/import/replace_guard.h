// What an import does before it deletes the file at its database path: the
// path's symbolic links are followed to the file they lead to (that file is
// rebuilt, the links stay), and that file is judged and locked. It is
// replaced only when it is empty or an SQLite database that holds nothing
// but what Blobloader makes (or, when asked to, any SQLite database), and
// only while no other connection uses it: SQLite's exclusive lock is taken
// on it and held until the new file holds its own lock.
//
// Thread-safety: one run's thread; a guard is used by one thread.
#ifndef BLOBLOADER_ENGINE_IMPORT_REPLACE_GUARD_H_
#define BLOBLOADER_ENGINE_IMPORT_REPLACE_GUARD_H_

#include <string>

#include "engine/sqlite/sqlite_db.h"

namespace blobloader {

// The file that path leads to: path itself unless its last element is a
// symbolic link, else the link's target (relative targets taken from the
// link's directory), followed again while that is a link (at most 40 times;
// then the path reached is returned and the later checks fail on it). A
// dangling link leads to the path its target names. Never throws.
std::string FollowLinks(const std::string& path);

// After a run of ours failed on the file at path (a full disk, an I/O
// error) and closed its connection: SQLite leaves the journal of a
// transaction whose writes failed for the next opener, and a read-only
// reader cannot roll it back. When a journal lies beside the file, opens
// the file read-write and reads its schema, which rolls the transaction
// back (freeing what it had taken) and removes the journal. Never throws;
// a rollback that fails leaves the journal to the next opener.
void RollBackLeftJournal(const std::string& path) noexcept;

class ReplaceGuard {
 public:
  ReplaceGuard() = default;
  ReplaceGuard(const ReplaceGuard&) = delete;
  ReplaceGuard& operator=(const ReplaceGuard&) = delete;

  // Judges the file at path (already resolved by FollowLinks; shownPath is
  // the path as the user gave it, for the texts) and, when there is one,
  // takes SQLite's exclusive lock on it. Returns when nothing is there or the
  // file may be deleted now. Throws RunFailure: kDatabaseRefused when it is
  // not an SQLite database (a file without SQLite's header, a directory, a
  // device...; a file with the header that SQLite cannot read counts as one
  // only with replaceAny), kForeignDatabase when it holds objects that
  // Blobloader does not make (unless replaceAny), kDatabaseBusy when another
  // connection holds a lock on it, kDatabaseFailed when its status or its
  // first bytes cannot be read. REQUIRES: called once.
  void Acquire(const std::string& path, const std::string& shownPath, bool replaceAny);

  // Lets the lock go (the file is deleted by then). Never throws.
  void Release() noexcept;

 private:
  sqlite::Connection m_db;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_IMPORT_REPLACE_GUARD_H_
