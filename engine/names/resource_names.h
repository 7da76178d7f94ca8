// The name rules of the database: how the import turns a walk path into the
// stored ResourceName, how a stored name is shown and matched (every '\' read
// as '/'), how it is split into the components of a path below an extraction
// directory (and when it is refused), and how shell patterns select names.
//
// Thread-safety: the free functions share no state (any thread). A
// NameSelection is used by one thread at a time.
#ifndef BLOBLOADER_ENGINE_RESOURCE_NAMES_H_
#define BLOBLOADER_ENGINE_RESOURCE_NAMES_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace blobloader {
namespace names {

// The ResourceName the import stores for a walk path (FeedItem::path): its
// bytes with every '/' written as '\'. Replaces *out. REQUIRES: out not null.
void StoredNameOf(const std::string& walkPath, std::string* out);
// True when the size bytes at stored are the stored name of walkPath,
// compared without building it (an update does this for every file).
bool IsStoredNameOf(const char* stored, std::size_t size, const std::string& walkPath);

// The name shown and matched for the stored name bytes [stored, stored +
// size): every '\' read as '/', every other byte unchanged. Replaces *out.
void ShownNameOf(const char* stored, std::size_t size, std::string* out);

// Why a name gives no path below the extraction directory.
enum class Refusal {
  kNone,
  kParentComponent,  // a ".." component is left after stripping
  kNulByte,          // the name holds a NUL byte
  kNothingLeft,      // no component is left after stripping
};

// The reason as shown after "Skipped NAME: " ("" for kNone).
const char* RefusalText(Refusal refusal);

// Splits a stored or shown name into path components: '\' and '/' both
// separate, empty and "." components are dropped (so leading separators go,
// as tar drops a leading '/'), then the first `strip` components are
// dropped, then the ".." components that lead what is left (as tar drops a
// leading "../"; *droppedParents, when not null, is set to true when there
// were any, else left alone). A ".." after another component is refused.
// Returns kNone and the components (each non-empty, no separator, no NUL,
// never "." or "..") joined with '/' in *relative, or a refusal (*relative
// is then unspecified). REQUIRES: relative not null.
Refusal SplitForExtraction(const std::string& name, unsigned strip, std::string* relative,
                           bool* droppedParents = nullptr);

// The length of the leading part of a shown name that a pattern without a
// leading '/' passes over: its leading '/' and the "." and ".." components
// among them ("/../a/b" -> 4, "a/b" -> 0). The last component always stays.
std::size_t LeadingPartsLength(const std::string& shownName);

// Which names a list of shell patterns selects. A pattern is matched with
// fnmatch (no flags: '*' also matches '/') against the whole shown name, and
// against each of its directory prefixes (the name up to a '/'), so a
// pattern naming a directory selects everything below it. Trailing '/' of a
// pattern are ignored. A pattern that does not start with '/' also matches
// the name without its leading part (LeadingPartsLength), as tar matches
// members: "etc/passwd" selects "/etc/passwd". An empty pattern selects
// nothing. No patterns select every name. Remembers which
// patterns selected something.
class NameSelection {
 public:
  explicit NameSelection(const std::vector<std::string>& patterns = std::vector<std::string>());

  // True when shownName is selected; marks every pattern that matches it.
  bool Select(const std::string& shownName);
  // The patterns (as given) that have selected nothing so far, in order.
  std::vector<std::string> Unmatched() const;

 private:
  struct Pattern {
    std::string given;    // as the caller gave it
    std::string text;     // without trailing '/'
    bool literal = true;  // no glob character: compared as bytes
    bool loose = false;   // no leading '/': also matches without the leading part
    bool matched = false;
  };
  // Select for name as it is, or (looseOnly) for the name without its
  // leading part, where only the loose patterns take part.
  bool SelectAs(const std::string& name, bool looseOnly);
  // True when the glob pattern matches name or a directory prefix of it.
  bool Matches(const Pattern& pattern, const std::string& name);

  std::vector<Pattern> m_patterns;
  // The literal patterns by text (indexes into m_patterns), looked up with
  // the name and each of its directory prefixes: a selection of many names
  // (a Contents window's selected rows) costs a few lookups per row, not a
  // comparison with every pattern.
  std::unordered_map<std::string, std::vector<std::size_t> > m_literals;
  bool m_hasGlobs = false;
  bool m_hasLoose = false;
  std::string m_stripped;  // the name without its leading part
  std::string m_scratch;  // a prefix of the name, for fnmatch and lookups
};

}  // namespace names
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_RESOURCE_NAMES_H_
