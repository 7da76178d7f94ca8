#include "cli/faults/support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace blobloader {
namespace faults {
namespace {

// Moves the process into its own mount namespace once, with every mount
// private, so that new mounts do not reach the rest of the machine.
void EnterPrivateNamespace() {
  static bool entered = false;
  if (entered) return;
  if (::unshare(CLONE_NEWNS) == 0) {
    ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  }
  entered = true;
}

}  // namespace

PrivateMount PrivateMount::Tmpfs(const std::string& dir, const std::string& size) {
  return PrivateMount("tmpfs", dir, "tmpfs", 0, "size=" + size + ",mode=0755");
}

PrivateMount PrivateMount::Bind(const std::string& from, const std::string& dir) {
  return PrivateMount(from, dir, nullptr, MS_BIND, std::string());
}

PrivateMount::PrivateMount(const std::string& source, const std::string& dir, const char* type,
                           unsigned long flags, const std::string& options)
    : m_dir(dir) {
  EnterPrivateNamespace();
  if (::mount(source.c_str(), dir.c_str(), type, flags,
              options.empty() ? nullptr : options.c_str()) != 0) {
    m_why = std::string("cannot mount at ") + dir + " (needs root): " + std::strerror(errno);
    return;
  }
  m_mounted = true;
}

PrivateMount::PrivateMount(PrivateMount&& other) noexcept
    : m_dir(std::move(other.m_dir)), m_why(std::move(other.m_why)), m_mounted(other.m_mounted) {
  other.m_mounted = false;
}

PrivateMount::~PrivateMount() {
  if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
}

}  // namespace faults
}  // namespace blobloader
