#include "engine/sqlite/write_behind_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "engine/base/posix_io.h"
#include "engine/sqlite/file_queue.h"
#include "engine/sqlite/sqlite_memory.h"

namespace blobloader {
namespace sqlite {
namespace {

// ------------------------------------------------------------------ the VFS

struct VfsData {
  sqlite3_vfs* base;
  WriteBehindOptions options;
};

// Our file: the VFS below's file follows it in the same allocation.
struct ShimFile {
  sqlite3_file file;
  sqlite3_file* real;
  FileQueue* queue;  // main database files only
  int sectorSize;
  int deviceCharacteristics;
  int lock;  // the lock level last granted
};

constexpr std::size_t kRealOffset = (sizeof(ShimFile) + 15) & ~std::size_t{15};

ShimFile* Shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Shim(file)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return Real(file)->pMethods; }
VfsData* Data(sqlite3_vfs* vfs) { return static_cast<VfsData*>(vfs->pAppData); }
sqlite3_vfs* Base(sqlite3_vfs* vfs) { return Data(vfs)->base; }

// --- files forwarded unchanged

int FwdClose(sqlite3_file* f) { return RealMethods(f)->xClose(Real(f)); }
int FwdRead(sqlite3_file* f, void* out, int n, sqlite3_int64 o) {
  return RealMethods(f)->xRead(Real(f), out, n, o);
}
int FwdWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 o) {
  return RealMethods(f)->xWrite(Real(f), in, n, o);
}
int FwdTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return RealMethods(f)->xTruncate(Real(f), size);
}
int FwdSync(sqlite3_file* f, int flags) { return RealMethods(f)->xSync(Real(f), flags); }
int FwdFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return RealMethods(f)->xFileSize(Real(f), size);
}
int FwdLock(sqlite3_file* f, int level) { return RealMethods(f)->xLock(Real(f), level); }
int FwdUnlock(sqlite3_file* f, int level) { return RealMethods(f)->xUnlock(Real(f), level); }
int FwdCheckReservedLock(sqlite3_file* f, int* out) {
  return RealMethods(f)->xCheckReservedLock(Real(f), out);
}
int FwdFileControl(sqlite3_file* f, int op, void* arg) {
  return RealMethods(f)->xFileControl(Real(f), op, arg);
}
int FwdSectorSize(sqlite3_file* f) { return RealMethods(f)->xSectorSize(Real(f)); }
int FwdDeviceCharacteristics(sqlite3_file* f) {
  return RealMethods(f)->xDeviceCharacteristics(Real(f));
}
int FwdShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (RealMethods(f)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return RealMethods(f)->xShmMap(Real(f), page, size, extend, out);
}
int FwdShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (RealMethods(f)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return RealMethods(f)->xShmLock(Real(f), offset, n, flags);
}
void FwdShmBarrier(sqlite3_file* f) {
  if (RealMethods(f)->iVersion >= 2) RealMethods(f)->xShmBarrier(Real(f));
}
int FwdShmUnmap(sqlite3_file* f, int deleteFlag) {
  if (RealMethods(f)->iVersion < 2) return SQLITE_OK;
  return RealMethods(f)->xShmUnmap(Real(f), deleteFlag);
}
int FwdFetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
  if (RealMethods(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return RealMethods(f)->xFetch(Real(f), offset, n, out);
}
int FwdUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  if (RealMethods(f)->iVersion < 3) return SQLITE_OK;
  return RealMethods(f)->xUnfetch(Real(f), offset, p);
}

const sqlite3_io_methods kForwardMethods = {
    3,          FwdClose,  FwdRead,          FwdWrite,       FwdTruncate,
    FwdSync,    FwdFileSize, FwdLock,        FwdUnlock,      FwdCheckReservedLock,
    FwdFileControl, FwdSectorSize, FwdDeviceCharacteristics, FwdShmMap, FwdShmLock,
    FwdShmBarrier, FwdShmUnmap, FwdFetch, FwdUnfetch,
};

// --- main database files, writes queued

FileQueue* Queue(sqlite3_file* f) { return Shim(f)->queue; }

