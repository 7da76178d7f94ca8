#include "engine/tests/support/file_versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace blobloader {
namespace testing {

char VersionByte(unsigned long n) { return n % 2 == 0 ? 'A' : 'B'; }

bool RewriteInPlace(const std::string& path, std::size_t size, unsigned long n) {
  const std::size_t piece = std::size_t{1} << 20;
  const std::vector<char> bytes(std::min(piece, size), VersionByte(n));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < size; offset += piece) {
    const std::size_t length = std::min(piece, size - offset);
    ok = ::pwrite(fd, bytes.data(), length, static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(length);
  }
  ::close(fd);
  return ok;
}

bool IsOneWholeVersion(const std::string& data, std::size_t size) {
  if (data.size() != size) return false;
  if (data.empty()) return true;
  const char first = data[0];
  return (first == 'A' || first == 'B') && data.find_first_not_of(first) == std::string::npos;
}

std::string DescribeVersions(const std::string& data) {
  const auto a = std::count(data.begin(), data.end(), 'A');
  const auto b = std::count(data.begin(), data.end(), 'B');
  return std::to_string(a) + " 'A', " + std::to_string(b) + " 'B', " +
         std::to_string(static_cast<long>(data.size()) - a - b) + " other of " +
         std::to_string(data.size()) + " bytes";
}

}  // namespace testing
}  // namespace blobloader
