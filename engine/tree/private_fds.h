// PrivateFds: gives one reader thread of a FileFeed a file descriptor table
// of its own, so that its opens and closes do not contend with the other
// threads'. All threads of a process share one table, and every open and
// close takes that table's spin lock: with a dozen threads opening small
// files, most of their time went into waiting for it. A thread that has
// unshared its table (unshare CLONE_FILES) opens and closes in a table
// nobody else uses; the directories of the walk, opened by the walker in
// the shared table, are copied into it once per directory (pidfd_getfd on
// the process, which names the same open directory, not a new open of its
// path: what an entry's name means does not change).
//
// Where the system refuses any of these calls (an older kernel, a seccomp
// filter), and in a build with ThreadSanitizer (which keys descriptors by
// number across the process and would see races between tables), the
// thread keeps the shared table and DirFd hands out the walker's
// descriptors as they are.
//
// Thread-safety: an object belongs to the thread that made it, and must be
// destroyed on it; the table it unshared stays that thread's until it ends.
#ifndef BLOBLOADER_ENGINE_PRIVATE_FDS_H_
#define BLOBLOADER_ENGINE_PRIVATE_FDS_H_

#include <cstdint>

#include "engine/base/posix_io.h"
#include "engine/tree/dir_ref.h"

namespace blobloader {

class PrivateFds {
 public:
  // With wanted, unshares the calling thread's descriptor table once the
  // calls it needs later were seen to work; otherwise (or when they fail)
  // leaves the thread in the shared table. Never throws.
  explicit PrivateFds(bool wanted);
  // Closes this thread's copies. Never throws.
  ~PrivateFds();
  PrivateFds(const PrivateFds&) = delete;
  PrivateFds& operator=(const PrivateFds&) = delete;

  // True when the thread has a table of its own.
  bool Active() const { return m_unshared; }

  // The descriptor through which this thread opens entries of dir: dir's
  // own without a table of its own (or for AT_FDCWD), else this thread's
  // copy of it, made on the first call for dir and kept until a call for
  // another directory. The copy holds no DirPtr: the last release of a
  // DirRef closes its descriptor by number, which in this thread's table
  // would close the wrong one. Returns -1 with errno set when no copy could
  // be made (EMFILE, ENOMEM, or the shared table is gone with the process's
  // first thread). REQUIRES: dir not null, held by the caller meanwhile.
  int DirFd(const DirPtr& dir);

 private:
  bool m_unshared = false;  // the thread has a table of its own
  UniqueFd m_pidfd;         // the process, in that table
  std::uint64_t m_dirId = 0;  // DirRef::id of the directory m_copy is of
  UniqueFd m_copy;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_PRIVATE_FDS_H_
