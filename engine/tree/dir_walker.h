// DirWalker: the depth-first walk of a source tree on one thread, with the
// rules and the entry names every reader of a tree shares (the import, and
// any mode that compares a tree with a database).
//
// Walk rules: entries come in the order in which the file system lists each
// directory; "." and ".." are never entries; a directory is descended into
// right after its own entry; symbolic links are followed to decide whether
// an entry is a regular file, but a symbolic link to a directory is not
// descended into. FIFOs, sockets, devices, directories and broken or looping
// links are not entries (they are never opened: opening a FIFO can block).
// Paths longer than PATH_MAX are handled (directories are opened relative to
// their parent).
//
// Entry paths are the root text as given, less trailing separators (a root
// of "/" stays "/"), joined with "/" and each name below it, byte for byte.
// A root that names a regular file gives exactly one entry, with the root
// text as its path.
//
// Exclusion (ExcludeRules): a file, a link or a directory that the rules
// exclude is no entry, and an excluded directory is not opened; with
// reportExcluded each one comes out as a kExcluded or kExcludedDir entry.
// The root itself is matched by its last name only when it is a file.
//
// List-ahead (listAheadThreads > 0): each directory is read whole when the
// walk enters it, and helper threads list its sub-directories before the
// walk gets there (see DirListAhead); the entries and their order are the
// same.
//
// Thread-safety: construct, call Next and destroy on one thread. EntriesSeen
// and OpenDirs may be called from any thread while the walker lives. A DirPtr
// may be held, used and released on any thread.
#ifndef BLOBLOADER_ENGINE_DIR_WALKER_H_
#define BLOBLOADER_ENGINE_DIR_WALKER_H_

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "engine/tree/dir_list_ahead.h"
#include "engine/tree/dir_ref.h"
#include "engine/names/exclude_rules.h"

namespace blobloader {

// Which symbolic links below the root the walk follows to a regular file
// (a link to anything else is never followed: a link to a directory is not
// entered).
enum class LinkPolicy {
  kFollow,  // every link that leads to a regular file, wherever it lies
  kInside,  // only a link whose file's real path lies inside the root's
  kSkip,    // none: no link is a file entry
};

// One entry of the walk.
struct WalkEntry {
  enum Kind {
    kFile,           // a regular file (or a link to one) as listed: `dir`
                     // and name() locate it; it may have changed since
    kUnlistableDir,  // a directory (or the root) that could not be listed:
                     // `error` is the errno; its contents are not walked
    kBadEntry,       // an entry whose type could not be determined (a status
                     // query failed for another reason than absence); `error`
    kExcluded,       // a file or link left out by the exclusion rules
    kExcludedDir,    // a directory left out (it was not opened)
    kDirectory,      // with SetReports(directories): a directory (or the
                     // root) just entered, before its contents
    kLink,           // with SetReports(links): a symbolic link that gives no
                     // kFile entry; `error` is why following it failed
                     // (ENOENT: dangling, ELOOP: a loop), else 0 (it leads
                     // to a directory or a special file, or the policy left
                     // it alone)
  };

  Kind kind = kFile;
  std::string path;            // entry path as described above
  int error = 0;               // kUnlistableDir, kBadEntry; an examined kFile's
                               // status query (then status is not set)
  DirPtr dir;                  // kFile: the directory holding the entry
  std::size_t nameOffset = 0;  // kFile: the name (relative to dir) within path
  bool examined = false;       // kFile: its status was read with its listing;
                               // kDirectory: its status was read (fstat)
  FileStatus status;           // examined, error 0: the status (a kFile's with links followed),
  std::uint32_t mode = 0;      // its st_mode & 07777, owner and group
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool viaLink = false;        // kFile: listed as a symbolic link, followed to its file

  // kFile: the name to open relative to dir->fd().
  const char* name() const { return path.c_str() + nameOffset; }
};

class DirWalker {
 public:
  // Called before each directory below the root is opened; may block (the
  // read-ahead waits there while too many directories are held open).
  typedef std::function<void()> BeforeOpenDir;

  // Prepares the walk of root (native path bytes, not empty); opens nothing
  // yet. Does not throw for file-system errors: they become entries.
  // exclude (may be null) must outlive the walker.
  // With listAheadThreads > 0 that many helper threads list directories
  // ahead (throws std::system_error when one cannot start); with
  // examineFiles too they read the status of the files they list, and a
  // kFile entry comes out examined (a file listed as regular that is no
  // longer one is then no entry).
  explicit DirWalker(const std::string& root, const ExcludeRules* exclude = nullptr,
                     bool reportExcluded = false, unsigned listAheadThreads = 0,
                     bool examineFiles = false);
  // Closes the directories the walk holds. REQUIRES: every DirPtr taken from
  // an entry has been released (they count in this walker's OpenDirs).
  ~DirWalker();
  DirWalker(const DirWalker&) = delete;
  DirWalker& operator=(const DirWalker&) = delete;

  // Sets which links are followed (default kFollow) and which entries that
  // are no files come out besides the errors: links that give no file entry,
  // and the directories entered. REQUIRES: before the first Next.
  void SetLinkPolicy(LinkPolicy policy) { m_links = policy; }
  void SetReports(bool links, bool directories) {
    m_reportLinks = links;
    m_reportDirectories = directories;
  }

