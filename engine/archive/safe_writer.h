// Writing files below an extraction directory DEST without ever writing
// outside it, whatever is already there: every directory below DEST is
// opened one component at a time relative to its parent without following a
// symbolic link (O_DIRECTORY | O_NOFOLLOW), and every file is created without
// following one (O_CREAT | O_EXCL | O_NOFOLLOW), so a link planted in DEST or
// in a directory made on the way is never written through. Relative paths
// come from names::SplitForExtraction: no "..", "." or empty components.
//
// A directory handle is kept only to group files and to make directories
// below it; every file is created through a fresh resolution of its path
// below DEST's own handle (openat2 with RESOLVE_BENEATH and no links, or one
// component at a time where the kernel lacks it), so a directory that is
// moved out of DEST (or replaced by a link) while files are written is not
// written into: those files fail with WriteProblem::leftDest.
//
// Modes are the process's umask applied to 0777 (directories) and 0666
// (files); times are the time of writing.
//
// Thread-safety: a SafeTree is used by one thread (the one that decides where
// each file goes). The directory handles it hands out may be used by any
// thread while they are held; a FileWrite is used by one thread at a time.
#ifndef BLOBLOADER_ENGINE_SAFE_WRITER_H_
#define BLOBLOADER_ENGINE_SAFE_WRITER_H_

#include <sys/types.h>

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
  // The file's directory was moved away from DEST, or replaced, while the
  // extraction ran: the file was not written.
  bool leftDest = false;
  // True for failures that no other file would escape either (disk full,
  // I/O error, read-only file system, out of memory or descriptors).
  bool Fatal() const;
};

// Opens relative (components joined by '/', none "..", ".", or empty) below
// the directory open at rootFd without following a symbolic link in any
// component, the last one included, and without leaving that directory;
// flags as open(2)'s (O_NOFOLLOW and O_CLOEXEC are added), mode for
// O_CREAT. Returns the descriptor, or -1 with errno set (ELOOP or ENOTDIR
// for a link or a file on the way, ENOENT for a missing component). Any
// thread.
int OpenBelow(int rootFd, const std::string& relative, int flags, mode_t mode);
// The same one component at a time (openat with O_NOFOLLOW), which OpenBelow
// falls back to where the kernel has no openat2 or the path is too long for
// it. Any thread.
int OpenBelowStepwise(int rootFd, const std::string& relative, int flags, mode_t mode);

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
  // made or opened (a link, a file, no permission...). The handle returned
  // is valid until the next call of Parent (copy it to keep it); a path in
  // the same directory as the last one costs no lookup.
  // REQUIRES: Open returned true; relative as described above.
  const DirHandle& Parent(const std::string& relative, std::string* leaf, WriteProblem* problem);

  // "DEST/relative": how a file is named in problems.
  std::string PathOf(const std::string& relative) const { return m_dest + "/" + relative; }
  // DEST as given to Open.
  const std::string& dest() const { return m_dest; }
  // DEST's own handle. REQUIRES: Open returned true.
  const DirHandle& root() const { return m_root; }

  // The open directory `dir` (relative to the root, "" for the root itself),
  // made with its missing parents; null with *problem set as for Parent.
  DirHandle Directory(const std::string& dir, WriteProblem* problem);

 private:

  std::string m_dest;
  DirHandle m_root;
  // Recently opened directories by relative path; cleared when it grows
  // beyond a bound (handles in use stay open through their holders).
  std::unordered_map<std::string, DirHandle> m_cache;
  // What the last call of Parent gave, and the directory it was for.
  std::string m_lastPath;
  DirHandle m_last;
  bool m_haveLast = false;
};

// One file being written: created on construction, removed on destruction
// unless Commit succeeded, so a failure or a cancel never leaves a
// half-written file. With overwrite, the data goes to a temporary file in the
// same directory that Commit renames over the name (an existing file is
// replaced whole or not at all); without it, an existing name is refused.
class FileWrite {
 public:
  // Creates the file relative below root (through OpenBelow); dir is the
  // handle of its directory (SafeTree::Parent) and dest how DEST is named in
  // problems ("DEST/relative"). ok() tells whether that worked; else
  // problem(). REQUIRES: root, dir, relative and dest outlive the object.
  FileWrite(const DirHandle& root, const DirHandle& dir, const std::string& relative,
            const std::string& dest, bool overwrite);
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
  // Closes the file and, with overwrite, renames it over its name (in its
  // directory opened afresh below root). Returns false (problem() set, the
  // file removed) on failure. REQUIRES: ok().
  bool Commit();

 private:
  void Fail(int error, const std::string& what);
  const char* Leaf() const { return m_relative.c_str() + m_leafAt; }
  // The name made in m_dir: the leaf, or the temporary file.
  const char* Created() const;
  // Removes what the object created, if anything.
  void RemoveCreated();
  std::string Path() const { return m_dest + "/" + m_relative; }

  const DirHandle& m_root;
  const DirHandle& m_dir;
  const std::string& m_relative;
  const std::string& m_dest;
  std::size_t m_leafAt = 0;  // where the last component of m_relative starts
  std::string m_temporary;   // with overwrite: the temporary file's name
  bool m_overwrite;
  bool m_created = false;    // a file was made and is not removed yet
  bool m_committed = false;
  UniqueFd m_fd;
  WriteProblem m_problem;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SAFE_WRITER_H_
