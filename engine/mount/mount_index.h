// MountIndex: the tree that a mounted database shows, built once from the
// rows' names and lengths (never their data) and then only read. Each row's
// name is split as extract splits it (names::SplitForExtraction: '\' and '/'
// separate, empty and "." components dropped); each component becomes a
// directory and the last one a file of the row's length. A row whose name
// extract would refuse, or that cannot be shown beside an earlier row (a
// second row of one path, a path through a file, a file where a directory
// already is, a component longer than a file system name may be) is left
// out and its outcome tells why; the first row of a path wins, as in
// extract.
//
// Memory: one 32-byte node per file or directory, each component's name
// once per directory (not the full paths), and 4 bytes per entry of the
// sorted child lists; while building, a hash set of 4 bytes per slot. The
// nodes are numbered from 0 (the root) in the order they were made.
//
// Entries (the metadata table's rows: directories, links, and the modes,
// times and owners of everything) are added after the rows with AddEntry.
// Only then does the index keep a 24-byte attribute record per node (in an
// array beside the nodes, numbered the same way) and the links' targets;
// an index of rows alone keeps neither.
//
// The pure entry point for tests and fuzzers is BuildMountIndex: a list of
// (name, length) rows in, the index and each row's outcome out; it lives in
// its own library (blobloader_mount_index), without FUSE or SQLite.
//
// Thread-safety: a Builder is used by one thread. A finished MountIndex is
// immutable: any number of threads may read it at once.
#ifndef BLOBLOADER_ENGINE_MOUNT_MOUNT_INDEX_H_
#define BLOBLOADER_ENGINE_MOUNT_MOUNT_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/names/resource_names.h"

namespace blobloader {
namespace mount {

// A node's number: 0 is the root directory.
using NodeId = std::uint32_t;

// What became of one row given to the index.
struct AddOutcome {
  enum Kind {
    kShown,              // the row is a file of the tree
    kRefused,            // extract refuses the name (refusal says why)
    kLongComponent,      // a component is longer than kMaxComponent bytes
    kDuplicate,          // an earlier row (earlierRowid) has the same path
    kFileInTheWay,       // a directory of the path is the file of earlierRowid
    kDirectoryInTheWay,  // the path is a directory of earlier rows
    kTooMany,            // the index is full (more than 2^32 - 2 nodes or 4 GiB of names)
    kBadTarget,          // a link whose target is empty, holds a NUL or is too long
  };
  Kind kind = kShown;
  names::Refusal refusal = names::Refusal::kNone;
  std::int64_t earlierRowid = 0;

  bool shown() const { return kind == kShown; }
  // The reason as shown after "Skipped NAME: " ("" for kShown).
  std::string Text() const;
};

// One node of the tree, as the index keeps it.
struct Node {
  std::uint32_t parent = 0;
  std::uint32_t nameOffset = 0;  // into the index's name bytes
  std::uint16_t nameLength = 0;
  std::uint8_t directory = 0;
  std::uint8_t link = 0;  // a symbolic link (directory is 0)
  std::uint32_t spare2 = 0;
  // Files: the rowid and the length. Directories: the first entry in the
  // child list and the entry count (first), the subdirectory count (second).
  // Links: the target's offset and length in the index's target bytes.
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

// What an entry of the metadata table gives its node.
struct NodeAttributes {
  std::int64_t mtimeNs = 0;  // nanoseconds since the epoch
  std::uint32_t mode = 0;    // permission bits (st_mode & 07777)
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t known = 0;   // 1: from an entry; 0: the node has none
};

class MountIndex {
 public:
  // The longest link target a link may hold (PATH_MAX less the NUL).
  static constexpr std::size_t kMaxTarget = 4095;

  // The longest component a file system name may have (NAME_MAX).
  static constexpr std::size_t kMaxComponent = 255;

  // Adds rows one at a time, then hands over the finished index.
  class Builder {
   public:
    Builder();
    // Adds the row rowid named name (stored bytes, either separator) whose
    // data is length bytes. Rows are taken in the order given: the first of
    // a path wins. Throws std::bad_alloc. REQUIRES: length >= 0.
    AddOutcome Add(const std::string& name, std::int64_t length, std::int64_t rowid);
    // Adds an entry of the metadata table named name (stored bytes): a
    // directory is made where none is (with the folders above it); a link
    // is made where nothing is, or takes the place of the file of the same
    // path (a link to a file has a row too); a file entry gives its
    // attributes to the file of its path. The entry's attributes go to its
    // node; the first entry of a node wins (kDuplicate for later ones, with
    // earlierRowid 0). Refused as Add refuses names; kFileInTheWay,
    // kDirectoryInTheWay, kDuplicate where the path holds something else,
    // kBadTarget for a link target no link can hold. A file entry whose file
    // is not there is kDuplicate too (its row was named already). Call after
    // every Add. Throws std::bad_alloc.
    AddOutcome AddEntry(const std::string& name, bool directory, bool link,
                        const std::string& target, const NodeAttributes& attributes);
    // Sorts every directory's entries and frees what only building needs.
    // The builder is empty afterwards.
    MountIndex Finish();