  // Fills *entry with the next entry (its previous contents are overwritten;
  // pass the same entry each time to reuse its path buffer). Returns false
  // when the walk is complete. Throws only std::bad_alloc.
  bool Next(WalkEntry* entry, const BeforeOpenDir& beforeOpenDir = BeforeOpenDir());

  // Directory entries examined so far (any kind), for progress displays.
  std::uint64_t EntriesSeen() const { return m_seen.load(std::memory_order_relaxed); }
  // Directories open now: those the walk is listing and those that entries
  // still hold.
  long OpenDirs() const { return m_openDirs.load(std::memory_order_relaxed); }

 private:
  // With list-ahead: a sub-directory whose listing was taken before the walk
  // got there, with the listings of its own sub-directories planned.
  struct PreparedDir {
    std::string name;
    std::unique_ptr<DirListing> listing;  // fd -1: could not be opened
    DirPtr dir;                           // when listing->fd >= 0
    std::deque<DirListAhead::JobPtr> children;
  };

  struct Level {
    DirPtr dir;
    std::size_t prefixLength;  // m_path's length while this level is listed
    // With list-ahead: the directory's entries read whole, the next one to
    // take, and the listings planned for its sub-directories, in order.
    std::unique_ptr<DirListing> listing;
    std::size_t next = 0;
    std::deque<DirListAhead::JobPtr> children;
    // The next sub-directory to enter, prepared (it was children's front).
    std::unique_ptr<PreparedDir> prepared;
  };

  bool Start(WalkEntry* entry);
  bool Classify(WalkEntry* entry, const char* name, unsigned char type,
                const BeforeOpenDir& beforeOpenDir);
  bool StatFailed(WalkEntry* entry, const char* name, int error);
  // The link name of the current directory, whose target's status is
  // error (0: known) and regular: fills *entry as its file when the policy
  // follows it, else as a kLink when links are reported. Returns whether it
  // filled *entry.
  bool ClassifyLink(WalkEntry* entry, const char* name, int error, bool regular);
  // True when the link name of the current directory leads to a file whose
  // real path lies inside the root's (false when that cannot be told).
  bool LeadsInside(const char* name);
  // True when the rules leave out the entry name of the current directory;
  // then fills *entry as excluded when that is reported (*filled says
  // whether it did).
  bool Excluded(WalkEntry* entry, const char* name, bool isDirectory, bool* filled);
  int PushLevel(int fd);
  // With list-ahead: a DirRef that owns the stream (if still open) and fd of
  // listing from now on; listing keeps its entries.
  DirPtr TakeOverStream(DirListing* listing);
  // With list-ahead: enters the listed directory (its stream taken over)
  // and plans the listings of its sub-directories.
  void PushListed(std::unique_ptr<DirListing> listing);
  // With list-ahead: the names of the sub-directories of listing (whose path
  // is dirPath, with a trailing "/") that the walk will enter, in order.
  std::vector<std::string> SubdirectoriesToEnter(const DirListing& listing,
                                                 const std::string& dirPath);
  // With list-ahead, just after entering a directory: when the listing of
  // its next sibling is done, takes it and plans that sibling's
  // sub-directories right behind the current directory's, so that the
  // helpers do not wait for the walk to reach a directory before they list
  // what lies below it.
  void PrepareNextSibling();
  // Opens (or, with list-ahead, takes the listing of) the sub-directory
  // name of the current directory and enters it. Returns 0 or the errno.
  int EnterDirectory(const char* name);
  // True when the rules leave out the entry name of the current directory,
  // or of the directory dirPath (with a trailing "/").
  bool IsExcluded(const char* name, bool isDirectory);
  bool IsExcludedIn(const std::string& dirPath, const char* name, bool isDirectory);
  void PopLevel();
  std::string CurrentDirPath() const;
  // Fills *entry as the kDirectory of the directory just entered (the
  // innermost level), with its status.
  void FillDirectory(WalkEntry* entry, const std::string& path);
  static void FillError(WalkEntry* entry, WalkEntry::Kind kind, int error,
                        const std::string& path);
  static void FillFile(WalkEntry* entry, const DirPtr& dir, const std::string& prefix,
                       const char* name);
  // A file entry of the current directory, examined when m_examined says how.
  void FillListedFile(WalkEntry* entry, const char* name);

  std::string m_root;
  std::string m_path;  // current directory's path with a trailing "/"
  std::vector<Level> m_levels;
  bool m_started = false;
  const ExcludeRules* m_exclude;  // null or empty: nothing excluded
  bool m_reportExcluded;
  std::size_t m_rootPrefix = 0;   // m_path's length at the root level
  bool m_examineFiles = false;
  // The status of the entry being classified, when its listing had it.
  const DirListing::Examined* m_examined = nullptr;
  std::string m_relative;         // the relative path being matched
  LinkPolicy m_links = LinkPolicy::kFollow;
  bool m_reportLinks = false;
  bool m_reportDirectories = false;
  std::string m_realRoot;         // kInside: the root's real path, once known
  std::atomic<long> m_openDirs{0};
  std::atomic<std::uint64_t> m_seen{0};
  // Declared last: its helpers stop, and the directories its plans hold are
  // let go, before the counters go.
  std::unique_ptr<DirListAhead> m_ahead;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_DIR_WALKER_H_
