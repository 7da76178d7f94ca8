#include "engine/tree/dir_list_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/tree/dir_ref.h"
#include "engine/base/posix_io.h"

namespace blobloader {

struct DirListAhead::Job {
  enum State { kPlanned, kListing, kDone, kTaken };

  DirPtr parent;   // held until the directory is opened
  int parentFd = -1;
  std::string name;
  State state = kPlanned;                // guarded by the owner's mutex
  bool dropped = false;                  // the walk will not take it; guarded
  std::unique_ptr<DirListing> listing;   // kDone
};

DirListing::~DirListing() {
  if (dir != nullptr) ::closedir(dir);
  if (ownsFd) ::close(fd);
}

std::unique_ptr<DirListing> ListOpened(int fd, bool examine) {
  std::unique_ptr<DirListing> listing(new DirListing);
  // The stream lists a descriptor of its own, so that it can be closed once
  // listed while fd stays for the entries (as DirWalker::PushLevel does).
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  listing->dir = ::fdopendir(listFd >= 0 ? listFd : fd);
  if (listing->dir == nullptr) {
    listing->error = errno;
    if (listFd >= 0) ::close(listFd);
    ::close(fd);
    return listing;
  }
  listing->fd = fd;
  listing->ownsFd = listFd >= 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing->dir);
    if (entry == nullptr) {
      listing->error = errno;  // 0 at the end
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    listing->entries.emplace_back(static_cast<std::uint32_t>(listing->names.size()),
                                  entry->d_type);
    listing->names.append(name, std::strlen(name) + 1);
    if (listing->entries.size() == DirListing::kMaxEntries) {
      listing->more = true;
      break;
    }
  }
  if (listing->ownsFd && !listing->more) {
    ::closedir(listing->dir);
    listing->dir = nullptr;
  }
  if (examine) {
    const int dirFd = listing->fd;
    listing->examined.resize(listing->entries.size());
    for (std::size_t i = 0; i < listing->entries.size(); ++i) {
      const unsigned char type = listing->entries[i].second;
      if (type != DT_REG && type != DT_LNK) continue;
      DirListing::Examined& examined = listing->examined[i];
      struct stat st;
      if (::fstatat(dirFd, listing->NameAt(i), &st, 0) != 0) {
        examined.error = errno;
      } else if (S_ISREG(st.st_mode)) {
        examined.regular = true;
        examined.status = StatusOf(st);
        examined.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
        examined.uid = st.st_uid;
        examined.gid = st.st_gid;
      }
    }
  }
  return listing;
}

std::unique_ptr<DirListing> OpenAndList(int parentFd, const char* name, bool examine) {
  const int fd = OpenAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    std::unique_ptr<DirListing> failed(new DirListing);
    failed->error = errno;
    return failed;
  }
  return ListOpened(fd, examine);
}

DirListAhead::DirListAhead(unsigned threads, std::size_t maxReady, bool examine)
    : m_maxReady(maxReady > 0 ? maxReady : 1), m_examine(examine) {
  try {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { HelperMain(); });
  } catch (...) {  // a thread could not be started
    Stop();
    throw;
  }
}

DirListAhead::~DirListAhead() {
  Stop();
  m_queue.clear();
}

void DirListAhead::Stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  m_threads.clear();
}

void DirListAhead::Plan(const DirPtr& parent, int parentFd, const std::vector<std::string>& names,
                        std::deque<JobPtr>* jobs, std::size_t behind) {
  if (names.empty()) return;
  std::vector<JobPtr> planned;
  planned.reserve(names.size());
  for (const std::string& name : names) {
    JobPtr job = std::make_shared<Job>();
    job->parent = parent;
    job->parentFd = parentFd;
    job->name = name;
    planned.push_back(job);
    jobs->push_back(job);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t at = std::min(behind, m_queue.size());
    m_queue.insert(m_queue.begin() + static_cast<std::ptrdiff_t>(at), planned.begin(),
                   planned.end());
  }
  m_work.notify_all();
}

std::unique_ptr<DirListing> DirListAhead::Take(const JobPtr& job) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_ready.wait(lock, [&] { return job->state != Job::kListing; });
  if (job->state == Job::kDone) return TakeDone(&lock, job);
  // No helper got to it: list it here (a helper that meets it later in the
  // queue passes over it).
  job->state = Job::kTaken;
  lock.unlock();
  std::unique_ptr<DirListing> listing = OpenAndList(job->parentFd, job->name.c_str(), m_examine);
  job->parent.reset();
  return listing;
}

std::unique_ptr<DirListing> DirListAhead::TakeIfDone(const JobPtr& job) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (job->state != Job::kDone) return nullptr;
  return TakeDone(&lock, job);
}

std::unique_ptr<DirListing> DirListAhead::TakeDone(std::unique_lock<std::mutex>* lock,
                                                   const JobPtr& job) {
  job->state = Job::kTaken;
  --m_readyCount;
  m_readyEntries -= job->listing->entries.size();
  std::unique_ptr<DirListing> listing = std::move(job->listing);
  lock->unlock();
  m_work.notify_one();  // a place is free
  return listing;
}

void DirListAhead::Drop(const JobPtr& job) {
  std::unique_ptr<DirListing> dropped;  // closed outside the lock
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    job->dropped = true;  // a helper listing it now lets its count go
    if (job->state == Job::kDone) {
      --m_readyCount;
      m_readyEntries -= job->listing->entries.size();
      dropped = std::move(job->listing);
    }
    if (job->state != Job::kListing) job->state = Job::kTaken;
  }
  m_work.notify_one();
}

const std::string& DirListAhead::NameOf(const JobPtr& job) { return job->name; }

void DirListAhead::HelperMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [&] {
      return m_stop || (!m_queue.empty() && m_readyCount < m_maxReady &&
                        m_readyEntries < kMaxEntriesReady);
    });
    if (m_stop) return;
    JobPtr job = std::move(m_queue.front());
    m_queue.pop_front();
    if (job->state != Job::kPlanned) continue;  // the walk took it itself
    job->state = Job::kListing;
    ++m_readyCount;  // counted from here on, so that the bound holds
    lock.unlock();
    std::unique_ptr<DirListing> listing;
    try {
      listing = OpenAndList(job->parentFd, job->name.c_str(), m_examine);
    } catch (const std::bad_alloc&) {
      listing.reset();
    }
    lock.lock();
    if (job->dropped) {  // dropped while it was listed
      job->state = Job::kTaken;
      --m_readyCount;
      lock.unlock();
      listing.reset();
      m_work.notify_all();  // a place is free
      lock.lock();
      continue;
    }
    if (!listing) {
      // No memory for the listing: the walk lists it itself when it gets
      // there (it may be waiting for it already).
      job->state = Job::kPlanned;
      --m_readyCount;
      m_ready.notify_all();
      continue;
    }
    m_readyEntries += listing->entries.size();
    job->listing = std::move(listing);
    job->parent.reset();
    job->state = Job::kDone;
    m_ready.notify_all();
  }
}

}  // namespace blobloader
