/*
 * Builds a directory tree from row names, then answers lookups on it. The Builder keeps the nodes
 * in one growing array and finds a folder's entry through a hash set keyed on parent and name. Add
 * and AddEntry split a name into m_relative, let WalkToParent find or make its folders, then place
 * the last component. Finish turns the parent numbers into one child list with a sorted range per
 * directory, which Lookup searches by halves and Resolve walks component by component. Rows go in
 * first, then entries, then Finish.
 */
#include "engine/mount/mount_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace blobloader {
namespace mount {

namespace {

// No node can get this number: MakeNode refuses once the array holds 0xfffffffe nodes, so the
// highest id is 0xfffffffd.
constexpr NodeId kEmpty = MountIndex::kNone;
// The most nodes and name bytes the 32-bit fields can number.
constexpr std::size_t kMaxNodes = 0xfffffffeu;
constexpr std::size_t kMaxNameBytes = 0xffffffffu;

// True when a component of relative ('/'-separated) is longer than a Linux
// file name may be.
bool HasLongComponent(const std::string& relative) {
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    // A component of exactly 255 bytes passes and one of 256 does not. Add and AddEntry both ask
    // this before MakeNode, whose 16-bit nameLength therefore cannot be cut short.
    if (end - start > MountIndex::kMaxComponent) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string AddOutcome::Text() const {
  switch (kind) {
    case kShown:
      return "";
    case kRefused:
      return names::RefusalText(refusal);
    case kLongComponent:
      return "a component of the name is longer than " +
             std::to_string(MountIndex::kMaxComponent) + " bytes";
    case kDuplicate:
      if (earlierRowid == 0) return "the same path as an earlier entry";
      return "the same path as row " + std::to_string(earlierRowid) + ", which came first";
    case kFileInTheWay:
      return "a folder of its path is the file of row " + std::to_string(earlierRowid);
    case kDirectoryInTheWay:
      return "its path is a folder of earlier rows";
    case kTooMany:
      return "the mount holds as many names as it can";
    case kBadTarget:
      return "the link's target is empty, holds a NUL byte or is longer than " +
             std::to_string(MountIndex::kMaxTarget) + " bytes";
  }
  return "";
}

// ------------------------------------------------------------------ Builder

MountIndex::Builder::Builder() {
  // The root bypasses MakeNode, so it is not in the set and has no name. Its parent stays 0, which
  // makes it its own parent.
  Node root;
  root.directory = 1;
  m_nodes.push_back(root);
  // The slot count must be a power of two, because probing masks with size - 1. GrowSet doubles
  // it, which keeps that true.
  m_set.assign(1024, kEmpty);
}

std::size_t MountIndex::Builder::HashOf(NodeId dir, const char* name, std::size_t size) const {
  // FNV-1a over the parent's number and the name, then a final mix so that
  // the low bits (the home slot) depend on every byte.
  std::uint64_t h = 14695981039346656037ull ^ dir;
  h *= 1099511628211ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

// Probes slot by slot from the home slot; an empty slot proves the name absent. The loop has no
// other bound: it ends because MakeNode keeps at least a quarter of the slots empty.
NodeId MountIndex::Builder::FindChild(NodeId dir, const char* name, std::size_t size) const {
  const std::size_t mask = m_set.size() - 1;
  for (std::size_t i = HashOf(dir, name, size) & mask;; i = (i + 1) & mask) {
    const NodeId id = m_set[i];
    if (id == kEmpty) return kEmpty;
    const Node& node = m_nodes[id];
    if (node.parent == dir && node.nameLength == size &&
        std::memcmp(m_names.data() + node.nameOffset, name, size) == 0) {
      return id;
    }
  }
}

// The mask changes with the size, so each id is hashed again from its stored parent and name. The
// names are already distinct per folder, so no comparison is needed.
void MountIndex::Builder::GrowSet() {
  std::vector<NodeId> bigger(m_set.size() * 2, kEmpty);
  const std::size_t mask = bigger.size() - 1;
  for (NodeId id : m_set) {
    if (id == kEmpty) continue;
    const Node& node = m_nodes[id];
    std::size_t i = HashOf(node.parent, m_names.data() + node.nameOffset, node.nameLength) & mask;
    while (bigger[i] != kEmpty) i = (i + 1) & mask;
    bigger[i] = id;
  }
  m_set.swap(bigger);
}

// Does not look for an existing child of that name: callers run FindChild first, or one path would
// get two nodes.
bool MountIndex::Builder::MakeNode(NodeId dir, const char* name, std::size_t size,
                                   bool directory, std::int64_t length, std::int64_t rowid,
                                   NodeId* made) {
  // Tested before anything changes, so a false return leaves nodes, names and set as they were.
  if (m_nodes.size() >= kMaxNodes || m_names.size() + size > kMaxNameBytes) return false;
  // At most 3/4 of the slots in use: probes stay short.
  if ((m_setUsed + 1) * 4 > m_set.size() * 3) GrowSet();
  Node node;
  node.parent = dir;
  node.nameOffset = static_cast<std::uint32_t>(m_names.size());
  node.nameLength = static_cast<std::uint16_t>(size);
  node.directory = directory ? 1 : 0;
  // A directory keeps both fields at 0 here; Finish counts subdirectories up in second and relies
  // on that start.
  if (!directory) {
    node.first = static_cast<std::uint64_t>(rowid);
    node.second = static_cast<std::uint64_t>(length > 0 ? length : 0);
  }
  m_names.append(name, size);
  const NodeId id = static_cast<NodeId>(m_nodes.size());
  m_nodes.push_back(node);
  // Taken after GrowSet may have run: a mask from the old size would put the id where FindChild
  // does not look.
  const std::size_t mask = m_set.size() - 1;
  std::size_t i = HashOf(dir, name, size) & mask;
  while (m_set[i] != kEmpty) i = (i + 1) & mask;
  m_set[i] = id;
  ++m_setUsed;
  *made = id;
  return true;
}

AddOutcome MountIndex::Builder::Add(const std::string& name, std::int64_t length,
                                    std::int64_t rowid) {
  AddOutcome outcome;
  outcome.refusal = names::SplitForExtraction(name, 0, &m_relative);
  if (outcome.refusal != names::Refusal::kNone) {
    outcome.kind = AddOutcome::kRefused;
    return outcome;
  }
  // Every component is checked before anything is made, so that a row left
  // out leaves no directory behind.
  if (HasLongComponent(m_relative)) {
    outcome.kind = AddOutcome::kLongComponent;
    return outcome;
  }
  NodeId dir = kRoot;
  const char* component = nullptr;
  std::size_t size = 0;
  if (!WalkToParent(&outcome, &dir, &component, &size)) return outcome;
  const NodeId found = FindChild(dir, component, size);
  if (found != kEmpty) {
    const Node& node = m_nodes[found];
    outcome.kind = node.directory ? AddOutcome::kDirectoryInTheWay : AddOutcome::kDuplicate;
    // first is a rowid here because links come from AddEntry, which runs after the last Add; a
    // link would hold a target offset there.
    if (!node.directory) outcome.earlierRowid = static_cast<std::int64_t>(node.first);
    return outcome;
  }
  NodeId made = kEmpty;
  if (!MakeNode(dir, component, size, false, length, rowid, &made)) {
    outcome.kind = AddOutcome::kTooMany;
  }
  return outcome;
}

// For "usr/doc/a.txt" the slashes at 3 and 7 give usr and doc, and the leaf is the 5 bytes from 8.
// A name without a slash gets the root as its folder.
bool MountIndex::Builder::WalkToParent(AddOutcome* outcome, NodeId* dir, const char** leaf,
                                       std::size_t* leafSize) {
  NodeId at = kRoot;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = m_relative.find('/', start);
    if (end == std::string::npos) break;
    const char* component = m_relative.data() + start;
    const std::size_t size = end - start;
    NodeId found = FindChild(at, component, size);
    if (found == kEmpty) {
      if (!MakeNode(at, component, size, true, 0, 0, &found)) {
        outcome->kind = AddOutcome::kTooMany;
        return false;
      }
    } else if (!m_nodes[found].directory) {
      outcome->kind = AddOutcome::kFileInTheWay;
      if (!m_nodes[found].link) {
        outcome->earlierRowid = static_cast<std::int64_t>(m_nodes[found].first);
      }
      return false;
    }
    at = found;
    start = end + 1;
  }
  *dir = at;
  *leaf = m_relative.data() + start;
  *leafSize = m_relative.size() - start;
  return true;
}

AddOutcome MountIndex::Builder::AddEntry(const std::string& name, bool directory, bool link,
                                         const std::string& target,
                                         const NodeAttributes& attributes) {
  AddOutcome outcome;
  // The root is always in m_nodes, so this array is non-empty after the first call. Finish takes
  // that as the sign to keep attributes.
  if (m_attributes.empty()) m_attributes.resize(m_nodes.size());
  bool droppedParents = false;
  outcome.refusal = names::SplitForExtraction(name, 0, &m_relative, &droppedParents);
  // Only a directory may name the root, and droppedParents must be unset: the tests expect ".." to
  // stay refused where "" is accepted.
  if (outcome.refusal == names::Refusal::kNothingLeft && directory && !droppedParents) {
    // The top directory of the tree ("" or only separators): the root.
    outcome.refusal = names::Refusal::kNone;
    if (m_attributes[kRoot].known != 0) {
      outcome.kind = AddOutcome::kDuplicate;
      return outcome;
    }
    m_attributes[kRoot] = attributes;
    // Set after the copy, because the caller's record may carry known as 0.
    m_attributes[kRoot].known = 1;
    return outcome;
  }
  if (outcome.refusal != names::Refusal::kNone) {
    outcome.kind = AddOutcome::kRefused;
    return outcome;
  }
  // Checked before WalkToParent, so a link with a bad target makes no folders.
  if (link && (target.empty() || target.size() > kMaxTarget ||
               target.find('\0') != std::string::npos)) {
    outcome.kind = AddOutcome::kBadTarget;
    return outcome;
  }
  if (HasLongComponent(m_relative)) {
    outcome.kind = AddOutcome::kLongComponent;
    return outcome;
  }
  NodeId dir = kRoot;
  const char* component = nullptr;
  std::size_t size = 0;
  if (!WalkToParent(&outcome, &dir, &component, &size)) return outcome;
  NodeId found = FindChild(dir, component, size);
  if (found == kEmpty) {
    // An entry carries no rowid or length, so a file node cannot be made from it.
    if (!directory && !link) {
      outcome.kind = AddOutcome::kDuplicate;  // its row was left out, and named
      return outcome;
    }
    if (!MakeNode(dir, component, size, directory, 0, 0, &found)) {
      outcome.kind = AddOutcome::kTooMany;
      return outcome;
    }
  } else {
    const Node& node = m_nodes[found];
    const bool known = found < m_attributes.size() && m_attributes[found].known != 0;
    // What passes is a folder entry on a folder, or a file or link entry on a plain file, if the
    // node has no attributes yet. Folders made for rows can thus still get theirs.
    if (directory != (node.directory != 0) || known || node.link) {
      outcome.kind = node.directory != 0 && !directory ? AddOutcome::kDirectoryInTheWay
                                                       : AddOutcome::kDuplicate;
      if (!node.directory && !node.link) {
        outcome.earlierRowid = static_cast<std::int64_t>(node.first);
      }
      return outcome;
    }
  }
  if (link) {
    // A new node, or the file of a link to a file: shown as the link.
    if (m_targets.size() + target.size() > kMaxNameBytes) {
      outcome.kind = AddOutcome::kTooMany;
      return outcome;
    }
    Node& node = m_nodes[found];
    // From here first and second mean offset and length in m_targets; the rowid and length of a
    // replaced file are gone, and Finish counts the node as a link.
    node.link = 1;
    node.first = m_targets.size();
    node.second = target.size();
    m_targets.append(target);
  }
  if (m_attributes.size() < m_nodes.size()) m_attributes.resize(m_nodes.size());
  m_attributes[found] = attributes;
  m_attributes[found].known = 1;
  return outcome;
}

MountIndex MountIndex::Builder::Finish() {
  MountIndex index;
  std::vector<NodeId>().swap(m_set);
  m_setUsed = 0;
  std::vector<Node>& nodes = m_nodes;
  // Entry counts per directory, then each directory's range in the child
  // list (first = start, second = subdirectories for now), then the fill.
  std::vector<std::uint32_t> count(nodes.size(), 0);
  // Starts at 1: the root's parent is 0, so counting it would make it its own child.
  for (std::size_t id = 1; id < nodes.size(); ++id) {
    ++count[nodes[id].parent];
    if (nodes[id].directory) {
      ++nodes[nodes[id].parent].second;
    } else if (nodes[id].link) {
      ++index.m_links;
    } else {
      ++index.m_files;
      index.m_bytes += nodes[id].second;
    }
  }
  std::uint64_t offset = 0;
  for (std::size_t id = 0; id < nodes.size(); ++id) {
    if (!nodes[id].directory) continue;
    // Start in the upper 32 bits, count in the lower. Rows a/x, a/y, b give ids a=1, x=2, y=3,
    // b=4: the root gets start 0, count 2, and a gets start 2, count 2. The counts add up to the
    // nodes less the root, so the start fits.
    nodes[id].first = offset << 32 | count[id];
    offset += count[id];
    count[id] = 0;  // from here: entries filled so far
  }
  index.m_children.assign(static_cast<std::size_t>(offset), kEmpty);
  for (std::size_t id = 1; id < nodes.size(); ++id) {
    const NodeId parent = nodes[id].parent;
    const std::size_t at = static_cast<std::size_t>(nodes[parent].first >> 32) + count[parent]++;
    index.m_children[at] = static_cast<NodeId>(id);
  }
  std::vector<std::uint32_t>().swap(count);
  // After the swap nodes names the builder's emptied array; the code below must read
  // index.m_nodes.
  index.m_nodes.swap(nodes);
  index.m_names.swap(m_names);
  index.m_names.shrink_to_fit();
  index.m_nodes.shrink_to_fit();
  if (!m_attributes.empty()) {
    m_attributes.resize(index.m_nodes.size());
    m_attributes.shrink_to_fit();
    index.m_attributes.swap(m_attributes);
    index.m_targets.swap(m_targets);
    index.m_targets.shrink_to_fit();
  }
  std::vector<NodeAttributes>().swap(m_attributes);
  m_targets.clear();
  const std::string& bytes = index.m_names;
  const std::vector<Node>& all = index.m_nodes;
  for (std::size_t id = 0; id < all.size(); ++id) {
    if (!all[id].directory) continue;
    auto range = index.Children(static_cast<NodeId>(id));
    NodeId* begin = index.m_children.data() + (range.first - index.m_children.data());
    // string_view orders char data as unsigned bytes, with a prefix first. Lookup searches with
    // the same order, so the two must change together.
    std::sort(begin, begin + range.second, [&](NodeId a, NodeId b) {
      return std::string_view(bytes.data() + all[a].nameOffset, all[a].nameLength) <
             std::string_view(bytes.data() + all[b].nameOffset, all[b].nameLength);
    });
  }
  // Ready for the next index.
  Node root;
  root.directory = 1;
  m_nodes.assign(1, root);
  m_set.assign(1024, kEmpty);
  return index;
}

// --------------------------------------------------------------- MountIndex

MountIndex::MountIndex() = default;
MountIndex::MountIndex(MountIndex&&) noexcept = default;
MountIndex& MountIndex::operator=(MountIndex&&) noexcept = default;
MountIndex::~MountIndex() = default;

bool MountIndex::IsDirectory(NodeId id) const { return m_nodes[id].directory != 0; }

bool MountIndex::IsLink(NodeId id) const { return m_nodes[id].link != 0; }

std::string_view MountIndex::LinkTarget(NodeId id) const {
  const Node& node = m_nodes[id];
  if (!node.link) return std::string_view();
  return std::string_view(m_targets.data() + node.first, static_cast<std::size_t>(node.second));
}

const NodeAttributes* MountIndex::Attributes(NodeId id) const {
  if (id >= m_attributes.size() || m_attributes[id].known == 0) return nullptr;
  return &m_attributes[id];
}

NodeId MountIndex::Parent(NodeId id) const { return m_nodes[id].parent; }

std::string_view MountIndex::Name(NodeId id) const {
  const Node& node = m_nodes[id];
  return std::string_view(m_names.data() + node.nameOffset, node.nameLength);
}

std::int64_t MountIndex::Rowid(NodeId id) const {
  const Node& node = m_nodes[id];
  return node.directory || node.link ? 0 : static_cast<std::int64_t>(node.first);
}

std::uint64_t MountIndex::Size(NodeId id) const {
  return m_nodes[id].directory ? 0 : m_nodes[id].second;
}

std::pair<const NodeId*, std::size_t> MountIndex::Children(NodeId dir) const {
  const Node& node = m_nodes[dir];
  // A file's first is its rowid, which must not be read as a range.
  if (!node.directory || m_children.empty()) return {m_children.data(), 0};
  return {m_children.data() + (node.first >> 32), static_cast<std::size_t>(node.first & 0xffffffffu)};
}

std::size_t MountIndex::SubdirectoryCount(NodeId dir) const {
  return m_nodes[dir].directory ? static_cast<std::size_t>(m_nodes[dir].second) : 0;
}

NodeId MountIndex::Lookup(NodeId dir, std::string_view name) const {
  const auto range = Children(dir);
  const NodeId* end = range.first + range.second;
  const NodeId* found = std::lower_bound(range.first, end, name, [&](NodeId id, std::string_view n) {
    return Name(id) < n;
  });
  // lower_bound may stop at a greater name, hence the comparison. On a file the range is empty and
  // found equals end.
  return found != end && Name(*found) == name ? *found : kNone;
}

// Only '/' separates here. A file in mid-path ends the walk, as Lookup finds nothing below it.
NodeId MountIndex::Resolve(std::string_view path) const {
  NodeId id = kRoot;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      id = Lookup(id, path.substr(start, end - start));
      if (id == kNone) return kNone;
    }
    start = end + 1;
  }
  return id;
}

std::string MountIndex::PathOf(NodeId id) const {
  std::vector<NodeId> chain;
  // Ends at the root, because a parent is made before its children and so has a smaller id.
  for (NodeId at = id; at != kRoot; at = Parent(at)) chain.push_back(at);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path.push_back('/');
    path.append(Name(*it));
  }
  return path;
}

MountIndex BuildMountIndex(const std::vector<std::pair<std::string, std::int64_t> >& rows,
                           std::vector<AddOutcome>* outcomes) {
  MountIndex::Builder builder;
  std::int64_t rowid = 0;
  for (const auto& row : rows) {
    // rowid advances for rows left out as well, so it matches the row's place in the list.
    const AddOutcome outcome = builder.Add(row.first, row.second, ++rowid);
    if (outcomes != nullptr) outcomes->push_back(outcome);
  }
  return builder.Finish();
}

}  // namespace mount
}  // namespace blobloader
