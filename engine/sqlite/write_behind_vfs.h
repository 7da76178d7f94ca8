// A SQLite VFS that takes the writes of a main database file off the thread
// that runs the statements. It sits on another VFS (the default one) and
// forwards everything to it, except that for a main database file:
//
// - xWrite copies the bytes into a bounded queue and returns; a writer thread
//   of that file writes them in order, joining writes that follow each other
//   in the file (and in the queue) into one write of up to maxWrite bytes.
//   Over SQLite's unix VFS, which writes at most 128 KiB - 1 bytes in one
//   call, it writes them with pwrite on a descriptor of its own (the file
//   opened again for writing when SQLite opens it); over any other VFS, or
//   where that open fails (a read-only file, the name no longer leads to the
//   file), it writes through the VFS below;
// - a write beyond every byte written so far that is zeros but for a few
//   leading bytes (the pages SQLite reserves for a zeroblob are zeros but for
//   a 4-byte link) is not queued but remembered (those few bytes); it is
//   written, in full, only if no other write has covered it by the commit,
//   so a zeroblob filled before the commit is written once, with its data,
//   and reading it back meanwhile costs no system call;
// - xRead is answered from the queue or from those remembered pages where
//   they hold the bytes asked for; otherwise it waits for the queue (and
//   writes the remembered pages it overlaps) and reads the file;
// - every other operation waits until the queue is written first. The
//   commit's SQLITE_FCNTL_SYNC (sent in place of xSync under
//   synchronous=OFF), xSync, xUnlock and xClose also write the remembered
//   pages: the commit returns only once its pages are in the file, and
//   returns a write's failure. A truncation forgets the remembered pages it
//   removes instead of writing them first.
//
// The file holds the same bytes as through the VFS below, and once a commit
// has returned, the same blocks. A failed write is reported (SQLITE_FULL,
// SQLITE_IOERR_WRITE...) once, by the next call that can return an error
// (not by file controls other than the commit's: SQLite ignores the result
// of some). The writes queued before that call are still made, in order,
// but their own failures are not reported: they belong to the statement or
// commit that failed. Before the failure is reported the file is put back
// as the last commit left it: the committed bytes that the transaction
// overwrote (pages spilled from SQLite's cache before its commit) are kept
// until the commit, and are written back, the file cut to its committed
// size. SQLite cannot do that itself once a spill failed if its journal is in
// memory. A transaction that overwrites more than 16 MiB of the committed
// file, or truncates it, is not kept.
//
// Blocks may be allocated ahead of the writes (ext4 only); they are given
// back at the unlock from a write lock and at the close.
//
// The descriptor of our own is closed after the file below, and only once
// the process holds no lock on the file (closing a descriptor drops the
// process's POSIX locks on the file, also those of other connections):
// until then it stays open, and is closed by a later close.
//
// Memory: at most queueBytes of copies per open database file, plus the
// remembered pages (a map entry each, until they are written over), plus the
// committed bytes kept for the running transaction (at most 16 MiB).
// Memory-mapped I/O and WAL are not offered for main database files (their
// methods are version 1); other files are forwarded unchanged.
//
// Thread-safety: registration is thread-safe. Each open file is used by one
// thread at a time, as SQLite does; its writer thread is internal and is
// joined by xClose.
#ifndef BLOBLOADER_ENGINE_WRITE_BEHIND_VFS_H_
#define BLOBLOADER_ENGINE_WRITE_BEHIND_VFS_H_

#include <cstddef>

struct sqlite3_vfs;

namespace blobloader {
namespace sqlite {

struct WriteBehindOptions {
  // Bytes of queued copies per file before xWrite waits for the writer.
  std::size_t queueBytes = 8u << 20;
  // Largest single write the writer makes of joined queued writes. Through
  // the VFS below (no descriptor of our own) at most 128 KiB - 1, which is
  // all that SQLite's unix VFS writes in one call.
  std::size_t maxWrite = 2u << 20;
};

// The name of the write-behind VFS over SQLite's default VFS, registered on
// the first call (not as the default). Returns nullptr when it cannot be
// registered; a connection opened with nullptr uses the default VFS.
const char* WriteBehindVfsName();

// Registers a write-behind VFS named name over base (which must stay
// registered) with the given options, not as the default. The VFS stays
// registered for the life of the process. Returns SQLite's result code.
// REQUIRES: name is not registered yet.
int RegisterWriteBehindVfs(const char* name, sqlite3_vfs* base,
                           const WriteBehindOptions& options);

}  // namespace sqlite
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_WRITE_BEHIND_VFS_H_
