// A SQLite VFS that takes the writes of a main database file off the thread
// that runs the statements. It sits on another VFS (the default one) and
// forwards everything to it, except that a main database file gets a queue
// and writer thread of its own (engine/sqlite/file_queue.h):
//
// - xWrite hands the bytes to the queue and returns; xRead is answered by
//   the queue (from its copies, or from the file once it has waited for
//   them);
// - every other operation waits until the queue is written first. The
//   commit's SQLITE_FCNTL_SYNC (sent in place of xSync under
//   synchronous=OFF), xSync, xUnlock and xClose complete the file: the
//   commit returns only once its pages are in the file, and returns a
//   write's failure. xTruncate lets the queue forget what it removes.
// - Over SQLite's unix VFS the queue writes with pwrite on a descriptor of
//   its own (the file opened again for writing when SQLite opens it); over
//   any other VFS, or where that open fails (a read-only file, the name no
//   longer leads to the file), it writes through the VFS below.
//
// The file holds the same bytes as through the VFS below, and once a commit
// has returned, the same blocks. A failed write is reported once, by the
// next call that can return an error (not by file controls other than the
// commit's: SQLite ignores the result of some), with the file put back as
// the last commit left it (see the queue). Blocks allocated ahead of the
// writes (ext4 only) are given back at the unlock from a write lock and at
// the close.
//
// Memory: the queue's, per open database file. Memory-mapped I/O and WAL are
// not offered for main database files (their methods are version 1); other
// files are forwarded unchanged.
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
