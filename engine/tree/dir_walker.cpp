#include "engine/tree/dir_walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "engine/base/posix_io.h"

namespace blobloader {

// The walk lists directories with openat/fdopendir/readdir and classifies
// entries by d_type, querying the status only of links and entries of
// unknown type.

namespace {

// Listings done ahead and not yet taken, at most: each holds its directory
// open and its names in memory.
constexpr std::size_t kMaxListingsAhead = 64;

}  // namespace

DirWalker::DirWalker(const std::string& root, const ExcludeRules* exclude,
                     bool reportExcluded, unsigned listAheadThreads, bool examineFiles)
    : m_root(root),
      m_exclude(exclude != nullptr && !exclude->empty() ? exclude : nullptr),
      m_reportExcluded(reportExcluded),
      m_examineFiles(examineFiles && listAheadThreads > 0) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
  if (listAheadThreads > 0) {
    m_ahead.reset(new DirListAhead(listAheadThreads, kMaxListingsAhead, m_examineFiles));
  }
}

DirWalker::~DirWalker() {
  while (!m_levels.empty()) PopLevel();
}

bool DirWalker::Next(WalkEntry* entry, const BeforeOpenDir& beforeOpenDir) {
  if (!m_started) {
    m_started = true;
    if (Start(entry)) return true;
  }
  while (!m_levels.empty()) {
    Level& level = m_levels.back();
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    int error = 0;
    m_examined = nullptr;
    if (level.listing && level.next < level.listing->entries.size()) {
      name = level.listing->NameAt(level.next);
      type = level.listing->entries[level.next].second;
      m_examined = level.listing->ExaminedAt(level.next);
      ++level.next;
    } else if (level.listing && !level.listing->more) {
      error = level.listing->error;
    } else {
      errno = 0;
      const dirent* listed = ::readdir(level.dir->m_dir);
      if (listed != nullptr) {
        name = listed->d_name;
        type = listed->d_type;
      } else {
        error = errno;
      }
    }
    if (name == nullptr) {
      if (error == 0) {
        PopLevel();
        continue;
      }
      // A listing that fails mid-way keeps what it gave; the directory is
      // reported and the walk goes on with its parent.
      std::string path = CurrentDirPath();
      PopLevel();
      FillError(entry, WalkEntry::kUnlistableDir, error, path);
      return true;
    }
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    m_seen.fetch_add(1, std::memory_order_relaxed);
    if (Classify(entry, name, type, beforeOpenDir)) return true;
  }
  return false;
}

