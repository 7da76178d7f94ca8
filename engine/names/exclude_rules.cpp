/*
 * Decides which entries of a walk are left out and loads the glob list from a file. The
 * constructor turns each text into a pattern plus two flags, and Excludes tries them in order
 * until one matches, so no glob can bring back an entry that another excludes. ReadExcludeFile
 * only gathers raw lines; slashes get their meaning later, in the constructor.
 */
#include "engine/names/exclude_rules.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "engine/base/posix_io.h"

namespace blobloader {

ExcludeRules::ExcludeRules(const std::vector<std::string>& globs) {
  for (std::string pattern : globs) {
    Glob glob;
    glob.directoriesOnly = false;
    // A lone "/" survives this loop, loses its slash below and is then dropped as empty.
    while (pattern.size() > 1 && pattern.back() == '/') {
      glob.directoriesOnly = true;
      pattern.pop_back();
    }
    // Tested after the trailing slashes go and before the leading one does: "build/" matches by
    // name at any depth, "/build" only the path "build".
    glob.againstPath = pattern.find('/') != std::string::npos;
    if (!pattern.empty() && pattern.front() == '/') pattern.erase(0, 1);
    if (pattern.empty()) continue;
    glob.pattern = std::move(pattern);
    m_globs.push_back(std::move(glob));
  }
}

bool ExcludeRules::Excludes(const char* relative, const char* name, bool isDirectory) const {
  for (const Glob& glob : m_globs) {
    if (glob.directoriesOnly && !isDirectory) continue;
    const char* subject = glob.againstPath ? relative : name;
    if (::fnmatch(glob.pattern.c_str(), subject, FNM_PATHNAME) == 0) return true;
  }
  return false;
}

bool ReadExcludeFile(const std::string& path, std::vector<std::string>* globs,
                     std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    *error = path + ": " + ErrnoText(errno);
    return false;
  }
  // Collected apart so that a failure halfway leaves *globs as it was.
  std::vector<std::string> read;
  std::string line;
  std::size_t total = 0;
  std::size_t lineNumber = 1;
  bool more = true;
  while (more) {
    const int c = std::fgetc(file.get());
    more = c != EOF;
    // Bounded: a device or a runaway file must not grow the list without end.
    if (more && ++total > kMaxExcludeFileBytes) {
      *error = path + ": longer than " + std::to_string(kMaxExcludeFileBytes) + " bytes";
      return false;
    }
    // One byte more than a line may hold is taken: it may be the "\r" of
    // a line written on Windows.
    const bool lineEnds = !more || c == '\n';
    if (!lineEnds && line.size() <= kMaxExcludeLineBytes) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (lineEnds && !line.empty() && line.back() == '\r') line.pop_back();
    if (!lineEnds || line.size() > kMaxExcludeLineBytes) {
      *error = path + ": line " + std::to_string(lineNumber) + " is longer than " +
               std::to_string(kMaxExcludeLineBytes) + " bytes";
      return false;
    }
    ++lineNumber;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') read.push_back(line);
    line.clear();
  }
  // fgetc returns EOF for a read error too, so only this check tells a cut-off list from a
  // complete one.
  if (std::ferror(file.get())) {
    *error = path + ": " + ErrnoText(errno);
    return false;
  }
  globs->insert(globs->end(), read.begin(), read.end());
  return true;
}

}  // namespace blobloader
