// DirRef: an open directory of a walk, shared by the walk and by the
// entries listed from it that still have to be opened (DirPtr); the last
// holder closes it. DirWalker makes and lists them; DirListAhead holds the
// parent of each directory it lists ahead; file readers open entries
// relative to fd().
//
// Thread-safety: a DirPtr may be held, copied, used (fd) and released on any
// thread; EndListing is the walker's alone.
#ifndef BLOBLOADER_ENGINE_DIR_REF_H_
#define BLOBLOADER_ENGINE_DIR_REF_H_

#include <dirent.h>

#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

namespace blobloader {

class DirWalker;

// Held through DirPtr. Counts itself in the walker's open-directory count
// while open.
class DirRef {
 public:
  // Takes ownership of dir (may be null: then fd names the directory, e.g.
  // AT_FDCWD for a root that is a file) and, when ownsFd, of fd, a
  // descriptor of its own (not dir's). openCount outlives this object.
  DirRef(DIR* dir, int fd, bool ownsFd, std::atomic<long>* openCount);
  ~DirRef();  // closes dir, and fd when owned
  DirRef(const DirRef&) = delete;
  DirRef& operator=(const DirRef&) = delete;

  // The directory's descriptor, for openat and fstatat of its entries.
  int fd() const { return m_fd; }
  // A number no other DirRef of the process has had: tells a directory from
  // one opened later at the same address or under the same descriptor.
  std::uint64_t id() const { return m_id; }

 private:
  // Once the listing is done, closes the stream (and frees its buffer of
  // some 32 KiB) when fd is a descriptor of its own; fd stays open for the
  // entries still to be opened. Walker thread only.
  void EndListing();

  friend class DirWalker;  // lists the stream
  friend void intrusive_ptr_add_ref(DirRef* ref) {
    ref->m_refs.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(DirRef* ref) {
    if (ref->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ref;
  }

  DIR* m_dir;
  int m_fd;
  bool m_ownsFd;
  std::atomic<long>* m_openCount;
  std::atomic<int> m_refs{0};
  const std::uint64_t m_id;
};

typedef boost::intrusive_ptr<DirRef> DirPtr;

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_DIR_REF_H_