// Opens the root. Returns true when that already filled *entry.
bool DirWalker::Start(WalkEntry* entry) {
  int fd = OpenAt(AT_FDCWD, m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    struct stat st;
    if (error == ENOTDIR && ::stat(m_root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      m_seen.fetch_add(1, std::memory_order_relaxed);
      if (m_exclude != nullptr) {
        // A single file is matched by its name, which is also its path
        // relative to where it lies.
        const std::size_t slash = m_root.rfind('/');
        const char* name = m_root.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        if (m_exclude->Excludes(name, name, false)) {
          if (!m_reportExcluded) return false;  // no entry: the walk is over
          FillError(entry, WalkEntry::kExcluded, 0, m_root);
          return true;
        }
      }
      FillFile(entry, DirPtr(new DirRef(nullptr, AT_FDCWD, false, &m_openDirs)), m_root, nullptr);
      return true;
    }
    FillError(entry, WalkEntry::kUnlistableDir, error, m_root);
    return true;
  }
  m_path = m_root == "/" ? m_root : m_root + "/";
  m_rootPrefix = m_path.size();
  int error = 0;
  if (m_ahead) {
    std::unique_ptr<DirListing> listing = ListOpened(fd, m_examineFiles);
    error = listing->fd < 0 ? listing->error : 0;
    if (error == 0) PushListed(std::move(listing));
  } else {
    error = PushLevel(fd);
  }
  if (error != 0) {
    FillError(entry, WalkEntry::kUnlistableDir, error, m_root);
    return true;
  }
  if (m_reportDirectories) {
    FillDirectory(entry, m_root);
    return true;
  }
  return false;
}

// Decides what the entry name of the current directory is. Returns true when
// it filled *entry; descends into sub-directories.
bool DirWalker::Classify(WalkEntry* entry, const char* name, unsigned char type,
                         const BeforeOpenDir& beforeOpenDir) {
  const DirPtr& dir = m_levels.back().dir;
  const int dirFd = dir->fd();
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return StatFailed(entry, name, errno);
    }
    if (S_ISLNK(st.st_mode)) type = DT_LNK;
    else if (S_ISDIR(st.st_mode)) type = DT_DIR;
    else if (S_ISREG(st.st_mode)) type = DT_REG;
    else return false;
  }
  bool filled = false;
  if (m_exclude != nullptr && (type == DT_REG || type == DT_DIR || type == DT_LNK) &&
      Excluded(entry, name, type == DT_DIR, &filled)) {
    return filled;
  }
  if (type == DT_REG) {
    if (m_examined != nullptr && m_examined->error == 0 && !m_examined->regular) {
      return false;  // no longer a regular file since it was listed
    }
    FillListedFile(entry, name);
    return true;
  }
  if (type == DT_DIR) {
    if (beforeOpenDir) beforeOpenDir();
    const int error = EnterDirectory(name);  // may reallocate m_levels: dir is not used below
    if (error == 0) {
      if (!m_reportDirectories) return false;
      FillDirectory(entry, m_path.substr(0, m_path.size() - 1));
      return true;
    }
    if (error == ENOENT) return false;  // vanished since it was listed
    if (error == ENOTDIR || error == ELOOP) {
      type = DT_LNK;  // replaced by a file or a link since it was listed
    } else {
      FillError(entry, WalkEntry::kUnlistableDir, error, m_path + name);
      return true;
    }
  }
  if (type == DT_LNK) {
    if (m_links == LinkPolicy::kSkip) return ClassifyLink(entry, name, 0, false);
    if (m_examined != nullptr) {
      return ClassifyLink(entry, name, m_examined->error, m_examined->regular);
    }
    if (::fstatat(dirFd, name, &st, 0) != 0) return ClassifyLink(entry, name, errno, false);
    return ClassifyLink(entry, name, 0, S_ISREG(st.st_mode));
  }
  return false;  // FIFO, socket, device
}

bool DirWalker::ClassifyLink(WalkEntry* entry, const char* name, int error, bool regular) {
  if (error != 0 && !IsAbsence(error)) return StatFailed(entry, name, error);
  if (error == 0 && regular && m_links != LinkPolicy::kSkip &&
      (m_links == LinkPolicy::kFollow || LeadsInside(name))) {
    if (m_examined != nullptr) {
      FillListedFile(entry, name);
    } else {
      FillFile(entry, m_levels.back().dir, m_path, name);
    }
    entry->viaLink = true;
    return true;
  }
  if (!m_reportLinks) return false;  // dangling, or a link to a directory or to such
  FillError(entry, WalkEntry::kLink, error, m_path + name);
  return true;
}

