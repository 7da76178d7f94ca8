// ExcludeRules: the globs of --exclude and --exclude-from, and the decision
// whether an entry of a walk is left out.
//
// A glob that holds a "/" is matched against the entry's path relative to
// the source ("sub/dir/name"); one without is matched against the entry's
// name alone, at any depth. Matching is fnmatch(3) with FNM_PATHNAME: "*",
// "?" and "[...]" never match a "/", and a leading "." is an ordinary
// character ("*~" matches ".x~"). A leading "/" anchors the glob at the
// source (it is dropped and the rest matched against the relative path); a
// trailing "/" makes it match directories only.
//
// Thread-safety: immutable once built; Excludes may run on any thread.
#ifndef BLOBLOADER_ENGINE_EXCLUDE_RULES_H_
#define BLOBLOADER_ENGINE_EXCLUDE_RULES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace blobloader {

class ExcludeRules {
 public:
  // No globs: nothing is excluded.
  ExcludeRules() = default;
  // Compiles globs (empty ones are ignored). Never throws for any text.
  explicit ExcludeRules(const std::vector<std::string>& globs);

  // True when there is no glob.
  bool empty() const { return m_globs.empty(); }

  // True when the entry whose path relative to the source is relative and
  // whose last element is name (a suffix of relative) is left out.
  // isDirectory: the entry is a directory (links to directories are not).
  // Both texts are NUL-terminated native bytes.
  bool Excludes(const char* relative, const char* name, bool isDirectory) const;

 private:
  struct Glob {
    std::string pattern;
    bool againstPath;     // match the relative path, not the name
    bool directoriesOnly;
  };
  std::vector<Glob> m_globs;
};

// The largest exclusion file and line ReadExcludeFile takes (a glob is at
// most a path, and PATH_MAX is 4096).
constexpr std::size_t kMaxExcludeFileBytes = 1u << 20;
constexpr std::size_t kMaxExcludeLineBytes = 4096;

// Reads the exclusion file at path: one glob per line; lines whose first
// character other than blanks is "#" and lines of blanks only are ignored; a
// line's trailing "\r" (a file written on Windows) is dropped, other blanks
// are part of the glob. Appends the globs to *globs and returns true, or
// returns false with "<path>: <reason>" in *error (nothing appended), also
// for a file of more than kMaxExcludeFileBytes or a line of more than
// kMaxExcludeLineBytes (its "\n" not counted).
bool ReadExcludeFile(const std::string& path, std::vector<std::string>* globs,
                     std::string* error);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_EXCLUDE_RULES_H_
