// The queue and writer thread behind one main database file of the
// write-behind VFS (engine/sqlite/write_behind_vfs.h), which owns one per
// such file and calls it from its io methods:
//
// - Write copies the bytes into a bounded ring and returns; the writer thread
//   writes them in order, joining writes that follow each other in the file
//   (and in the queue) into one write of up to maxWrite bytes. With a
//   descriptor of its own (the file opened again for writing) it writes them
//   with pwrite; without one, through the VFS below in pieces of at most
//   128 KiB - 1 bytes, all that SQLite's unix VFS writes in one call;
// - a write beyond every byte written so far that is zeros but for a few
//   leading bytes (the pages SQLite reserves for a zeroblob are zeros but for
//   a 4-byte link) is not queued but remembered (those few bytes); it is
//   written, in full, only if no other write has covered it by the commit,
//   so a zeroblob filled before the commit is written once, with its data,
//   and reading it back meanwhile costs no system call;
// - Read is answered from the queue or from those remembered pages where
//   they hold the bytes asked for; with a descriptor of its own, bytes that
//   no queued write and no remembered page overlaps are read from the file
//   at once, beside the writer; otherwise it waits for the queue (and
//   writes the remembered pages it overlaps) and reads the file;
// - Complete (the commit, a sync, an unlock, the close) also writes the
//   remembered pages, so that the commit returns only once its pages are in
//   the file, and returns a write's failure. PrepareTruncate forgets the
//   remembered pages a truncation removes instead of writing them first.
//
// The file holds the same bytes as through the VFS below, and once a commit
// has returned, the same blocks. A failed write is reported (SQLITE_FULL,
// SQLITE_IOERR_WRITE...) once, by the next call that can return an error.
// The writes queued before that call are still made, in order, but their own
// failures are not reported: they belong to the statement or commit that
// failed. Before the failure is reported (Answer) the file is put back as the
// last commit left it: the committed bytes that the transaction overwrote
// (pages spilled from SQLite's cache before its commit) are kept until the
// commit, and are written back, the file cut to its committed size. SQLite
// cannot do that itself once a spill failed if its journal is in memory. A
// transaction that overwrites more than 16 MiB of the committed file, or
// truncates it, is not kept.
//
// Blocks may be allocated ahead of the writes (ext4 only); they are given
// back by ReleaseAllocation (the VFS calls it at the unlock from a write lock
// and at the close).
//
// The descriptor of our own is closed after the file below, and only once
// the process holds no lock on the file (closing a descriptor drops the
// process's POSIX locks on the file, also those of other connections):
// until then it stays open, and is closed by a later close.
//
// Memory: at most queueBytes of copies, plus the remembered pages (a map
// entry each, until they are written over), plus the committed bytes kept
// for the running transaction (at most 16 MiB).
//
// Thread-safety: the public methods are called by one thread at a time, the
// thread that uses the connection (the "user"); the writer thread is
// internal, started by Start and joined by Stop or the destructor.
#ifndef BLOBLOADER_ENGINE_SQLITE_FILE_QUEUE_H_
#define BLOBLOADER_ENGINE_SQLITE_FILE_QUEUE_H_

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/posix_io.h"
#include "engine/sqlite/write_behind_vfs.h"

namespace blobloader {
namespace sqlite {

// The queue and writer thread of one main database file. The methods are
// called by the thread that uses the connection (the "user"); the writer
// thread runs WriterMain only. The file below is used by the writer while
// the queue holds entries, and by the user only after Drain.
//
// A failed write of a transaction puts the file back as the last commit
// left it: the committed bytes a transaction overwrites are kept until its
// commit (SaveCommitted) and written back, the file cut to its committed
// size, before the failure is reported to SQLite (Answer). SQLite itself
// cannot do that with its journal in memory once a page it spilled in the
// middle of a transaction failed: the pages spilled before stay, and with
// them rows of a transaction that failed.
//
// Zero tails are not queued: they are remembered, and written (in full, so
// that the file gets the same blocks as through the VFS below) only when the
// queue is drained, if no write has covered them by then. So the pages SQLite
// reserves for a zeroblob and then fills are written once, with their data.
class FileQueue {
 public:
  FileQueue(sqlite3_file* real, UniqueFd ownFd, const WriteBehindOptions& options,
            sqlite3_int64 size);
  // Stops the writer; our own descriptor is closed once the process holds no
  // lock on the file (see CloseWhenUnlocked).
  ~FileQueue();
  FileQueue(const FileQueue&) = delete;
  FileQueue& operator=(const FileQueue&) = delete;

  // Starts the writer. Throws std::system_error when no thread can be started.
  void Start();

  // Completes the file, then stops and joins the writer. Returns a failure
  // not reported yet. Never throws.
  int Stop() noexcept;