bool DirWalker::LeadsInside(const char* name) {
  if (m_realRoot.empty()) {
    char* real = ::realpath(m_root.c_str(), nullptr);
    if (real == nullptr) return false;
    m_realRoot = real;
    std::free(real);
    if (m_realRoot != "/") m_realRoot.push_back('/');
  }
  // The kernel's name of what the link leads to: its real path.
  const int fd = OpenAt(m_levels.back().dir->fd(), name, O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(proc, &target[0], target.size());
  ::close(fd);
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
  target.resize(static_cast<std::size_t>(length));
  return target.compare(0, m_realRoot.size(), m_realRoot) == 0;
}

int DirWalker::EnterDirectory(const char* name) {
  Level& level = m_levels.back();
  const int dirFd = level.dir->fd();
  std::unique_ptr<DirListing> listing;
  int fd = -1;
  if (m_ahead) {
    if (level.prepared && level.prepared->name == name) {
      const std::unique_ptr<PreparedDir> prepared = std::move(level.prepared);
      if (prepared->listing->fd < 0) return prepared->listing->error;
      m_path.append(name).push_back('/');
      Level entered;
      entered.dir = std::move(prepared->dir);
      entered.prefixLength = m_path.size();
      entered.listing = std::move(prepared->listing);
      entered.children = std::move(prepared->children);
      m_levels.push_back(std::move(entered));
      PrepareNextSibling();
      return 0;
    }
    if (!level.children.empty() && DirListAhead::NameOf(level.children.front()) == name) {
      const DirListAhead::JobPtr job = std::move(level.children.front());
      level.children.pop_front();
      listing = m_ahead->Take(job);
    } else {
      listing = OpenAndList(dirFd, name, m_examineFiles);  // not planned (beyond the bound)
    }
    if (listing->fd < 0) return listing->error;
  } else {
    fd = OpenAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
  }
  const std::size_t parentLength = m_path.size();
  m_path.append(name).push_back('/');
  if (listing) {
    PushListed(std::move(listing));
    PrepareNextSibling();
    return 0;
  }
  const int error = PushLevel(fd);
  if (error != 0) m_path.resize(parentLength);
  return error;
}

DirPtr DirWalker::TakeOverStream(DirListing* listing) {
  // The DirRef owns the stream (if still open) and fd from here on.
  DirPtr dir(new DirRef(listing->dir, listing->fd, listing->ownsFd, &m_openDirs));
  listing->dir = nullptr;
  listing->ownsFd = false;
  return dir;
}

void DirWalker::PushListed(std::unique_ptr<DirListing> listing) {
  Level level;
  level.dir = TakeOverStream(listing.get());
  level.prefixLength = m_path.size();
  const std::vector<std::string> subdirectories = SubdirectoriesToEnter(*listing, m_path);
  level.listing = std::move(listing);
  m_ahead->Plan(level.dir, level.dir->fd(), subdirectories, &level.children);
  m_levels.push_back(std::move(level));
}

std::vector<std::string> DirWalker::SubdirectoriesToEnter(const DirListing& listing,
                                                          const std::string& dirPath) {
  std::vector<std::string> subdirectories;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const char* name = listing.NameAt(i);
    if (listing.entries[i].second == DT_DIR &&
        !(m_exclude != nullptr && IsExcludedIn(dirPath, name, true))) {
      subdirectories.emplace_back(name);
    }
  }
  return subdirectories;
}

void DirWalker::PrepareNextSibling() {
  if (m_levels.size() < 2) return;
  Level& parent = m_levels[m_levels.size() - 2];
  if (parent.prepared || parent.children.empty()) return;
  std::unique_ptr<DirListing> listing = m_ahead->TakeIfDone(parent.children.front());
  if (!listing) return;
  std::unique_ptr<PreparedDir> prepared(new PreparedDir);
  prepared->name = DirListAhead::NameOf(parent.children.front());
  parent.children.pop_front();
  if (listing->fd >= 0) {
    prepared->dir = TakeOverStream(listing.get());
    std::string path(m_path, 0, parent.prefixLength);
    path.append(prepared->name).push_back('/');
    // Behind the plans of the directory just entered, which the walk needs
    // first, and ahead of everything planned before.
    m_ahead->Plan(prepared->dir, prepared->dir->fd(), SubdirectoriesToEnter(*listing, path),
                  &prepared->children, m_levels.back().children.size());
  }
  prepared->listing = std::move(listing);
  parent.prepared = std::move(prepared);
}

bool DirWalker::IsExcluded(const char* name, bool isDirectory) {
  return IsExcludedIn(m_path, name, isDirectory);
}

