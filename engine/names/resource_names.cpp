/*
 * Translates between walk paths, stored names and shown names, turns names into relative paths for
 * extraction, and selects names by pattern. NameSelection sorts its patterns once, in the
 * constructor, into a hash table of literals and a remainder that needs fnmatch. Select then tries
 * the name as shown and, for loose patterns, again without its leading part. Both passes set the
 * matched flags that Unmatched reads, so Unmatched gives its final answer once all names have gone
 * through Select.
 */
#include "engine/names/resource_names.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

namespace blobloader {
namespace names {

void StoredNameOf(const std::string& walkPath, std::string* out) {
  out->assign(walkPath);
  // One byte replaces one byte, so the length stays the same, which IsStoredNameOf relies on. A
  // '\' already in walkPath is kept and can no longer be told from a separator: "a/b" and "a\b"
  // are both stored as "a\b".
  std::replace(out->begin(), out->end(), '/', '\\');
}

bool IsStoredNameOf(const char* stored, std::size_t size, const std::string& walkPath) {
  // Equal sizes also keep walkPath[i] within bounds in the loop below.
  if (size != walkPath.size()) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (stored[i] != (walkPath[i] == '/' ? '\\' : walkPath[i])) return false;
  }
  return true;
}

void ShownNameOf(const char* stored, std::size_t size, std::string* out) {
  out->assign(stored, size);
  std::replace(out->begin(), out->end(), '\\', '/');
}

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "";
    case Refusal::kParentComponent:
      return "the name has a \"..\" component";
    case Refusal::kNulByte:
      return "the name holds a NUL byte";
    case Refusal::kNothingLeft:
      return "no path is left of the name";
  }
  return "";
}

Refusal SplitForExtraction(const std::string& name, unsigned strip, std::string* relative,
                           bool* droppedParents) {
  // Checked on the whole name first, so a NUL refuses the name even in a component that strip
  // would drop.
  if (name.find('\0') != std::string::npos) return Refusal::kNulByte;
  relative->clear();
  bool parent = false;
  std::size_t start = 0;
  // With <= an empty name or one that ends in a separator gets a last pass of length 0, which adds
  // nothing; start then becomes size + 1 and ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::size_t length = end - start;
    const bool dot = length == 1 && name[start] == '.';
    const bool dotDot = length == 2 && name[start] == '.' && name[start + 1] == '.';
    if (length > 0 && !dot) {
      // A ".." uses up strip like an ordinary component, while empty and "." components do not.
      // With strip 1, "../a/b" gives "a/b" and leaves *droppedParents alone, and "a/../b" gives
      // "b" because its ".." now leads.
      if (strip > 0) {
        --strip;
      } else if (dotDot && relative->empty()) {
        // Leading ".." components go as leading separators do (a source
        // given as "../dir" stores names that start with one).
        if (droppedParents != nullptr) *droppedParents = true;
      } else {
        // Reached when a component was already kept, as in "a/../b" with strip 0; the refusal
        // follows after the loop.
        if (dotDot) parent = true;
        if (!relative->empty()) relative->push_back('/');
        relative->append(name, start, length);
      }
    }
    start = end + 1;
  }
  if (parent) return Refusal::kParentComponent;
  if (relative->empty()) return Refusal::kNothingLeft;
  return Refusal::kNone;
}

std::size_t LeadingPartsLength(const std::string& shownName) {
  std::size_t at = 0;
  for (;;) {
    while (at < shownName.size() && shownName[at] == '/') ++at;
    std::size_t end = shownName.find('/', at);
    if (end == std::string::npos) return at;  // the last component stays
    const std::size_t length = end - at;
    // Compares with the first length characters of "..", so length 1 tests for "." and length 2
    // for "..". In "/../a/b" the ".." spans 1 to 3, the next '/' is skipped, and "a" at 4 ends the
    // search with 4.
    const bool dots = (length == 1 || length == 2) && shownName.compare(at, length, "..", length) == 0;
    if (!dots) return at;
    at = end;
  }
}

