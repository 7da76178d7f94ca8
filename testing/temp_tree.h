// TempTree: a fresh directory under /tmp for one test, filled through small
// helpers and removed with everything in it when the object goes away, also
// when it holds directories without read or search permission, paths longer
// than PATH_MAX or trees a thousand levels deep.
//
// Every helper takes a path relative to the tree ("a/b/c.txt"; "" is the tree
// itself), creates missing parent directories, works below PATH_MAX limits
// (it walks the tree with openat, never opening a long path whole) and throws
// std::system_error naming the path when the file system refuses.
//
// Thread-safety: one thread at a time; the tree itself may be read by any
// thread or process while the object lives.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_TEMP_TREE_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_TEMP_TREE_H_

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace blobloader {
namespace testing {

class TempTree {
 public:
  // Creates a new empty directory /tmp/blobloader-test-XXXXXX (mode 0700).
  // Throws std::system_error when mkdtemp fails.
  TempTree();
  // Removes the tree recursively (making directories searchable first);
  // never throws, never follows a symbolic link out of the tree.
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The tree's absolute path, without a trailing "/".
  const std::string& Root() const { return m_root; }
  // Root() + "/" + rel, or Root() for an empty rel.
  std::string Path(const std::string& rel) const;

  // Creates or truncates the file rel (mode 0644) holding exactly bytes.
  void WriteFile(const std::string& rel, const std::string& bytes);
  // Creates or truncates the file rel (mode 0644) as a sparse file of size
  // bytes: one hole, no data written.
  void WriteSparse(const std::string& rel, off_t size);
  // Creates the directory rel and any missing parents (mode 0755); an
  // existing directory is fine.
  void MakeDir(const std::string& rel);
  // Creates a symbolic link rel whose content is target (not checked).
  void Symlink(const std::string& target, const std::string& rel);
  // Creates a FIFO rel (mode 0644).
  void MakeFifo(const std::string& rel);
  // Creates a unix-domain socket file rel by binding a socket to it (the
  // socket is closed, the file stays). REQUIRES: Path(rel) shorter than 108.
  void MakeSocket(const std::string& rel);
  // Creates a character device rel (same numbers as /dev/null). Returns
  // false when the process may not create devices (EPERM), throws otherwise.
  bool MakeCharDevice(const std::string& rel);
  // Sets the permission bits of rel (a symbolic link: of its target).
  void Chmod(const std::string& rel, mode_t mode);
  // Removes the file, link or empty directory rel.
  void Remove(const std::string& rel);
  // Sets the modification (and access) time of rel, a link's target; the
  // status-change time becomes now, as the kernel does it.
  void SetMtime(const std::string& rel, const struct timespec& when);
  // The modification time of rel (a link's target).
  struct timespec Mtime(const std::string& rel) const;

 private:
  // Opens the directory holding rel's last name (creating missing
  // directories on the way) and stores that name in *leaf. Returns the fd.
  int OpenParent(const std::string& rel, std::string* leaf) const;
  // Creates or truncates the file rel (mode 0644) for writing. Returns the fd.
  int CreateFile(const std::string& rel) const;

  std::string m_root;
};

// The names in the directory open at fd (without "." and ".."), all of them
// from its first entry on, in the order the file system lists them; empty
// when it cannot be read. fd stays open and owned by the caller.
std::vector<std::string> ListNames(int fd);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_TEMP_TREE_H_