bool DirWalker::IsExcludedIn(const std::string& dirPath, const char* name, bool isDirectory) {
  m_relative.assign(dirPath, m_rootPrefix, std::string::npos);
  m_relative.append(name);
  return m_exclude->Excludes(m_relative.c_str(), name, isDirectory);
}

bool DirWalker::Excluded(WalkEntry* entry, const char* name, bool isDirectory, bool* filled) {
  if (!IsExcluded(name, isDirectory)) return false;
  *filled = m_reportExcluded;
  if (m_reportExcluded) {
    FillError(entry, isDirectory ? WalkEntry::kExcludedDir : WalkEntry::kExcluded, 0,
              m_path + name);
  }
  return true;
}

bool DirWalker::StatFailed(WalkEntry* entry, const char* name, int error) {
  if (IsAbsence(error)) return false;
  FillError(entry, WalkEntry::kBadEntry, error, m_path + name);
  return true;
}

// Wraps the open directory fd in a new level. Returns 0 or an errno. The
// stream lists a duplicate of fd, so that it can be closed when the listing
// is done while the entries listed keep fd (without a spare descriptor, the
// stream lists fd itself and stays open as long as the directory).
int DirWalker::PushLevel(int fd) {
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = ::fdopendir(listFd >= 0 ? listFd : fd);
  if (dir == nullptr) {
    int error = errno;
    if (listFd >= 0) ::close(listFd);
    ::close(fd);
    return error;
  }
  // The DirRef owns the stream (and fd) from here on.
  Level level;
  level.dir = DirPtr(new DirRef(dir, fd, listFd >= 0, &m_openDirs));
  level.prefixLength = m_path.size();
  m_levels.push_back(std::move(level));
  return 0;
}

void DirWalker::PopLevel() {
  m_levels.back().dir->EndListing();
  Level& level = m_levels.back();
  for (const DirListAhead::JobPtr& job : level.children) m_ahead->Drop(job);
  if (level.prepared) {
    for (const DirListAhead::JobPtr& job : level.prepared->children) m_ahead->Drop(job);
  }
  m_levels.pop_back();
  m_path.resize(m_levels.empty() ? 0 : m_levels.back().prefixLength);
}

// Path of the directory being listed.
std::string DirWalker::CurrentDirPath() const {
  if (m_levels.size() <= 1) return m_root;
  return m_path.substr(0, m_path.size() - 1);
}

void DirWalker::FillListedFile(WalkEntry* entry, const char* name) {
  FillFile(entry, m_levels.back().dir, m_path, name);
  if (m_examined == nullptr) return;
  entry->examined = true;
  entry->error = m_examined->error;
  entry->status = m_examined->status;
  entry->mode = m_examined->mode;
  entry->uid = m_examined->uid;
  entry->gid = m_examined->gid;
}

void DirWalker::FillDirectory(WalkEntry* entry, const std::string& path) {
  FillError(entry, WalkEntry::kDirectory, 0, path);
  // The directory just entered, by its descriptor: no second lookup by path.
  struct stat st;
  if (::fstat(m_levels.back().dir->fd(), &st) != 0) return;
  entry->examined = true;
  entry->status = StatusOf(st);
  entry->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  entry->uid = st.st_uid;
  entry->gid = st.st_gid;
}

void DirWalker::FillError(WalkEntry* entry, WalkEntry::Kind kind, int error,
                          const std::string& path) {
  entry->kind = kind;
  entry->examined = false;
  entry->path.assign(path);
  entry->error = error;
  entry->dir.reset();
  entry->nameOffset = 0;
  entry->viaLink = false;
}

void DirWalker::FillFile(WalkEntry* entry, const DirPtr& dir, const std::string& prefix,
                         const char* name) {
  entry->kind = WalkEntry::kFile;
  entry->examined = false;
  entry->path.assign(prefix);
  if (name != nullptr) entry->path.append(name);
  entry->error = 0;
  entry->dir = dir;
  entry->nameOffset = name != nullptr ? prefix.size() : 0;
  entry->viaLink = false;
}

}  // namespace blobloader