int WbClose(sqlite3_file* f) {
  const int queued = Queue(f)->Answer(Queue(f)->Stop());
  // Also after a failed write (a full disk): the blocks beyond the end go.
  if (Shim(f)->lock >= SQLITE_LOCK_RESERVED) Queue(f)->ReleaseAllocation();
  const int rc = RealMethods(f)->xClose(Real(f));
  delete Queue(f);  // closes our own descriptor after the file below's
  Shim(f)->queue = nullptr;
  return queued != SQLITE_OK ? queued : rc;
}
int WbRead(sqlite3_file* f, void* out, int n, sqlite3_int64 o) {
  return Queue(f)->Answer(
      Queue(f)->Read(static_cast<unsigned char*>(out), static_cast<std::size_t>(n), o));
}
int WbWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 o) {
  return Queue(f)->Answer(
      Queue(f)->Write(static_cast<const unsigned char*>(in), static_cast<std::size_t>(n), o));
}
int WbTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = Queue(f)->PrepareTruncate(size)) return Queue(f)->Answer(rc);
  const int rc = FwdTruncate(f, size);
  if (rc == SQLITE_OK) Queue(f)->Resized(size);
  return rc;
}
int WbSync(sqlite3_file* f, int flags) {
  if (const int rc = Queue(f)->Complete()) return Queue(f)->Answer(rc);
  const int rc = FwdSync(f, flags);
  if (rc == SQLITE_OK) Queue(f)->Committed();
  return rc;
}
int WbFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Queue(f)->Answer(Queue(f)->Size(size));
}
int WbLock(sqlite3_file* f, int level) {
  const int completed =
      Shim(f)->lock == SQLITE_LOCK_NONE ? Queue(f)->Complete() : Queue(f)->Drain();
  if (completed != SQLITE_OK) return Queue(f)->Answer(completed);
  const int rc = FwdLock(f, level);
  if (rc != SQLITE_OK) return rc;
  if (Shim(f)->lock == SQLITE_LOCK_NONE) {
    // Another connection may have changed the file while it was not locked.
    sqlite3_int64 size = 0;
    if (FwdFileSize(f, &size) == SQLITE_OK) Queue(f)->Reload(size);
  }
  Shim(f)->lock = level;
  return SQLITE_OK;
}
int WbUnlock(sqlite3_file* f, int level) {
  // Others must find every write in the file once the lock is gone, and no
  // blocks of ours beyond its end.
  const int drained = Queue(f)->Answer(Queue(f)->Complete());
  if (Shim(f)->lock >= SQLITE_LOCK_RESERVED && level < SQLITE_LOCK_RESERVED) {
    Queue(f)->ReleaseAllocation();  // also after a failed write
  }
  const int rc = FwdUnlock(f, level);
  if (rc == SQLITE_OK) Shim(f)->lock = level;
  return drained != SQLITE_OK ? drained : rc;
}
int WbCheckReservedLock(sqlite3_file* f, int* out) {
  Queue(f)->Settle();
  return FwdCheckReservedLock(f, out);
}
int WbFileControl(sqlite3_file* f, int op, void* arg) {
  // Only a hint; the VFS below uses it to grow a file in chunks, which is
  // not configured here. Answered without waiting for the queue.
  if (op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_NOTFOUND;
  if (op == SQLITE_FCNTL_SYNC) {
    // The commit: its pages must be in the file, and a failure fails it.
    if (const int rc = Queue(f)->Complete()) return Queue(f)->Answer(rc);
    Queue(f)->Committed();
  } else {
    // Others reach the file below as it stands; SQLite ignores the result
    // of some of them (hints), so a failure is left for a later call.
    Queue(f)->Settle();
  }
  return FwdFileControl(f, op, arg);
}
int WbSectorSize(sqlite3_file* f) { return Shim(f)->sectorSize; }
int WbDeviceCharacteristics(sqlite3_file* f) { return Shim(f)->deviceCharacteristics; }

const sqlite3_io_methods kWriteBehindMethods = {
    1,       WbClose,     WbRead,  WbWrite,   WbTruncate,          WbSync,
    WbFileSize, WbLock,   WbUnlock, WbCheckReservedLock, WbFileControl, WbSectorSize,
    WbDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// --- the VFS

// True when vfs is one of SQLite's unix VFSs, whose files are plain files
// that a write to another descriptor of the same file writes the same way.
// Any other VFS below (one that checks, counts or changes what is written)
// is given every write.
bool IsUnixVfs(const sqlite3_vfs* vfs) {
  const sqlite3_vfs* unixVfs = sqlite3_vfs_find("unix");
  return unixVfs != nullptr && vfs->xOpen == unixVfs->xOpen;
}

// Opens the main database file name, just opened as file by the VFS below,
// for writing once more, so that the writer thread can write more than the
// VFS below takes in one call. Returns no descriptor when the file is read
// only, cannot be opened, or the name may no longer lead to the file below
// (SQLITE_FCNTL_HAS_MOVED; the name is checked before and after the open).
UniqueFd OpenOwnDescriptor(sqlite3_vfs* base, sqlite3_file* file, const char* name, int flags) {
  if (name == nullptr || (flags & SQLITE_OPEN_READWRITE) == 0 || !IsUnixVfs(base)) {
    return UniqueFd();
  }
  auto moved = [file] {
    int hasMoved = 1;
    return FwdFileControl(file, SQLITE_FCNTL_HAS_MOVED, &hasMoved) != SQLITE_OK || hasMoved != 0;
  };
  if (moved()) return UniqueFd();
  UniqueFd fd(::open(name, O_WRONLY | O_CLOEXEC));
  struct stat byFd {};
  struct stat byName {};
  if (!fd || ::fstat(fd.get(), &byFd) != 0 || ::stat(name, &byName) != 0 ||
      byFd.st_dev != byName.st_dev || byFd.st_ino != byName.st_ino || moved()) {
    return UniqueFd();
  }
  return fd;
}

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  ShimFile* shim = Shim(file);
  shim->file.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  shim->queue = nullptr;
  shim->lock = SQLITE_LOCK_NONE;
  sqlite3_vfs* base = Base(vfs);
  const int rc = base->xOpen(base, name, shim->real, flags, outFlags);
  // A file whose methods are set must be closed even when its open failed.
  if (shim->real->pMethods != nullptr) shim->file.pMethods = &kForwardMethods;
  if (rc != SQLITE_OK || (flags & SQLITE_OPEN_MAIN_DB) == 0) return rc;

  sqlite3_int64 size = 0;
  if (FwdFileSize(file, &size) != SQLITE_OK) return SQLITE_OK;  // stays a plain file
  shim->sectorSize = FwdSectorSize(file);
  shim->deviceCharacteristics = FwdDeviceCharacteristics(file);
  try {
    std::unique_ptr<FileQueue> queue(new FileQueue(
        shim->real, OpenOwnDescriptor(base, file, name, flags), Data(vfs)->options, size));
    queue->Start();
    shim->queue = queue.release();
    shim->file.pMethods = &kWriteBehindMethods;
  } catch (const std::exception&) {
    // No memory or no thread: the file is used without a queue.
  }
  return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return Base(vfs)->xDelete(Base(vfs), name, syncDir);
}
int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Base(vfs)->xAccess(Base(vfs), name, flags, out);
}
int VfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Base(vfs)->xFullPathname(Base(vfs), name, size, out);
}
void* VfsDlOpen(sqlite3_vfs* vfs, const char* name) { return Base(vfs)->xDlOpen(Base(vfs), name); }
void VfsDlError(sqlite3_vfs* vfs, int size, char* out) { Base(vfs)->xDlError(Base(vfs), size, out); }
void (*VfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Base(vfs)->xDlSym(Base(vfs), handle, symbol);
}
void VfsDlClose(sqlite3_vfs* vfs, void* handle) { Base(vfs)->xDlClose(Base(vfs), handle); }
int VfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xRandomness(Base(vfs), size, out);
}
int VfsSleep(sqlite3_vfs* vfs, int microseconds) {
  return Base(vfs)->xSleep(Base(vfs), microseconds);
}
int VfsCurrentTime(sqlite3_vfs* vfs, double* out) {
  return Base(vfs)->xCurrentTime(Base(vfs), out);
}
int VfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xGetLastError(Base(vfs), size, out);
}
int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Base(vfs)->xCurrentTimeInt64(Base(vfs), out);
}
int VfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Base(vfs)->xSetSystemCall(Base(vfs), name, call);
}
sqlite3_syscall_ptr VfsGetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xGetSystemCall(Base(vfs), name);
}
const char* VfsNextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xNextSystemCall(Base(vfs), name);
}

}  // namespace

