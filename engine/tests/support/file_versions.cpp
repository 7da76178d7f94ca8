/*
 * Produces and judges file contents for tests that read a file while it is being overwritten. The
 * rewriting functions fill files with the byte VersionByte picks, and the checking functions look
 * at the bytes a reader ended up with, where a mix of 'A' and 'B' betrays a torn read.
 */
#include "engine/tests/support/file_versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace blobloader {
namespace testing {

char VersionByte(unsigned long n) { return n % 2 == 0 ? 'A' : 'B'; }

bool RewriteInPlace(const std::string& path, std::size_t size, unsigned long n) {
  const std::vector<char> bytes(size, VersionByte(n));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  // A short write resumes at done; an error leaves the file part old, part new.
  while (done < size) {
    const ssize_t written = ::pwrite(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
  return done == size;
}

int RewriteEachInPlace(const std::vector<std::string>& paths, std::size_t size, unsigned long n) {
  int slow = 0;
  for (const std::string& path : paths) {
    const auto start = std::chrono::steady_clock::now();
    RewriteInPlace(path, size, n);
    // The comparison adds 0 or 1; the time covers open, writes and close.
    slow += std::chrono::steady_clock::now() - start >= kSlowRewrite;
  }
  return slow;
}

bool IsOneWholeVersion(const std::string& data, std::size_t size) {
  if (data.size() != size) return false;
  if (data.empty()) return true;
  const char first = data[0];
  // For "AAB" and size 3, the search stops at index 2, so the result is false.
  return (first == 'A' || first == 'B') && data.find_first_not_of(first) == std::string::npos;
}

std::string DescribeVersions(const std::string& data) {
  const auto a = std::count(data.begin(), data.end(), 'A');
  const auto b = std::count(data.begin(), data.end(), 'B');
  // "AAB?" gives "2 'A', 1 'B', 1 other of 4 bytes".
  return std::to_string(a) + " 'A', " + std::to_string(b) + " 'B', " +
         std::to_string(static_cast<long>(data.size()) - a - b) + " other of " +
         std::to_string(data.size()) + " bytes";
}

}  // namespace testing
}  // namespace blobloader