  // Queues (or remembers as a zero tail) amount bytes at offset. Returns
  // SQLITE_OK, the failure of an earlier write, or SQLITE_NOMEM.
  int Write(const unsigned char* data, std::size_t amount, sqlite3_int64 offset);

  // Answers a read from the queue or from a zero tail when they hold exactly
  // the bytes asked for; else drains and reads the file. Returns SQLite's
  // result code.
  int Read(unsigned char* out, std::size_t amount, sqlite3_int64 offset);

  // Waits until every queued write is made. Returns, once, the failure of a
  // write (see the header).
  int Drain();

  // Waits until every queued write is made, leaving a failure to be reported
  // by a later call: for calls whose result SQLite may not look at.
  void Settle();

  // Drains, then writes the zero tails not written yet, so that the file
  // holds everything written to it. Returns SQLite's result code. (The zero
  // tails are written here only, and where a read or a truncation needs
  // them: a rollback's operations before its truncation must not fail on
  // pages the truncation removes.)
  int Complete();

  // Prepares a truncation to size: forgets the zero tails that it removes
  // whole, drains, and writes one that it cuts. Returns SQLite's result code.
  int PrepareTruncate(sqlite3_int64 size);

  // The file's size as SQLite wrote it: the file below's, or the end of the
  // last zero tail not written yet. Returns SQLite's result code.
  int Size(sqlite3_int64* size);

  // Records that the file (drained) was truncated or grown to size.
  void Resized(sqlite3_int64 size);

  // Forgets the zero tails and takes size as the end of what was written,
  // and as committed: another connection may have written the file
  // meanwhile, or a failed transaction was put back. REQUIRES: completed.
  void Reload(sqlite3_int64 size);

  // Records a completed commit: the file as it is now is what a failed
  // write of the next transaction puts back.
  void Committed();

  // Returns rc, SQLite's answer to one of its calls, once the file is put
  // back as the last commit left it if a failed write was reported since.
  int Answer(int rc);

 private:
  // A write beyond the file's end is remembered as a zero tail when it is zeros
  // but for at most this many leading bytes...
  static constexpr std::size_t kMaxZeroTailHead = 16;

  // One queued write; its bytes lie in the ring at [pos, pos + amount).
  struct Entry {
    std::uint64_t number = 0;  // 1, 2, ... in the order queued
    sqlite3_int64 offset = 0;
    std::size_t amount = 0;
    std::size_t pos = 0;
    std::size_t span = 0;  // ring bytes it frees: amount, plus a skipped ring end
  };

  // A write of amount bytes, all zeros after the first headSize.
  struct ZeroTail {
    std::size_t amount = 0;
    std::size_t headSize = 0;
    unsigned char head[kMaxZeroTailHead] = {};
    bool written = false;  // it is in the file
  };

  // Takes a failure recorded by the writer. Returns SQLITE_OK if none.
  int TakeError();
  int TakeErrorLocked();

  // Waits until the queue is empty and the writer idle. REQUIRES: lock holds
  // m_mutex.
  void WaitForWriterLocked(std::unique_lock<std::mutex>& lock);

  // Sets the writer to work on the queued entries. REQUIRES: m_mutex held.
  void RunWriterLocked();

  // Removes the oldest entry and gives its ring bytes back. REQUIRES:
  // m_mutex held, an entry queued.
  void PopLocked();

  int RememberZeroTail(const unsigned char* data, std::size_t head, std::size_t amount,
                       sqlite3_int64 offset);

  // Writes the zero tails not written yet that overlap [from, to), each in
  // full, in pieces of at most kLargestJoinedWrite bytes. Returns SQLite's
  // result code; a tail not written stays for the next time. REQUIRES:
  // drained.
  int WriteZeroTails(sqlite3_int64 from, sqlite3_int64 to);

  // True when the read is settled without the file: answered from the
  // newest queued write that overlaps it (when that covers exactly the same
  // bytes) or from a zero tail, or failed with an earlier write's failure;
  // *rc says which.
  bool FromMemory(unsigned char* out, std::size_t amount, sqlite3_int64 offset, int* rc);

  // True when a queued write (or the one being made) overlaps the range.
  bool QueuedOver(sqlite3_int64 offset, std::size_t amount);
  // True when a zero tail not yet written overlaps the range.
  bool ZeroTailOver(sqlite3_int64 offset, std::size_t amount) const;
  // Drains, then writes through to the file below (a write too large for the
  // queue).
  int WriteNow(const unsigned char* data, std::size_t amount, sqlite3_int64 offset);

  // Writes amount bytes at offset to the file: with the descriptor of our
  // own, in one pwrite (repeated for what a short write left), else through
  // the VFS below in pieces it takes whole. Returns SQLite's result code as
  // the unix VFS gives it: SQLITE_FULL for a full disk (or a write that
  // stops short without an error), else SQLITE_IOERR_WRITE.
  int WriteFile(const unsigned char* data, std::size_t amount, sqlite3_int64 offset);

