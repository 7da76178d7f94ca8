// FileStatus: what the quick check of an update compares to tell that a
// file has not changed since its row was written: size, modification and
// status-change times with nanoseconds, inode and device, as fstat or
// fstatat (links followed) gave them.
//
// Thread-safety: a plain value.
#ifndef BLOBLOADER_ENGINE_FILE_STATUS_H_
#define BLOBLOADER_ENGINE_FILE_STATUS_H_

#include <sys/stat.h>

#include <cstdint>

namespace blobloader {

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // st_mtim in nanoseconds since the epoch
  std::int64_t ctimeNs = 0;  // st_ctim likewise
  std::uint64_t inode = 0;
  std::uint64_t device = 0;

  bool operator==(const FileStatus& other) const {
    return size == other.size && mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs &&
           inode == other.inode && device == other.device;
  }
  bool operator!=(const FileStatus& other) const { return !(*this == other); }
};

// The status of st (a regular file's fstat).
inline FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  status.inode = st.st_ino;
  status.device = st.st_dev;
  return status;
}

// True when both name the same file (device and inode).
inline bool IsSameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_FILE_STATUS_H_
