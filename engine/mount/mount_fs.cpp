#include "engine/mount/mount_fs.h"

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/archive/archive_db.h"
#include "engine/base/posix_io.h"
#include "engine/mount/mount_index.h"
#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"
#include "engine/sqlite/entries_table.h"
#include "engine/sqlite/resources_schema.h"
#include "engine/sqlite/sqlite_db.h"

namespace blobloader {
namespace mount {

namespace {

// Nothing in the mount changes while it is mounted: the kernel may keep
// names and attributes this long (seconds).
constexpr double kCacheSeconds = 86400.0;
// The page cache each pool connection keeps: BLOB pages on overflow chains
// are read straight into the caller's buffer, so it only holds B-tree pages.
constexpr int kConnectionCacheKiB = 512;
// Values above this size are read by the connection that read them last
// (ReaderPool::Acquire).
constexpr std::uint64_t kStickySize = 1u << 20;

unsigned DefaultConnections() { return std::max(2u, std::min(UsableProcessors(), 16u)); }

// The FUSE inode of a node and back: the root is FUSE_ROOT_ID (1).
fuse_ino_t InodeOf(NodeId id) { return static_cast<fuse_ino_t>(id) + FUSE_ROOT_ID; }

// One read-only connection of the pool, in its read transaction, and the
// BLOB handle of the row it read last.
struct Reader {
  std::unique_ptr<ArchiveDb> db;
  std::unique_ptr<ReadSnapshot> snapshot;
  // Touched only by the request that holds the reader:
  std::unique_ptr<sqlite::BlobReader> blob;
  std::int64_t rowid = 0;  // the row blob is open on (0: none)
  std::vector<char> buffer;
  // Guarded by the pool's mutex:
  bool busy = false;
  std::int64_t lentFor = 0;  // the row of its last (or current) request
  std::uint64_t lastUse = 0;
};

// The connections, lent to one request at a time.
class ReaderPool {
 public:
  // Opens count connections to path, each checked to be the file that
  // checked was opened on, each in its read transaction. Throws ReadError.
  ReaderPool(const std::string& path, const ArchiveDb& checked, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      std::unique_ptr<Reader> reader(new Reader);
      reader->db.reset(new ArchiveDb(path));
      if (!reader->db->SameFileAs(checked)) {
        throw ReadError(ReadError::kFailed,
                        checked.path() + ": the file was replaced while it was mounted");
      }
      SetCache(reader->db->connection());
      reader->snapshot.reset(new ReadSnapshot(*reader->db));
      m_readers.push_back(std::move(reader));
    }
  }

  // The first connection (for building the index in the same snapshot).
  ArchiveDb& First() { return *m_readers.front()->db; }

  // Waits for a free reader, preferring the one whose BLOB handle is on
  // rowid, else the one unused the longest. A large value (sticky) waits for
  // the reader whose handle is on it, even while others are free: a fresh
  // handle walks the value's chain of overflow pages from its start up to
  // the offset read (a page read per 32 KiB), while the handle that read
  // there before knows the pages already. The kernel's read-ahead sends
  // several pieces of one file at once; they are served one after another.
  Reader* Acquire(std::int64_t rowid, bool sticky) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      Reader* best = nullptr;
      bool holderBusy = false;
      for (const std::unique_ptr<Reader>& reader : m_readers) {
        if (reader->busy) {
          if (reader->lentFor == rowid) holderBusy = true;
          continue;
        }
        if (reader->lentFor == rowid) {
          best = reader.get();
          break;
        }
        if (best == nullptr || reader->lastUse < best->lastUse) best = reader.get();
      }
      if (best != nullptr && (best->lentFor == rowid || !(sticky && holderBusy))) {
        best->busy = true;
        best->lentFor = rowid;
        best->lastUse = ++m_clock;
        return best;
      }
      m_free.wait(lock);
    }
  }

  void Release(Reader* reader) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      reader->busy = false;
    }
    // All: the request that waits for this very reader may not be the one
    // a single wake-up would reach.
    m_free.notify_all();
  }

 private:
  static void SetCache(sqlite::Connection& db) {
    db.Exec("PRAGMA cache_size = -" + std::to_string(kConnectionCacheKiB));
  }

  std::vector<std::unique_ptr<Reader> > m_readers;
  std::mutex m_mutex;
  std::condition_variable m_free;
  std::uint64_t m_clock = 0;
};

