// Fuzz target: the mount's name index built from hostile rows (names and
// lengths as a database somebody sent may hold them). Input: rows, each a
// length and a name (FuzzedDataProvider). The index must agree with the
// extract name rules and with itself: a row is shown exactly when extract
// accepts its name, no component is longer than a file name and no earlier
// row took the path or a folder on it; each shown row resolves to a file of
// its rowid and length; a refusal is extract's; every node's path resolves
// back to it, every name is a plain component, each folder's entries are
// sorted by their bytes and counted right; the file count and total bytes
// are those of the shown rows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/mount/mount_index.h"
#include "engine/names/resource_names.h"

namespace {

using blobloader::mount::AddOutcome;
using blobloader::mount::MountIndex;
using blobloader::mount::NodeId;
using blobloader::names::Refusal;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::pair<std::string, std::int64_t> > rows;
  while (input.remaining_bytes() > 0 && rows.size() < 256) {
    const std::int64_t length = input.ConsumeIntegralInRange<std::int64_t>(0, 1ll << 40);
    rows.emplace_back(input.ConsumeRandomLengthString(512), length);
  }
  std::vector<AddOutcome> outcomes;
  const MountIndex index = blobloader::mount::BuildMountIndex(rows, &outcomes);
  Require(outcomes.size() == rows.size());

  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::map<std::string, std::size_t> shownPaths;  // path -> row number (1, 2, ...)
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t rowid = static_cast<std::int64_t>(i + 1);
    std::string relative;
    const Refusal refusal = blobloader::names::SplitForExtraction(rows[i].first, 0, &relative);
    const AddOutcome& outcome = outcomes[i];
    if (refusal != Refusal::kNone) {
      Require(outcome.kind == AddOutcome::kRefused && outcome.refusal == refusal);
      continue;
    }
    Require(outcome.kind != AddOutcome::kRefused);
    if (!outcome.shown()) {
      if (outcome.kind == AddOutcome::kDuplicate) {
        const auto earlier = shownPaths.find(relative);
        Require(earlier != shownPaths.end() &&
                static_cast<std::int64_t>(earlier->second) == outcome.earlierRowid);
      }
      if (outcome.kind == AddOutcome::kFileInTheWay) {
        // The earlier row is a shown file on the way to this path.
        bool onTheWay = false;
        for (const auto& shown : shownPaths) {
          onTheWay = onTheWay || (static_cast<std::int64_t>(shown.second) == outcome.earlierRowid &&
                                  relative.compare(0, shown.first.size() + 1, shown.first + "/") == 0);
        }
        Require(onTheWay);
      }
      // Left out: the path shows no file of this row.
      const NodeId node = index.Resolve(relative);
      Require(node == MountIndex::kNone || index.IsDirectory(node) || index.Rowid(node) != rowid);
      continue;
    }
    std::size_t start = 0;
    while (start <= relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      Require(end - start <= MountIndex::kMaxComponent);
      start = end + 1;
    }
    Require(shownPaths.emplace(relative, i + 1).second);
    const NodeId node = index.Resolve(relative);
    Require(node != MountIndex::kNone && !index.IsDirectory(node));
    Require(index.Rowid(node) == rowid);
    Require(index.Size(node) == static_cast<std::uint64_t>(rows[i].second));
    ++files;
    bytes += static_cast<std::uint64_t>(rows[i].second);
  }
  Require(index.FileCount() == files);
  Require(index.TotalBytes() == bytes);

  std::size_t fileNodes = 0;
  for (NodeId id = 0; id < index.NodeCount(); ++id) {
    Require(index.Resolve(index.PathOf(id)) == id);
    if (index.IsDirectory(id)) {
      const auto children = index.Children(id);
      std::size_t subdirectories = 0;
      for (std::size_t k = 0; k < children.second; ++k) {
        const NodeId child = children.first[k];
        Require(index.Parent(child) == id);
        Require(index.Lookup(id, index.Name(child)) == child);
        if (k > 0) Require(index.Name(children.first[k - 1]) < index.Name(child));
        if (index.IsDirectory(child)) ++subdirectories;
      }
      Require(index.SubdirectoryCount(id) == subdirectories);
    } else {
      ++fileNodes;
      Require(shownPaths.count(index.PathOf(id)) == 1);
    }
    if (id == MountIndex::kRoot) continue;
    const std::string_view name = index.Name(id);
    Require(!name.empty() && name != "." && name != ".." &&
            name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos);
  }
  Require(fileNodes == files);
  return 0;
}