NameSelection::NameSelection(const std::vector<std::string>& patterns) {
  for (const std::string& given : patterns) {
    Pattern pattern;
    pattern.given = given;
    pattern.text = given;
    while (pattern.text.size() > 1 && pattern.text.back() == '/') pattern.text.pop_back();
    pattern.loose = !pattern.text.empty() && pattern.text[0] != '/';
    if (pattern.loose) m_hasLoose = true;
    // A '\' counts as a glob character because fnmatch reads it as an escape.
    pattern.literal = pattern.text.find_first_of("*?[\\") == std::string::npos;
    if (pattern.text.empty()) {
      // Selects nothing (an empty name would otherwise match every name's
      // part before its leading '/').
    } else if (pattern.literal) {
      // The size before the push_back below is this pattern's index. The list is needed because
      // "a" and "a/" share the text "a" and both must be marked.
      m_literals[pattern.text].push_back(m_patterns.size());
    } else {
      m_hasGlobs = true;
    }
    m_patterns.push_back(pattern);
  }
}

bool NameSelection::Matches(const Pattern& pattern, const std::string& name) {
  const std::string& text = pattern.text;
  m_scratch.assign(name);
  if (::fnmatch(text.c_str(), m_scratch.c_str(), 0) == 0) return true;
  for (std::size_t slash = m_scratch.find('/', 1); slash != std::string::npos;
       slash = m_scratch.find('/', slash + 1)) {
    // Ends the string at this '/' so that fnmatch sees the directory prefix without a copy. For
    // "a/b/c" the tries are the whole name, "a", then "a/b". The '/' must be put back before the
    // search for the next one.
    m_scratch[slash] = '\0';
    const bool match = ::fnmatch(text.c_str(), m_scratch.c_str(), 0) == 0;
    m_scratch[slash] = '/';
    if (match) return true;
  }
  return false;
}

bool NameSelection::Select(const std::string& shownName) {
  if (m_patterns.empty()) return true;
  // A hit here does not end the work: a loose pattern may match just the stripped name and still
  // needs its mark.
  bool selected = SelectAs(shownName, false);
  if (m_hasLoose) {
    // A pattern without a leading '/' also matches the name without its
    // leading separators and "." or ".." components, as tar matches members.
    const std::size_t lead = LeadingPartsLength(shownName);
    if (lead > 0) {
      // Needs a buffer apart from m_scratch, which SelectAs overwrites while it still reads the
      // name.
      m_stripped.assign(shownName, lead, std::string::npos);
      if (SelectAs(m_stripped, true)) selected = true;
    }
  }
  return selected;
}

bool NameSelection::SelectAs(const std::string& name, bool looseOnly) {
  bool selected = false;
  if (!m_literals.empty()) {
    // A literal pattern selects the name when it is the name or the name up
    // to a '/' ("/" selects every name that starts with one).
    auto lookUp = [&](std::size_t length) {
      m_scratch.assign(name, 0, length);
      const auto found = m_literals.find(m_scratch);
      if (found == m_literals.end()) return;
      for (std::size_t index : found->second) {
        if (looseOnly && !m_patterns[index].loose) continue;
        m_patterns[index].matched = true;
        selected = true;
      }
    };
    for (std::size_t end = 0; end < name.size(); ++end) {
      if (name[end] == '/') lookUp(end);
    }
    lookUp(name.size());
    // The loop cuts before each '/', so "/a/b" looks up "", "/a" and "/a/b" but not "/". The
    // prefix "" finds nothing, since empty patterns are not put in the table.
    if (!name.empty() && name[0] == '/' && name.size() > 1) lookUp(1);
  }
  if (!m_hasGlobs) return selected;
  for (Pattern& pattern : m_patterns) {
    if (pattern.literal || (looseOnly && !pattern.loose)) continue;
    // A pattern already known to match something only decides rows that no
    // other pattern selected yet.
    if (pattern.matched && selected) continue;
    if (Matches(pattern, name)) {
      pattern.matched = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> NameSelection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (const Pattern& pattern : m_patterns) {
    // Repeated patterns are reported separately, and an empty pattern is reported too, since
    // nothing marks it.
    if (!pattern.matched) unmatched.push_back(pattern.given);
  }
  return unmatched;
}

}  // namespace names
}  // namespace blobloader