// Lends a reader for one request.
class LentReader {
 public:
  LentReader(ReaderPool& pool, std::int64_t rowid, bool sticky)
      : m_pool(pool), m_reader(pool.Acquire(rowid, sticky)) {}
  ~LentReader() { m_pool.Release(m_reader); }
  LentReader(const LentReader&) = delete;
  LentReader& operator=(const LentReader&) = delete;
  Reader* operator->() const { return m_reader; }

 private:
  ReaderPool& m_pool;
  Reader* m_reader;
};

// The file system: the index, the pool and the attributes every node gets.
class Filesystem {
 public:
  Filesystem(MountIndex&& index, ReaderPool& pool, const struct timespec& mtime,
             const std::function<void(const std::string&)>& onMessage)
      : m_index(std::move(index)),
        m_pool(pool),
        m_mtime(mtime),
        m_uid(::getuid()),
        m_gid(::getgid()),
        m_onMessage(onMessage) {}

  const MountIndex& index() const { return m_index; }

  // Whether the kernel can open files (folders) without asking: then an
  // open costs no request, and neither does its release.
  void SetZeroMessageOpens(bool files, bool folders) {
    m_noOpen.store(files, std::memory_order_relaxed);
    m_noOpendir.store(folders, std::memory_order_relaxed);
  }
  bool ZeroMessageOpen() const { return m_noOpen.load(std::memory_order_relaxed); }
  bool ZeroMessageOpendir() const { return m_noOpendir.load(std::memory_order_relaxed); }

  // The node of a FUSE inode, or kNone when it names none.
  NodeId NodeOf(fuse_ino_t ino) const {
    if (ino < FUSE_ROOT_ID || ino - FUSE_ROOT_ID >= m_index.NodeCount()) return MountIndex::kNone;
    return static_cast<NodeId>(ino - FUSE_ROOT_ID);
  }

  void Fill(NodeId id, struct stat* st) const {
    std::memset(st, 0, sizeof *st);
    st->st_ino = InodeOf(id);
    st->st_uid = m_uid;
    st->st_gid = m_gid;
    st->st_blksize = 1 << 17;
    if (m_index.IsDirectory(id)) {
      st->st_mode = S_IFDIR | 0555;
      st->st_nlink = static_cast<nlink_t>(2 + m_index.SubdirectoryCount(id));
    } else if (m_index.IsLink(id)) {
      st->st_mode = S_IFLNK | 0777;
      st->st_nlink = 1;
      st->st_size = static_cast<off_t>(m_index.Size(id));
    } else {
      st->st_mode = S_IFREG | 0444;
      st->st_nlink = 1;
      st->st_size = static_cast<off_t>(m_index.Size(id));
      st->st_blocks = static_cast<blkcnt_t>((m_index.Size(id) + 511) / 512);
    }
    st->st_atim = m_mtime;
    st->st_mtim = m_mtime;
    st->st_ctim = m_mtime;
    if (const NodeAttributes* attributes = m_index.Attributes(id)) {
      // The entry's own: permissions and the sticky bit (set-user-id and
      // set-group-id are dropped: a mount of someone's database must not
      // hand out their rights), owner, group, and its time for all three.
      st->st_mode = (st->st_mode & S_IFMT) | (attributes->mode & 01777);
      st->st_uid = attributes->uid;
      st->st_gid = attributes->gid;
      const std::int64_t ns = attributes->mtimeNs;
      std::int64_t seconds = ns / 1000000000;
      std::int64_t rest = ns % 1000000000;
      if (rest < 0) {
        rest += 1000000000;
        --seconds;
      }
      st->st_mtim.tv_sec = static_cast<time_t>(seconds);
      st->st_mtim.tv_nsec = static_cast<long>(rest);
      st->st_atim = st->st_mtim;
      st->st_ctim = st->st_mtim;
    }
  }

  void Entry(NodeId id, fuse_entry_param* entry) const {
    std::memset(entry, 0, sizeof *entry);
    entry->ino = InodeOf(id);
    entry->attr_timeout = kCacheSeconds;
    entry->entry_timeout = kCacheSeconds;
    Fill(id, &entry->attr);
  }