  // Allocates blocks ahead of a write that goes beyond those allocated so
  // far: a range from there of at least the write, and of the file's size
  // (1 to 32 MiB), beyond the file's end (FALLOC_FL_KEEP_SIZE: the size
  // stays what the writes make it). Into allocated blocks ext4 copies without
  // reserving each block for a delayed allocation first (a gigabyte in 0.18
  // instead of 0.29 s), and ranges this large keep the file's blocks in
  // order on the disk. The bytes are the writes' either way; after a failure
  // (no support, a full disk) the writes go on without it and report what
  // they meet.
  void Allocate(sqlite3_int64 offset, std::size_t amount);

 public:
  // Gives back the blocks allocated beyond the file's end (a truncation to
  // its size does that on ext4). REQUIRES: drained (a failed drain leaves the
  // queue empty too), and the connection still holds the lock it wrote under
  // (nobody else may have grown the file).
  void ReleaseAllocation();

 private:
  // Keeps the committed bytes that a write at offset is about to overwrite
  // (the first time in this transaction). Read from the file, where the
  // commit left every byte: beside the writer's writes to other pages through
  // a descriptor of our own, or once the queue is drained through the file
  // below. A transaction that overwrites more than kMostKeptBytes of the
  // committed file is not kept (nor put back). Returns SQLite's result code.
  int SaveCommitted(sqlite3_int64 offset, std::size_t amount);

  void StopGuarding();

  void ForgetKept();

  // Writes the kept committed bytes back and cuts the file to its committed
  // size, after the writes queued so far are made (their failures are not
  // reported again). Nothing is put back when the transaction was not kept.
  void RestoreCommitted();

  std::map<sqlite3_int64, ZeroTail>::iterator EraseZeroTail(
      std::map<sqlite3_int64, ZeroTail>::iterator it);

  void ForgetZeroTails(sqlite3_int64 offset, std::size_t amount);

  // Reserves size bytes of the ring for *entry (pos, span). Returns false
  // when they are not free now. REQUIRES: m_mutex held.
  bool Allocate(std::size_t size, Entry* entry);

  void WriterMain();

  sqlite3_file* const m_real;
  // The file opened for writing by this VFS, or none: written by the writer
  // thread (and by the user once drained); closed only after the file below,
  // since closing any descriptor of a file drops the process's POSIX locks.
  UniqueFd m_ownFd;
  const std::size_t m_capacity;
  const std::size_t m_maxWrite;
  // Starts on a cache line (and is not zeroed first), so that the pages
  // queued in it, whose sizes are multiples of a line, fill whole lines.
  std::vector<unsigned char, DefaultInitAllocator<unsigned char> > m_ring;

  std::mutex m_mutex;
  std::condition_variable m_workCv;   // the writer waits for entries
  std::condition_variable m_spaceCv;  // the user waits for ring space or a drain
  // Guarded by m_mutex:
  std::deque<Entry> m_pending;
  std::size_t m_begin = 0;  // ring position of the oldest entry's span
  std::size_t m_used = 0;   // ring bytes held by entries
  int m_error = SQLITE_OK;  // the first failure not reported yet
  std::uint64_t m_queued = 0;        // entries queued so far
  std::uint64_t m_reportedUpTo = 0;  // m_queued when a failure was last reported
  bool m_idle = false;      // the writer waits with nothing to do
  bool m_running = false;   // the writer has been set to work (until the queue is empty)
  bool m_stop = false;
  std::size_t m_queuedSinceIdle = 0;  // bytes queued since the writer was last idle
  // Used where the file is written (the writer, or the user once drained):
  sqlite3_int64 m_allocatedEnd;  // blocks up to here are allocated, as far as known
  bool m_allocateAhead;            // on ext4 until fallocate fails once
  bool m_allocatedAhead = false;   // blocks may lie beyond the file's end
  // The user's own:
  sqlite3_int64 m_logicalEnd;  // the end of everything written, queued or remembered
  // The file's size at the last commit, and the bytes below it that the
  // transaction since has overwritten, as they were (by offset).
  sqlite3_int64 m_committedEnd;
  std::map<sqlite3_int64, std::string> m_committed;
  std::size_t m_committedBytes = 0;
  bool m_guarding = true;          // the transaction can be put back
  bool m_failureReported = false;  // a write's failure was reported since
  std::map<sqlite3_int64, ZeroTail> m_zeroTails;  // by offset
  std::size_t m_longestTail = 0;  // the largest amount of a zero tail so far
  std::size_t m_unwrittenTails = 0;  // zero tails not in the file yet
  std::unique_ptr<unsigned char[]> m_zeros;  // a zero tail's piece being written

  std::thread m_thread;
};

}  // namespace sqlite
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SQLITE_FILE_QUEUE_H_
