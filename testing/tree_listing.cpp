/*
 * Looks at a directory tree through plain open, stat and read calls. Both recursive walks get
 * their names from one helper that closes its descriptor before returning, so deep trees do not
 * pile up open descriptors. The listing is sorted at the end, while the walk-order list keeps
 * readdir's order. Entries whose status cannot be read are left out silently.
 */
#include "testing/tree_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/temp_tree.h"

namespace blobloader {
namespace testing {
namespace {

// Names in directory path in readdir order, without "." and ".."; empty when
// it cannot be opened. Opened as opendir does (never blocks on a FIFO).
std::vector<std::string> Names(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> names = ListNames(fd);
  ::close(fd);
  return names;
}

char TypeLetter(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  return 'o';
}

void List(const std::string& root, const std::string& rel, std::vector<std::string>* lines) {
  for (const std::string& name : Names(root + "/" + rel)) {
    // rel is empty only at the root; without this case top-level paths would start with a slash.
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat((root + "/" + child).c_str(), &st) != 0) continue;
    // Directory sizes depend on the file system, so they are written as 0. The mode is printed in
    // decimal: a 5-byte a.txt with mode 0644 gives "f 5 420 a.txt".
    lines->push_back(std::string(1, TypeLetter(st.st_mode)) + " " +
                     std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size) + " " +
                     std::to_string(st.st_mode & 07777) + " " + child);
    if (S_ISDIR(st.st_mode)) List(root, child, lines);
  }
}

void Walk(const std::string& dir, std::vector<std::string>* files) {
  for (const std::string& name : Names(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(path);
    // lstat this time: a link to a directory is not entered, so link cycles cannot make the walk
    // endless.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Walk(path, files);
  }
}

}  // namespace

std::string TreeListing(const std::string& root) {
  std::vector<std::string> lines;
  List(root, "", &lines);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> RegularFilesInWalkOrder(const std::string& root) {
  std::vector<std::string> files;
  Walk(root, &files);
  return files;
}

std::vector<std::string> NamesInReaddirOrder(const std::string& dir) { return Names(dir); }

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::int64_t BytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  // Each line is a name with its colon and a number; if the file cannot be opened, the first
  // extraction fails and -1 is returned.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace testing
}  // namespace blobloader