  // Reads size bytes at offset of the file id into a reader's buffer and
  // replies with them (or EIO).
  void Read(fuse_req_t req, NodeId id, std::size_t size, std::uint64_t offset) {
    const std::uint64_t fileSize = m_index.Size(id);
    if (offset >= fileSize || size == 0) {
      fuse_reply_buf(req, nullptr, 0);
      return;
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset));
    const std::int64_t rowid = m_index.Rowid(id);
    LentReader reader(m_pool, rowid, fileSize > kStickySize);
    try {
      if (!reader->blob || reader->rowid != rowid) {
        reader->blob.reset();
        reader->rowid = 0;
        reader->blob.reset(new sqlite::BlobReader(reader->db->connection(), schema::kTableName,
                                                  schema::kDataColumn, rowid));
        reader->rowid = rowid;
      }
      if (reader->buffer.size() < count) reader->buffer.resize(count);
      const int rc = reader->blob->Read(reader->buffer.data(), count,
                                        static_cast<std::int64_t>(offset));
      sqlite::Check(rc, reader->db->connection().get(), "reading a BLOB");
    } catch (const std::exception& e) {
      reader->blob.reset();
      reader->rowid = 0;
      Complain(m_index.PathOf(id) + ": " + e.what());
      fuse_reply_err(req, EIO);
      return;
    }
    fuse_reply_buf(req, reader->buffer.data(), count);
  }

  // Names a failure once the mount serves (the log of -f).
  void Complain(const std::string& text) {
    try {
      std::lock_guard<std::mutex> lock(m_messageMutex);
      m_onMessage(text);
    } catch (...) {
      // A log that cannot be written loses the line; the reply still goes.
    }
  }

 private:
  MountIndex m_index;
  ReaderPool& m_pool;
  const struct timespec m_mtime;
  const uid_t m_uid;
  const gid_t m_gid;
  const std::function<void(const std::string&)>& m_onMessage;
  std::mutex m_messageMutex;
  std::atomic<bool> m_noOpen{false};
  std::atomic<bool> m_noOpendir{false};
};

Filesystem& FsOf(fuse_req_t req) { return *static_cast<Filesystem*>(fuse_req_userdata(req)); }

// ---------------------------------------------------------- FUSE operations
// Each replies exactly once. The index is immutable: no locking here.

