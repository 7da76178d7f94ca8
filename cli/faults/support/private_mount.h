// PrivateMount: a mount that only this test process and its children see,
// for the fault cases that need a small file system (disk full) or a second
// way into a directory (a bind mount). The first mount moves the process into
// a private mount namespace, so nothing stays mounted if the test dies; where
// that is refused, the mount is made in place and unmounted at the end.
//
// Thread-safety: create and destroy on the test's thread, before starting
// threads of its own (the namespace change applies to the calling thread).
#ifndef BLOBLOADER_CLI_FAULTS_SUPPORT_PRIVATE_MOUNT_H_
#define BLOBLOADER_CLI_FAULTS_SUPPORT_PRIVATE_MOUNT_H_

#include <string>

namespace blobloader {
namespace faults {

class PrivateMount {
 public:
  // A tmpfs of `size` (mount's size= text, e.g. "2m") at dir.
  static PrivateMount Tmpfs(const std::string& dir, const std::string& size);
  // The directory `from` bind-mounted at dir.
  static PrivateMount Bind(const std::string& from, const std::string& dir);

  // Unmounts (lazily) when mounted. Never throws.
  ~PrivateMount();
  PrivateMount(PrivateMount&& other) noexcept;
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  PrivateMount& operator=(PrivateMount&&) = delete;

  // Whether the mount was made; why() says why not (e.g. not root).
  bool ok() const { return m_mounted; }
  const std::string& why() const { return m_why; }

 private:
  // REQUIRES: dir exists.
  PrivateMount(const std::string& source, const std::string& dir, const char* type,
               unsigned long flags, const std::string& options);

  std::string m_dir;
  std::string m_why;
  bool m_mounted = false;
};

}  // namespace faults
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_FAULTS_SUPPORT_PRIVATE_MOUNT_H_
