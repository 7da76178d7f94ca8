/*
 * Overwrites files with a single repeated letter and checks whether data read back is one letter
 * throughout. Both public rewriters go through Rewrite, which also measures the time spent
 * writing; RewriteInPlace drops that time, while RewriteEachInPlace counts the slow ones. Nothing
 * here locks the file, so a concurrent reader may see two versions mixed.
 */
#include "testing/file_versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace blobloader {
namespace testing {

char VersionByte(unsigned long n) { return n % 2 == 0 ? 'A' : 'B'; }

namespace {

// RewriteInPlace, telling in *writing how long the writes took (the time the
// file held a mixture), opening and filling the buffer not counted.
bool Rewrite(const std::string& path, std::size_t size, unsigned long n,
             std::chrono::steady_clock::duration* writing) {
  const std::vector<char> bytes(size, VersionByte(n));
  // Without O_CREAT a missing file is a failure, and without O_TRUNC the file never shrinks while
  // a reader has it open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto start = std::chrono::steady_clock::now();
  std::size_t done = 0;
  // A short write continues at offset done. With size 0 nothing is written and the result is true.
  while (done < size) {
    const ssize_t written =
        ::pwrite(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  *writing = std::chrono::steady_clock::now() - start;
  ::close(fd);
  return done == size;
}

}  // namespace

bool RewriteInPlace(const std::string& path, std::size_t size, unsigned long n) {
  std::chrono::steady_clock::duration writing;
  return Rewrite(path, size, n, &writing);
}

int RewriteEachInPlace(const std::vector<std::string>& paths, std::size_t size, unsigned long n) {
  int slow = 0;
  for (const std::string& path : paths) {
    // Starts at zero because Rewrite leaves it untouched when the file cannot be opened; such a
    // file then does not count as slow.
    std::chrono::steady_clock::duration writing{0};
    Rewrite(path, size, n, &writing);
    slow += writing >= kSlowRewrite;
  }
  return slow;
}

bool IsOneWholeVersion(const std::string& data, std::size_t size) {
  if (data.size() != size) return false;
  if (data.empty()) return true;
  const char first = data[0];
  // Comparing with the first byte is enough: "AAB" fails at its third byte, and "CCC" fails
  // because C is neither version.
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