void OnInit(void* userdata, fuse_conn_info* conn) {
  Filesystem& fs = *static_cast<Filesystem*>(userdata);
  // Nothing changes under the mount: the kernel need not check the
  // attributes again before it uses cached pages.
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_AUTO_INVAL_DATA);
  // Opens answered with ENOSYS once are then done by the kernel alone, with
  // the cache kept (and directory listings cached): every open and release
  // of a warm "cat" or "grep" would otherwise be two requests.
  fs.SetZeroMessageOpens((conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0,
                         (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0);
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Filesystem& fs = FsOf(req);
  const NodeId dir = fs.NodeOf(parent);
  if (dir == MountIndex::kNone) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (!fs.index().IsDirectory(dir)) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  const NodeId child = fs.index().Lookup(dir, name);
  fuse_entry_param entry;
  if (child == MountIndex::kNone) {
    // A negative entry: the kernel remembers that the name is not there.
    std::memset(&entry, 0, sizeof entry);
    entry.entry_timeout = kCacheSeconds;
  } else {
    fs.Entry(child, &entry);
  }
  fuse_reply_entry(req, &entry);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  Filesystem& fs = FsOf(req);
  const NodeId id = fs.NodeOf(ino);
  if (id == MountIndex::kNone) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st;
  fs.Fill(id, &st);
  fuse_reply_attr(req, &st, kCacheSeconds);
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Filesystem& fs = FsOf(req);
  const NodeId id = fs.NodeOf(ino);
  if (id == MountIndex::kNone) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (!fs.index().IsDirectory(id)) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  if (fs.ZeroMessageOpendir()) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// The entries of a directory from offset on: "." and ".." first (offsets 0
// and 1), then the sorted entries; each entry's offset is the next one's.
void ReadDirectory(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, bool plus) {
  Filesystem& fs = FsOf(req);
  const NodeId id = fs.NodeOf(ino);
  if (id == MountIndex::kNone || !fs.index().IsDirectory(id)) {
    fuse_reply_err(req, id == MountIndex::kNone ? ENOENT : ENOTDIR);
    return;
  }
  const auto children = fs.index().Children(id);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  std::string name;
  for (std::size_t at = static_cast<std::size_t>(std::max<off_t>(offset, 0));
       at < children.second + 2; ++at) {
    NodeId node;
    if (at == 0) {
      node = id;
      name = ".";
    } else if (at == 1) {
      node = fs.index().Parent(id);
      name = "..";
    } else {
      node = children.first[at - 2];
      name.assign(fs.index().Name(node));
    }
    const off_t next = static_cast<off_t>(at + 1);
    std::size_t needed;
    if (plus) {
      fuse_entry_param entry;
      fs.Entry(node, &entry);
      // "." and ".." get no lookup count: no inode is handed out for them.
      if (at < 2) entry.ino = 0;
      needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, name.c_str(),
                                      &entry, next);
    } else {
      struct stat st;
      fs.Fill(node, &st);
      needed = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, next);
    }
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OnReaddir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info*) {
  ReadDirectory(req, ino, size, offset, false);
}

void OnReaddirplus(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                   fuse_file_info*) {
  ReadDirectory(req, ino, size, offset, true);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Filesystem& fs = FsOf(req);
  const NodeId id = fs.NodeOf(ino);
  if (id == MountIndex::kNone) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (fs.index().IsDirectory(id)) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  if (fs.index().IsLink(id)) {
    fuse_reply_err(req, ELOOP);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (fs.ZeroMessageOpen()) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->keep_cache = 1;
  fi->noflush = 1;
  fi->fh = id;
  fuse_reply_open(req, fi);
}

void OnRead(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info*) {
  Filesystem& fs = FsOf(req);
  const NodeId id = fs.NodeOf(ino);
  if (id == MountIndex::kNone || fs.index().IsDirectory(id) || fs.index().IsLink(id) ||
      offset < 0) {
    fuse_reply_err(req, id == MountIndex::kNone ? ENOENT : EINVAL);
    return;
  }
  fs.Read(req, id, size, static_cast<std::uint64_t>(offset));
}

// A link's target as stored; the kernel follows it (or not) itself.
void OnReadlink(fuse_req_t req, fuse_ino_t ino) {
  Filesystem& fs = FsOf(req);
  const NodeId id = fs.NodeOf(ino);
  if (id == MountIndex::kNone || !fs.index().IsLink(id)) {
    fuse_reply_err(req, id == MountIndex::kNone ? ENOENT : EINVAL);
    return;
  }
  // The index holds no target with a NUL byte: the string ends where it does.
  const std::string target(fs.index().LinkTarget(id));
  fuse_reply_readlink(req, target.c_str());
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  const MountIndex& index = FsOf(req).index();
  struct statvfs st;
  std::memset(&st, 0, sizeof st);
  st.f_bsize = 4096;
  st.f_frsize = 4096;
  st.f_blocks = static_cast<fsblkcnt_t>((index.TotalBytes() + 4095) / 4096);
  st.f_files = static_cast<fsfilcnt_t>(index.NodeCount());
  st.f_namemax = MountIndex::kMaxComponent;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.getattr = OnGetattr;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.readdirplus = OnReaddirplus;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.readlink = OnReadlink;
  ops.statfs = OnStatfs;
  return ops;
}

// --------------------------------------------------------- mount machinery

// One owner for each libfuse object.
struct SessionDeleter {
  void operator()(fuse_session* se) const { fuse_session_destroy(se); }
};
struct LoopConfigDeleter {
  void operator()(fuse_loop_config* config) const { fuse_loop_cfg_destroy(config); }
};

// The mount in the kernel, undone when the object goes.
class KernelMount {
 public:
  KernelMount(fuse_session* se, const std::string& mountpoint) : m_se(se) {
    if (fuse_session_mount(se, mountpoint.c_str()) != 0) {
      throw ReadError(ReadError::kFailed, mountpoint + ": the mount failed (see the line above)");
    }
  }
  ~KernelMount() { fuse_session_unmount(m_se); }
  KernelMount(const KernelMount&) = delete;
  KernelMount& operator=(const KernelMount&) = delete;

 private:
  fuse_session* m_se;
};

// SIGINT, SIGTERM and SIGHUP end the loop (then the mount is undone).
class SignalHandlers {
 public:
  explicit SignalHandlers(fuse_session* se) {
    if (fuse_set_signal_handlers(se) != 0) {
      throw ReadError(ReadError::kFailed, "the signal handlers could not be set");
    }
    m_se = se;
  }
  ~SignalHandlers() { fuse_remove_signal_handlers(m_se); }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  fuse_session* m_se = nullptr;
};

// The absolute path of an existing path (the daemon leaves the current
// directory, and the unmount needs the path). Throws ReadError kUnusable.
std::string AbsolutePath(const std::string& path, const char* what) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    const int error = errno;
    throw ReadError(ReadError::kUnusable,
                    path + ": " + (error == ENOENT ? std::string("no such ") + what
                                                   : ErrnoText(error)));
  }
  std::string absolute(real);
  std::free(real);
  return absolute;
}

