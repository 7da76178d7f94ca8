// The mount's tree from names and lengths: the name rules it shares with
// extract (separators, dropped components, refusals), the first row of a
// path winning, rows that cannot stand beside earlier ones, and the
// lookups the kernel's requests make.
#include <cstdio>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mount/mount_index.h"

namespace blobloader {
namespace mount {
namespace {

// The whole tree, one line per node below the root, depth first in the
// index's order: "d PATH LINKS" (LINKS: 2 + subdirectories) or
// "f PATH SIZE ROWID".
std::string Listing(const MountIndex& index, NodeId dir = MountIndex::kRoot) {
  // A folder's line comes before its contents, and the order is the index's own, so a wrong sort
  // shows up as a wrong listing.
  std::string lines;
  const auto children = index.Children(dir);
  for (std::size_t i = 0; i < children.second; ++i) {
    const NodeId id = children.first[i];
    const std::string path = index.PathOf(id);
    if (index.IsDirectory(id)) {
      // Two links for a folder itself plus one per subfolder, as Unix file systems usually count
      // them: usr holding doc and the file c prints "d usr 3".
      lines += "d " + path + " " + std::to_string(2 + index.SubdirectoryCount(id)) + "\n";
      lines += Listing(index, id);
    } else {
      lines += "f " + path + " " + std::to_string(index.Size(id)) + " " +
               std::to_string(index.Rowid(id)) + "\n";
    }
  }
  return lines;
}

struct HiddenRow {
  std::size_t row;  // 1-based, as the rowids
  AddOutcome::Kind kind;
  std::int64_t earlierRowid;
};

// One case: rows in, expected tree and left-out rows back. name becomes part of the test's name,
// so it must be unique and hold letters and digits.
struct IndexCase {
  const char* name;
  std::vector<std::pair<std::string, std::int64_t> > rows;
  std::string listing;
  std::vector<HiddenRow> hidden;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IndexCase; it shortens failure messages to the case's name.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

// One byte over the limit (256), and below it a name exactly at the limit (255). Both must be
// defined above kCases, whose initialiser uses them and runs in file order.
const std::string kLong(MountIndex::kMaxComponent + 1, 'x');
const std::string kLongest(MountIndex::kMaxComponent, 'y');

// Several cases pin more than their names say. The row kept is number 7, which shows that refused
// rows still use up numbers. In the file-in-the-path case row 3 names row 1, because row 2 was
// left out and made no folder. The long-name case expects no folder gone, as lengths are checked
// before folders are made. The last case puts B before a, and a before a\xff, because bytes are
// compared, not letters. The explicit length 4 keeps the NUL inside its name.
const IndexCase kCases[] = {
    {"StoredNamesBecomeFoldersAndFiles",
     {{"\\usr\\doc\\a.txt", 5}, {"\\usr\\doc\\sub\\b", 0}, {"\\usr\\c", 7}},
     "d usr 3\nf usr/c 7 3\nd usr/doc 3\nf usr/doc/a.txt 5 1\nd usr/doc/sub 2\n"
     "f usr/doc/sub/b 0 2\n",
     {}},
    {"BothSeparatorsEmptyAndDotComponentsAreDropped",
     {{"a/b\\c", 1}, {"\\\\a\\.\\b//d", 2}, {"./e", 3}},
     "d a 3\nd a/b 2\nf a/b/c 1 1\nf a/b/d 2 2\nf e 3 3\n",
     {}},
    {"NamesThatExtractRefusesAreLeftOut",
     {{"d\\..\\..\\etc\\passwd", 1}, {"a\\..\\..\\b", 1}, {std::string("n\0ul", 4), 1}, {"", 1},
      {"\\\\.\\", 1}, {"d\\..", 1}, {"kept", 4}},
     "f kept 4 7\n",
     {{1, AddOutcome::kRefused, 0}, {2, AddOutcome::kRefused, 0}, {3, AddOutcome::kRefused, 0},
      {4, AddOutcome::kRefused, 0}, {5, AddOutcome::kRefused, 0}, {6, AddOutcome::kRefused, 0}}},
    {"TheFirstRowOfAPathWins",
     {{"d\\f", 1}, {"d/f", 2}, {"\\d\\.\\f", 3}},
     "d d 2\nf d/f 1 1\n",
     {{2, AddOutcome::kDuplicate, 1}, {3, AddOutcome::kDuplicate, 1}}},
    {"AFileInThePathHidesTheLaterRow",
     {{"a", 1}, {"a\\b", 2}, {"a\\b\\c", 3}},
     "f a 1 1\n",
     {{2, AddOutcome::kFileInTheWay, 1}, {3, AddOutcome::kFileInTheWay, 1}}},
    {"AFolderOfEarlierRowsHidesAFileOfItsName",
     {{"a\\b", 1}, {"a", 2}},
     "d a 2\nf a/b 1 1\n",
     {{2, AddOutcome::kDirectoryInTheWay, 0}}},
    {"ComponentsLongerThanAFileNameAreLeftOutWithoutFolders",
     {{"keep\\" + kLongest, 1}, {"gone\\" + kLong + "\\f", 2}, {"keep\\" + kLong, 3}},
     "d keep 2\nf keep/" + kLongest + " 1 1\n",
     {{2, AddOutcome::kLongComponent, 0}, {3, AddOutcome::kLongComponent, 0}}},
    {"EntriesAreSortedByTheirBytes",
     {{"b", 1}, {"B", 1}, {"\xc3\xa9", 1}, {"a\xff", 1}, {"a", 1}},
     "f B 1 2\nf a 1 5\nf a\xff 1 4\nf b 1 1\nf \xc3\xa9 1 3\n",
     {}},
};

class MountIndexTest : public ::testing::TestWithParam<IndexCase> {};

// Checks each case from both sides: the tree against the listing, and each row's outcome against
// the rows expected to be hidden.
TEST_P(MountIndexTest, TreeAndLeftOutRows) {
  const IndexCase& c = GetParam();
  std::vector<AddOutcome> outcomes;
  const MountIndex index = BuildMountIndex(c.rows, &outcomes);
  EXPECT_EQ(Listing(index), c.listing);
  ASSERT_EQ(outcomes.size(), c.rows.size());
  std::vector<bool> expectHidden(c.rows.size(), false);
  for (const HiddenRow& hidden : c.hidden) {
    const AddOutcome& outcome = outcomes[hidden.row - 1];
    expectHidden[hidden.row - 1] = true;
    EXPECT_EQ(outcome.kind, hidden.kind) << "row " << hidden.row;
    EXPECT_EQ(outcome.earlierRowid, hidden.earlierRowid) << "row " << hidden.row;
    EXPECT_FALSE(outcome.Text().empty()) << "row " << hidden.row;
  }
  // Covers rows not in hidden as well, so a row left out unexpectedly fails here with its reason.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].shown(), !expectHidden[i]) << "row " << i + 1 << ": "
                                                     << outcomes[i].Text();
  }
  // Every shown file is found again by its path, one lookup per component.
  std::size_t files = 0;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    if (!outcomes[i].shown()) continue;
    ++files;
    std::string path;
    // Resolve splits at '/' alone, so the stored name first goes through the same split as in Add.
    ASSERT_EQ(names::SplitForExtraction(c.rows[i].first, 0, &path), names::Refusal::kNone);
    const NodeId id = index.Resolve(path);
    ASSERT_NE(id, MountIndex::kNone) << path;
    EXPECT_EQ(index.Rowid(id), static_cast<std::int64_t>(i + 1)) << path;
  }
  // A shown row makes exactly one file, so the counts must agree.
  EXPECT_EQ(index.FileCount(), files);
}

INSTANTIATE_TEST_SUITE_P(Rows, MountIndexTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IndexCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(MountIndexLookupTest, MissingNamesAndFilesAsFolders) {
  const MountIndex index = BuildMountIndex({{"d\\f", 3}, {"d\\g", 4}, {"e", 5}}, nullptr);
  const NodeId d = index.Lookup(MountIndex::kRoot, "d");
  ASSERT_NE(d, MountIndex::kNone);
  EXPECT_TRUE(index.IsDirectory(d));
  // The three misses take different ways: "h" sorts after the last entry, "" before the first, and
  // "f/" is no entry's name, since Lookup takes one component and does not split.
  EXPECT_EQ(index.Lookup(d, "h"), MountIndex::kNone);
  EXPECT_EQ(index.Lookup(d, ""), MountIndex::kNone);
  EXPECT_EQ(index.Lookup(d, "f/"), MountIndex::kNone);
  const NodeId e = index.Lookup(MountIndex::kRoot, "e");
  ASSERT_NE(e, MountIndex::kNone);
  EXPECT_EQ(index.Lookup(e, "x"), MountIndex::kNone) << "a file has no entries";
  EXPECT_EQ(index.Children(e).second, 0u);
  EXPECT_EQ(index.Resolve("e/x"), MountIndex::kNone);
  EXPECT_EQ(index.Resolve(""), MountIndex::kRoot);
  EXPECT_EQ(index.Parent(index.Resolve("d/g")), d);
  EXPECT_EQ(index.Parent(MountIndex::kRoot), MountIndex::kRoot);
  EXPECT_EQ(index.TotalBytes(), 12u);
}

TEST(MountIndexLookupTest, EmptyIndexHasAnEmptyRoot) {
  const MountIndex index = BuildMountIndex({}, nullptr);
  EXPECT_EQ(index.NodeCount(), 1u);
  EXPECT_TRUE(index.IsDirectory(MountIndex::kRoot));
  EXPECT_EQ(index.Children(MountIndex::kRoot).second, 0u);
  EXPECT_EQ(index.Lookup(MountIndex::kRoot, "x"), MountIndex::kNone);
}

// Many entries in one folder and many folders: the set that finds a
// folder's entry while building grows many times over, and every name must
// still land in its own folder exactly once.
TEST(MountIndexLookupTest, ManyNamesAcrossGrowth) {
  // With flat, deep, its 97 folders and 40000 files the set holds 40099 ids. From 1024 slots, with
  // at most 3/4 in use, it doubles six times to 65536.
  std::vector<std::pair<std::string, std::int64_t> > rows;
  for (int i = 0; i < 20000; ++i) {
    rows.emplace_back("\\flat\\f" + std::to_string(i), i);
    rows.emplace_back("\\deep\\d" + std::to_string(i % 97) + "\\f" + std::to_string(i), i);
  }
  rows.emplace_back("\\flat\\f123", 1);  // a duplicate after all the growth
  std::vector<AddOutcome> outcomes;
  const MountIndex index = BuildMountIndex(rows, &outcomes);
  EXPECT_EQ(index.FileCount(), 40000u);
  EXPECT_EQ(outcomes.back().kind, AddOutcome::kDuplicate);
  // Two rows are added per i, so f123 in flat came as row 2 * 123 + 1.
  EXPECT_EQ(outcomes.back().earlierRowid, 247);
  EXPECT_EQ(index.Children(index.Resolve("flat")).second, 20000u);
  EXPECT_EQ(index.SubdirectoryCount(index.Resolve("deep")), 97u);
  // A step of 1999 samples eleven files, from 0 to 19990, the first of them with length 0.
  for (int i = 0; i < 20000; i += 1999) {
    const NodeId id = index.Resolve("deep/d" + std::to_string(i % 97) + "/f" + std::to_string(i));
    ASSERT_NE(id, MountIndex::kNone) << i;
    EXPECT_EQ(index.Size(id), static_cast<std::uint64_t>(i));
  }
}


// Entries of the metadata table added after the rows: each entry's outcome,
// and the tree then as "d PATH MODE", "f PATH MODE", "l PATH MODE TARGET"
// (MODE: the entry's mode in octal, "-" for a node no entry named).
struct Entry {
  std::string name;
  char kind;  // 'd', 'f', 'l'
  std::string target;
  std::uint32_t mode;
};

// The rows must all be shown, since the test stops at one that is not. The order of entries
// matters, as an earlier one can decide a later one's outcome.
struct EntryCase {
  const char* name;
  std::vector<std::pair<std::string, std::int64_t> > rows;
  std::vector<Entry> entries;
  std::vector<AddOutcome::Kind> outcomes;  // one per entry
  std::string listing;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

std::string AttributeListing(const MountIndex& index, NodeId dir = MountIndex::kRoot) {
  std::string lines;
  const auto children = index.Children(dir);
  for (std::size_t i = 0; i < children.second; ++i) {
    const NodeId id = children.first[i];
    const NodeAttributes* attributes = index.Attributes(id);
    char mode[16] = "-";
    // %o prints no leading 0, so 0750 reads 750 in the expected listings. A node without
    // attributes keeps the "-".
    if (attributes != nullptr) std::snprintf(mode, sizeof mode, "%o", attributes->mode);
    const char kind = index.IsDirectory(id) ? 'd' : index.IsLink(id) ? 'l' : 'f';
    lines += std::string(1, kind) + " " + index.PathOf(id) + " " + mode;
    if (index.IsLink(id)) lines += " " + std::string(index.LinkTarget(id));
    lines += "\n";
    if (index.IsDirectory(id)) lines += AttributeListing(index, id);
  }
  return lines;
}

// One byte over the limit: 4096 against 4095.
const std::string kLongTarget(MountIndex::kMaxTarget + 1, 't');

// The first case turns row 2, the file a\to-f, into a link and makes dangling from nothing; a
// link's target need not exist. In the refused and bad-target cases the listing shows no folder x
// or d, so a failed entry there left nothing behind. In the last case d prints "-" because rows
// made it and its one entry, a link, was turned away, while g keeps 640 from the first entry that
// reached it.
const EntryCase kEntryCases[] = {
    {"FoldersFilesAndLinksGetTheirEntries",
     {{"a\\f", 3}, {"a\\to-f", 3}},
     {{"a", 'd', "", 0750},
      {"a\\f", 'f', "", 0600},
      {"a\\empty", 'd', "", 0700},
      {"a\\to-f", 'l', "f", 0777},
      {"a\\dangling", 'l', "../nowhere", 0777}},
     {AddOutcome::kShown, AddOutcome::kShown, AddOutcome::kShown, AddOutcome::kShown,
      AddOutcome::kShown},
     "d a 750\nl a/dangling 777 ../nowhere\nd a/empty 700\nf a/f 600\nl a/to-f 777 f\n"},
    {"BadNamesStayRefused",
     {{"ok", 1}},
     {{"x\\..\\..\\etc", 'd', "", 0755},
      {std::string("n\0ul", 4), 'l', "t", 0777},
      {"x\\..\\y", 'l', "t", 0777},
      {"d\\" + kLong, 'd', "", 0755}},
     {AddOutcome::kRefused, AddOutcome::kRefused, AddOutcome::kRefused,
      AddOutcome::kLongComponent},
     "f ok -\n"},
    {"LinksWithTargetsNoLinkHolds",
     {},
     {{"empty", 'l', "", 0777},
      {"nul", 'l', std::string("a\0b", 3), 0777},
      {"long", 'l', kLongTarget, 0777},
      {"d\\long", 'l', kLongTarget, 0777}},
     {AddOutcome::kBadTarget, AddOutcome::kBadTarget, AddOutcome::kBadTarget,
      AddOutcome::kBadTarget},
     ""},
    {"PathsThatHoldSomethingElse",
     {{"f", 1}, {"d\\g", 2}},
     {{"f", 'd', "", 0755},          // a folder where a file is
      {"d", 'l', "x", 0777},         // a link where a folder is
      {"f\\below", 'd', "", 0755},   // a folder through a file
      {"gone", 'f', "", 0644},       // a file entry without its row
      {"d\\g", 'f', "", 0640},
      {"d\\g", 'f', "", 0600},       // a second entry of a path: the first wins
      {"d\\g", 'l', "y", 0777}},     // nor does a later link replace it
     {AddOutcome::kDuplicate, AddOutcome::kDirectoryInTheWay, AddOutcome::kFileInTheWay,
      AddOutcome::kDuplicate, AddOutcome::kShown, AddOutcome::kDuplicate,
      AddOutcome::kDuplicate},
     "d d -\nf d/g 640\nf f -\n"},
};

class MountIndexEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(MountIndexEntryTest, EntriesAndTheirOutcomes) {
  const EntryCase& c = GetParam();
  MountIndex::Builder builder;
  std::int64_t rowid = 0;
  for (const auto& row : c.rows) ASSERT_TRUE(builder.Add(row.first, row.second, ++rowid).shown());
  ASSERT_EQ(c.entries.size(), c.outcomes.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const Entry& e = c.entries[i];
    NodeAttributes attributes;
    attributes.mode = e.mode;
    attributes.mtimeNs = 1000000000LL * static_cast<std::int64_t>(i) + 7;
    const AddOutcome outcome =
        builder.AddEntry(e.name, e.kind == 'd', e.kind == 'l', e.target, attributes);
    EXPECT_EQ(outcome.kind, c.outcomes[i]) << "entry " << i << ": " << outcome.Text();
    // A reason is given exactly when the entry is left out.
    EXPECT_EQ(outcome.Text().empty(), outcome.shown()) << "entry " << i;
  }
  const MountIndex index = builder.Finish();
  EXPECT_EQ(AttributeListing(index), c.listing);
  // Links are neither files nor rows.
  std::size_t files = 0;
  for (NodeId id = 1; id < index.NodeCount(); ++id) {
    // Counts plain files from the node flags, to compare with the count Finish made. In the first
    // case that is one, though two rows went in.
    if (!index.IsDirectory(id) && !index.IsLink(id)) ++files;
    if (index.IsLink(id)) {
      // Holds too for a link that took the place of a row's file: its first field now holds a
      // target offset.
      EXPECT_EQ(index.Rowid(id), 0);
    }
  }
  EXPECT_EQ(index.FileCount(), files);
}

INSTANTIATE_TEST_SUITE_P(Entries, MountIndexEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(MountIndexEntryTest, TopFolderGivesTheRootItsAttributesAndRowsAloneKeepNone) {
  const MountIndex plain = BuildMountIndex({{"a\\b", 1}}, nullptr);
  // Includes the root: without entries there is no attribute array, so each id gives null.
  for (NodeId id = 0; id < plain.NodeCount(); ++id) EXPECT_EQ(plain.Attributes(id), nullptr);

  MountIndex::Builder builder;
  builder.Add("a\\b", 1, 1);
  NodeAttributes top;
  top.mode = 0711;
  top.mtimeNs = -1;  // before 1970: kept as given
  EXPECT_TRUE(builder.AddEntry("", true, false, "", top).shown());
  // Both "" and a lone separator mean the root, so this entry meets the attributes of the one
  // before. ".." is not taken for the top folder.
  EXPECT_EQ(builder.AddEntry("\\", true, false, "", top).kind, AddOutcome::kDuplicate);
  EXPECT_EQ(builder.AddEntry("..", true, false, "", top).kind, AddOutcome::kRefused);
  const MountIndex index = builder.Finish();
  const NodeAttributes* root = index.Attributes(MountIndex::kRoot);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mode, 0711u);
  EXPECT_EQ(root->mtimeNs, -1);
  // The attribute array exists here, but a has no entry of its own.
  EXPECT_EQ(index.Attributes(index.Resolve("a")), nullptr);
}

}  // namespace
}  // namespace mount
}  // namespace blobloader
