// Listing directories whole, and ahead of a walk on helper threads.
//
// DirListing: one directory's entries (names and d_type) read to the end,
// with its open stream. ListOpened reads one.
//
// DirListAhead: helper threads that list the directories a walk is about to
// descend into. The walk plans the sub-directories of each directory it
// enters; the helpers take the plans nearest to the walk first (what was
// planned last, in listing order: depth-first order), and the walk takes
// each listing when it gets there, listing it itself when no helper has
// started it. Listing is what a walk of a large tree spends most of its own
// time on (ext4 builds a hash-ordered tree of the entries per call), and
// directories can be listed in parallel where the walk cannot.
//
// Bounds: at most maxReady listings done and not taken (each holds its
// directory open and its names in memory), and no listing is begun while
// those hold kMaxEntriesReady entries or more; a listing holds at most
// kMaxEntries entries and keeps the stream for the rest.
//
// With examine the helpers also read the status of every file and link
// they list, so that a walk that needs only the status gets it with the
// listing, in parallel per directory.
//
// Thread-safety: DirListAhead's methods are called by the walk's thread; the
// helpers are internal and joined by the destructor (which never throws).
#ifndef BLOBLOADER_ENGINE_DIR_LIST_AHEAD_H_
#define BLOBLOADER_ENGINE_DIR_LIST_AHEAD_H_

#include <dirent.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "engine/base/file_status.h"
#include "engine/tree/dir_ref.h"

namespace blobloader {

struct DirListing {
  // Entries read into memory at most; the rest stay in the stream.
  static constexpr std::size_t kMaxEntries = 65536;

  DirListing() = default;
  ~DirListing();  // closes the stream and the descriptor it still holds
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;

  // The directory's descriptor (-1 when it could not be opened: then error
  // says why), owned when ownsFd (else the stream's).
  int fd = -1;
  bool ownsFd = false;
  // The stream, still open only when it owns fd or more entries follow
  // (kMaxEntries reached): a stream read to its end is closed at once, which
  // frees its buffer of some 32 KiB.
  DIR* dir = nullptr;
  // Opening failed (dir null), or reading stopped with this errno after the
  // entries (0: the listing is complete or continues in the stream).
  int error = 0;
  // More entries may follow in the stream (kMaxEntries reached).
  bool more = false;
  // The entries in listing order, "." and ".." left out: offset of the name
  // (NUL-terminated) in names, and d_type.
  std::vector<std::pair<std::uint32_t, unsigned char> > entries;
  std::string names;

  // With examine: the status of each entry listed as a regular file or a
  // link (links followed), in the order of entries; empty otherwise.
  struct Examined {
    int error = 0;         // the errno of fstatat (then nothing else is set)
    bool regular = false;  // it is (or leads to) a regular file
    FileStatus status;     // when regular
    std::uint32_t mode = 0;  // when regular: st_mode & 07777, owner and group
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
  };
  std::vector<Examined> examined;

  const char* NameAt(std::size_t i) const { return names.c_str() + entries[i].first; }
  // The status of entry i, or null when it was not examined.
  const Examined* ExaminedAt(std::size_t i) const {
    return i < examined.size() && (entries[i].second == DT_REG || entries[i].second == DT_LNK)
               ? &examined[i]
               : nullptr;
  }
};

// Lists the open directory fd (taken over by the listing); with examine also
// reads the status of its files and links. Throws std::bad_alloc only.
std::unique_ptr<DirListing> ListOpened(int fd, bool examine);
// Opens the directory name below parentFd (a link is not followed) and
// lists it; a failed open gives a listing without fd and with the errno.
// Throws std::bad_alloc only.
std::unique_ptr<DirListing> OpenAndList(int parentFd, const char* name, bool examine);

class DirListAhead {
 public:
  struct Job;
  typedef std::shared_ptr<Job> JobPtr;

  // Entries in ready listings beyond which no helper begins another.
  static constexpr std::size_t kMaxEntriesReady = 131072;

  // Starts threads helpers (examine: see above). Throws std::system_error
  // when one cannot start.
  DirListAhead(unsigned threads, std::size_t maxReady, bool examine);
  ~DirListAhead();
  DirListAhead(const DirListAhead&) = delete;
  DirListAhead& operator=(const DirListAhead&) = delete;

  // Plans the listing of each of names (directories in parent, opened
  // relative to parentFd; parent is held until then) ahead of all earlier
  // plans but the first `behind` still waiting, in their order, and appends
  // the jobs in that order to *jobs.
  void Plan(const DirPtr& parent, int parentFd,
            const std::vector<std::string>& names, std::deque<JobPtr>* jobs,
            std::size_t behind = 0);

  // The listing of job: the helper's (waiting for it to finish), or listed
  // now on this thread when no helper has started it. Its fd is -1 when the
  // directory could not be opened (error: the errno of the open).
  std::unique_ptr<DirListing> Take(const JobPtr& job);
  // The listing of job if a helper has finished it (then as Take), else
  // null, and the job stays as it was.
  std::unique_ptr<DirListing> TakeIfDone(const JobPtr& job);

  // Lets go of a job the walk will not take; its listing, done or not, is
  // dropped.
  void Drop(const JobPtr& job);

  // The name job lists.
  static const std::string& NameOf(const JobPtr& job);

 private:
  void HelperMain();
  // Takes the finished listing of job. REQUIRES: *lock holds m_mutex; job
  // is kDone.
  std::unique_ptr<DirListing> TakeDone(std::unique_lock<std::mutex>* lock, const JobPtr& job);
  // Stops and joins the helpers. Never throws.
  void Stop() noexcept;

  std::mutex m_mutex;
  std::condition_variable m_work;   // a plan, a free place, or the stop
  std::condition_variable m_ready;  // a listing done
  std::deque<JobPtr> m_queue;       // planned, nearest first; guarded
  std::size_t m_readyCount = 0;     // done (or begun) and not taken; guarded
  std::size_t m_readyEntries = 0;   // the entries of those done; guarded
  const std::size_t m_maxReady;
  const bool m_examine;
  bool m_stop = false;              // guarded
  std::vector<std::thread> m_threads;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_DIR_LIST_AHEAD_H_
