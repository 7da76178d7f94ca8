// Writing files below an extraction directory DEST without ever writing
// outside it, whatever is already there: every directory below DEST is
// opened one component at a time relative to its parent without following a
// symbolic link (O_DIRECTORY | O_NOFOLLOW), and every file is created without
// following one (O_CREAT | O_EXCL | O_NOFOLLOW), so a link planted in DEST or
// in a directory made on the way is never written through. Relative paths
// come from names::SplitForExtraction: no "..", "." or empty components.
//
// Modes are the process's umask applied to 0777 (directories) and 0666
// (files); times are the time of writing.
//
// Thread-safety: a SafeTree is used by one thread (the one that decides where
// each file goes). The directory handles it hands out may be used by any
// thread while they are held; a FileWrite is used by one thread at a time.
#ifndef BLOBLOADER_ENGINE_SAFE_WRITER_H_
#define BLOBLOADER_ENGINE_SAFE_WRITER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/base/posix_io.h"

namespace blobloader {

// A directory below DEST, open; shared by the files written into it.
typedef std::shared_ptr<const UniqueFd> DirHandle;

// Why a file could not be written: the errno and the relative path it
// concerns, with a text that says it in words.
struct WriteProblem {
  int error = 0;
  std::string text;  // e.g. "DEST/a/b is a symbolic link", "exists; left untouched"
  // True for failures that no other file would escape either (disk full,
  // I/O error, read-only file system, out of memory or descriptors).
  bool Fatal() const;
};

class SafeTree {
 public:
  // Opens dest as the root (a link there is followed: the caller named it),
  // creating it (one level only) when it is missing. Returns false with
  // *problem set when dest cannot be made or opened, or is not a directory.
  // REQUIRES: called once, before Parent.
  bool Open(const std::string& dest, WriteProblem* problem);

  // The open directory that will hold the file `relative` (components
  // joined by '/'), with its missing directories made; its last component
  // goes to *leaf. Returns null with *problem set when a component cannot be
  // made or opened (a link, a file, no permission...).
  // REQUIRES: Open returned true; relative as described above.
  DirHandle Parent(const std::string& relative, std::string* leaf, WriteProblem* problem);

  // "DEST/relative": how a file is named in problems.
  std::string PathOf(const std::string& relative) const { return m_dest + "/" + relative; }

  // The open directory `dir` (relative to the root, "" for the root itself),
  // made with its missing parents; null with *problem set as for Parent.
  DirHandle Directory(const std::string& dir, WriteProblem* problem);

 private:

  std::string m_dest;
  DirHandle m_root;
  // Recently opened directories by relative path; cleared when it grows
  // beyond a bound (handles in use stay open through their holders).
  std::unordered_map<std::string, DirHandle> m_cache;
};

// One file being written: created on construction, removed on destruction
// unless Commit succeeded, so a failure or a cancel never leaves a
// half-written file. With overwrite, the data goes to a temporary file in the
// same directory that Commit renames over the name (an existing file is
// replaced whole or not at all); without it, an existing name is refused.
class FileWrite {
 public:
  // Creates leaf in dir; path is how the file is named in problems
  // (SafeTree::PathOf). ok() tells whether that worked; else problem().
  FileWrite(const DirHandle& dir, const std::string& leaf, const std::string& path,
            bool overwrite);
  ~FileWrite();  // removes what it created unless committed; never throws
  FileWrite(const FileWrite&) = delete;
  FileWrite& operator=(const FileWrite&) = delete;

  bool ok() const { return m_fd.get() >= 0 || m_committed; }
  // The new file's descriptor (-1 once committed), e.g. to set its modes
  // and times before Commit.
  int fd() const { return m_fd.get(); }
  const WriteProblem& problem() const { return m_problem; }

  // Appends size bytes. Returns false (problem() set) on failure.
  bool Write(const char* data, std::size_t size);
  // Closes the file and, with overwrite, renames it over leaf. Returns false
  // (problem() set, the file removed) on failure. REQUIRES: ok().
  bool Commit();

 private:
  void Fail(int error, const std::string& what);

  DirHandle m_dir;
  std::string m_leaf;
  std::string m_path;
  std::string m_created;  // the name made in m_dir: leaf, or the temporary
  bool m_overwrite;
  bool m_committed = false;
  UniqueFd m_fd;
  WriteProblem m_problem;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SAFE_WRITER_H_