// Checks that mountpoint is an empty directory. Throws ReadError kUnusable.
void CheckMountpoint(const std::string& mountpoint) {
  struct stat st;
  if (::stat(mountpoint.c_str(), &st) != 0) {
    const int error = errno;
    throw ReadError(ReadError::kUnusable,
                    mountpoint + ": " + (error == ENOENT ? std::string("no such directory")
                                                         : ErrnoText(error)));
  }
  if (!S_ISDIR(st.st_mode)) throw ReadError(ReadError::kUnusable, mountpoint + ": not a directory");
  DIR* dir = ::opendir(mountpoint.c_str());
  if (dir == nullptr) {
    throw ReadError(ReadError::kUnusable, mountpoint + ": " + ErrnoText(errno));
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  if (!empty) throw ReadError(ReadError::kUnusable, mountpoint + ": not empty");
}

// An option value as libfuse's option parser reads it: ',' and '\' escaped.
std::string OptionValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == ',' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Adds the entries of the metadata table, when the database has one, to
// builder: folders (empty ones too), links, and everyone's mode, time and
// owner. A folder or link left out is named through onMessage; a file's
// entry is not (its row was named already, if it was left out); so is a
// malformed row of the table, and a table of a layout this version does not
// know (then the mount is as without it). Throws ReadError.
void ReadEntries(ArchiveDb& db, const std::function<void(const std::string&)>& onMessage,
                 std::size_t* hidden, MountIndex::Builder* builder) {
  try {
    const schema::EntriesLayout layout = schema::ReadEntriesLayout(db.connection());
    if (layout == schema::EntriesLayout::kUnknown) onMessage(schema::UnknownEntriesText(db.path()));
    if (layout != schema::EntriesLayout::kKnown) return;
    EntriesReader entries(
        db.connection(),
        [&](std::int64_t rowid, const std::string& directory, const std::string& why) {
          ++*hidden;
          std::string shownDirectory;
          names::ShownNameOf(directory.data(), directory.size(), &shownDirectory);
          onMessage(readmsg::MalformedEntries(rowid, shownDirectory, why));
        });
    EntryId rowid;
    std::string name;
    std::string shown;
    EntryFacts facts;
    while (entries.Next(&rowid, &name, &facts)) {
      NodeAttributes attributes;
      attributes.mtimeNs = facts.mtimeNs;
      attributes.mode = facts.mode;
      attributes.uid = facts.uid;
      attributes.gid = facts.gid;
      const bool directory = facts.kind == EntryFacts::kDirectory;
      const bool link = facts.kind == EntryFacts::kSymlink;
      const AddOutcome outcome =
          builder->AddEntry(name, directory, link, facts.target, attributes);
      if (outcome.shown() || (!directory && !link)) continue;
      ++*hidden;
      names::ShownNameOf(name.data(), name.size(), &shown);
      onMessage(readmsg::Skipped(shown, outcome.Text()));
    }
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
}

// Reads every row's name and length into an index; each row left out is
// named through onMessage. Throws ReadError.
MountIndex ReadIndex(ArchiveDb& db, const std::function<void(const std::string&)>& onMessage,
                     std::size_t* hidden) {
  MountIndex::Builder builder;
  RowCursor cursor(db, -1, false);
  ArchiveRow row;
  std::string shown;
  while (cursor.Next(&row)) {
    if (!row.hasName) {
      ++*hidden;
      onMessage(readmsg::SkippedNamelessRow(row.rowid));
      continue;
    }
    names::ShownNameOf(row.name.data(), row.name.size(), &shown);
    if (row.dataType == ArchiveRow::kNull || row.dataType == ArchiveRow::kNumber) {
      ++*hidden;
      onMessage(readmsg::Skipped(shown, row.dataType == ArchiveRow::kNull ? readmsg::kNullData
                                                                        : readmsg::kNumberData));
      continue;
    }
    const AddOutcome outcome = builder.Add(row.name, row.length, row.rowid);
    if (!outcome.shown()) {
      ++*hidden;
      onMessage(readmsg::Skipped(shown, outcome.Text()));
    }
  }
  ReadEntries(db, onMessage, hidden, &builder);
  return builder.Finish();
}

}  // namespace

void ServeMount(const MountOptions& options,
                const std::function<void(const std::string&)>& onMessage,
                const std::function<void(const MountSummary&)>& onReady) {
  // The database as extract judges it, and the file it is at this moment.
  std::unique_ptr<ArchiveDb> checked(new ArchiveDb(options.database));
  struct stat dbStat;
  if (::stat(options.database.c_str(), &dbStat) != 0) {
    throw ReadError(ReadError::kFailed, options.database + ": " + ErrnoText(errno));
  }
  CheckMountpoint(options.mountpoint);
  const std::string mountpoint = AbsolutePath(options.mountpoint, "directory");
  const std::string database = AbsolutePath(options.database, "file");
  if (::access("/dev/fuse", F_OK) != 0) {
    throw ReadError(ReadError::kFailed,
                    "/dev/fuse: " + ErrnoText(errno) + " (FUSE is not available here)");
  }

  const unsigned connections =
      options.connections > 0 ? options.connections : DefaultConnections();
  ReaderPool pool(database, *checked, connections);
  checked.reset();
  MountSummary summary;
  MountIndex index = ReadIndex(pool.First(), onMessage, &summary.hidden);
  summary.files = index.FileCount();
  summary.folders = index.NodeCount() - index.FileCount() - index.LinkCount() - 1;
  summary.bytes = index.TotalBytes();
  Filesystem fs(std::move(index), pool, dbStat.st_mtim, onMessage);

  // The caller's options may name the file system otherwise; "ro" and
  // default_permissions come last, so that no "-o rw" makes the mount
  // writable (the kernel would then open files for writing on its own).
  std::vector<std::string> arguments{"blobloader-cli", "-o",
                                     "subtype=blobloader,fsname=" + OptionValue(database)};
  for (const std::string& option : options.fuseOptions) {
    arguments.push_back("-o");
    arguments.push_back(option);
  }
  arguments.push_back("-o");
  arguments.push_back("ro,default_permissions");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size() - 1), argv.data());
  const fuse_lowlevel_ops ops = Operations();
  std::unique_ptr<fuse_session, SessionDeleter> session(
      fuse_session_new(&args, &ops, sizeof ops, &fs));
  fuse_opt_free_args(&args);
  if (!session) {
    throw ReadError(ReadError::kUnusable, "the FUSE options were refused (see the line above)");
  }
  KernelMount mounted(session.get(), mountpoint);
  SignalHandlers signals(session.get());
  std::unique_ptr<fuse_loop_config, LoopConfigDeleter> loop(fuse_loop_cfg_create());
  if (!loop) throw std::bad_alloc();
  fuse_loop_cfg_set_max_threads(loop.get(), connections);
  fuse_loop_cfg_set_idle_threads(loop.get(), connections);
  onReady(summary);
  const int rc = fuse_session_loop_mt(session.get(), loop.get());
  if (rc < 0) {
    throw ReadError(ReadError::kFailed,
                    mountpoint + ": serving the mount failed: " + ErrnoText(-rc));
  }
}

}  // namespace mount
}  // namespace blobloader
