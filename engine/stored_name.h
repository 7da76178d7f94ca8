// The name Resources stores for a file: its walk path with every "/"
// written as "\" (the path's other bytes as they are).
//
// Thread-safety: plain functions; any thread.
#ifndef BLOBLOADER_ENGINE_STORED_NAME_H_
#define BLOBLOADER_ENGINE_STORED_NAME_H_

#include <algorithm>
#include <cstddef>
#include <string>

namespace blobloader {

// The stored name of the walk path.
inline std::string StoredNameOf(const std::string& path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// True when the size bytes at stored are the stored name of the walk path,
// compared without building it (the quick check of an update does this for
// every file).
inline bool IsStoredNameOf(const char* stored, std::size_t size, const std::string& path) {
  if (size != path.size()) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (stored[i] != (path[i] == '/' ? '\\' : path[i])) return false;
  }
  return true;
}

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_STORED_NAME_H_