   private:
    // The child of dir named [name, name + size), or kNone.
    NodeId FindChild(NodeId dir, const char* name, std::size_t size) const;
    // Makes a node below dir and enters it in the set. Returns false when
    // the index is full.
    bool MakeNode(NodeId dir, const char* name, std::size_t size, bool directory,
                  std::int64_t length, std::int64_t rowid, NodeId* made);
    // Walks the folders of m_relative from the root, making those that are
    // missing; sets *dir to the last of them and [*leaf, *leaf + *leafSize)
    // to the last component. False with outcome->kind set (kFileInTheWay,
    // with the file's earlierRowid, or kTooMany) when a file or a link
    // stands where a folder belongs, or the index is full.
    bool WalkToParent(AddOutcome* outcome, NodeId* dir, const char** leaf,
                      std::size_t* leafSize);
    void GrowSet();
    std::size_t HashOf(NodeId dir, const char* name, std::size_t size) const;

    std::vector<Node> m_nodes;
    std::string m_names;
    std::vector<NodeId> m_set;          // open addressing on (parent, name); kNone: empty
    std::size_t m_setUsed = 0;
    std::string m_relative;
    std::vector<NodeAttributes> m_attributes;  // empty until the first AddEntry
    std::string m_targets;
  };

  MountIndex();
  MountIndex(MountIndex&&) noexcept;
  MountIndex& operator=(MountIndex&&) noexcept;
  ~MountIndex();

  static constexpr NodeId kRoot = 0;
  static constexpr NodeId kNone = 0xffffffffu;

  std::size_t NodeCount() const { return m_nodes.size(); }
  std::size_t FileCount() const { return m_files; }
  std::uint64_t TotalBytes() const { return m_bytes; }

  // REQUIRES for the node accessors: id < NodeCount().
  bool IsDirectory(NodeId id) const;
  bool IsLink(NodeId id) const;
  // Links: the target, byte for byte.
  std::string_view LinkTarget(NodeId id) const;
  std::size_t LinkCount() const { return m_links; }
  // The node's attributes from its entry, or null when it has none (always
  // so for an index built without entries).
  const NodeAttributes* Attributes(NodeId id) const;
  NodeId Parent(NodeId id) const;  // the root's parent is the root
  std::string_view Name(NodeId id) const;  // "" for the root
  // Files: the row and its data's length; links: 0 and the target's length.
  std::int64_t Rowid(NodeId id) const;
  std::uint64_t Size(NodeId id) const;
  // Directories: their entries sorted by name bytes, and how many of them
  // are directories.
  std::pair<const NodeId*, std::size_t> Children(NodeId dir) const;
  std::size_t SubdirectoryCount(NodeId dir) const;

  // The entry named name in the directory dir, or kNone (also when dir is
  // a file). O(log entries).
  NodeId Lookup(NodeId dir, std::string_view name) const;
  // The node at path below the root ('/'-separated, empty components
  // skipped; "" is the root), or kNone.
  NodeId Resolve(std::string_view path) const;
  // The path of id below the root, '/'-separated ("" for the root).
  std::string PathOf(NodeId id) const;

 private:
  friend class Builder;
  std::vector<Node> m_nodes;
  std::string m_names;
  std::vector<NodeId> m_children;  // each directory's entries, sorted, one range each
  std::vector<NodeAttributes> m_attributes;  // one per node, or none at all
  std::string m_targets;
  std::size_t m_files = 0;
  std::size_t m_links = 0;
  std::uint64_t m_bytes = 0;
};

// The rows (name, length) numbered 1, 2, ... as rowids, through a Builder.
// *outcomes (when not null) gets one outcome per row, in order.
MountIndex BuildMountIndex(const std::vector<std::pair<std::string, std::int64_t> >& rows,
                           std::vector<AddOutcome>* outcomes);

}  // namespace mount
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_MOUNT_MOUNT_INDEX_H_
