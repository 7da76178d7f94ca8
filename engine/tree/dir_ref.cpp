/*
 * Keeps the open-directory count in step with each handle's lifetime, and can close the stream
 * before the descriptor.
 */
#include "engine/tree/dir_ref.h"

#include <unistd.h>

namespace blobloader {

namespace {
std::atomic<std::uint64_t> g_lastId{0};
}  // namespace

DirRef::DirRef(DIR* dir, int fd, bool ownsFd, std::atomic<long>* openCount)
    : m_dir(dir),
      m_fd(fd),
      m_ownsFd(ownsFd),
      m_openCount(openCount),
      m_id(g_lastId.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (m_dir != nullptr || m_ownsFd) m_openCount->fetch_add(1, std::memory_order_relaxed);
}

DirRef::~DirRef() {
  if (m_dir != nullptr || m_ownsFd) m_openCount->fetch_sub(1, std::memory_order_relaxed);
  if (m_dir != nullptr) ::closedir(m_dir);
  if (m_ownsFd) ::close(m_fd);
}

void DirRef::EndListing() {
  // An fd not owned here is the stream's own: closedir would close it under entries still to be
  // opened.
  if (!m_ownsFd || m_dir == nullptr) return;
  ::closedir(m_dir);
  // Prevents a second closedir; m_ownsFd still makes the destructor lower the count.
  m_dir = nullptr;
}

}  // namespace blobloader