int RegisterWriteBehindVfs(const char* name, sqlite3_vfs* base,
                           const WriteBehindOptions& options) {
  if (const int rc = sqlite3_initialize()) return rc;
  if (base == nullptr) return SQLITE_ERROR;
  // Both live as long as the process: SQLite keeps pointers to them.
  VfsData* data = new VfsData{base, options};
  sqlite3_vfs* vfs = new sqlite3_vfs();
  vfs->iVersion = std::min(base->iVersion, 3);
  vfs->szOsFile = static_cast<int>(kRealOffset) + base->szOsFile;
  vfs->mxPathname = base->mxPathname;
  vfs->zName = name;
  vfs->pAppData = data;
  vfs->xOpen = VfsOpen;
  vfs->xDelete = VfsDelete;
  vfs->xAccess = VfsAccess;
  vfs->xFullPathname = VfsFullPathname;
  vfs->xDlOpen = base->xDlOpen != nullptr ? VfsDlOpen : nullptr;
  vfs->xDlError = base->xDlError != nullptr ? VfsDlError : nullptr;
  vfs->xDlSym = base->xDlSym != nullptr ? VfsDlSym : nullptr;
  vfs->xDlClose = base->xDlClose != nullptr ? VfsDlClose : nullptr;
  vfs->xRandomness = VfsRandomness;
  vfs->xSleep = VfsSleep;
  vfs->xCurrentTime = VfsCurrentTime;
  vfs->xGetLastError = VfsGetLastError;
  if (vfs->iVersion >= 2) vfs->xCurrentTimeInt64 = VfsCurrentTimeInt64;
  if (vfs->iVersion >= 3) {
    vfs->xSetSystemCall = VfsSetSystemCall;
    vfs->xGetSystemCall = VfsGetSystemCall;
    vfs->xNextSystemCall = VfsNextSystemCall;
  }
  const int rc = sqlite3_vfs_register(vfs, 0);
  if (rc != SQLITE_OK) {
    delete vfs;
    delete data;
  }
  return rc;
}

const char* WriteBehindVfsName() {
  static const char kName[] = "blobloader-write-behind";
  // sqlite3_vfs_find initialises SQLite: its allocator is chosen first.
  static const bool registered = [] {
    UseCachingAllocator();
    return RegisterWriteBehindVfs(kName, sqlite3_vfs_find(nullptr), WriteBehindOptions()) ==
           SQLITE_OK;
  }();
  return registered ? kName : nullptr;
}

}  // namespace sqlite
}  // namespace blobloader
