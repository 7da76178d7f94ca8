// blobloader-cli extract end to end, the real binary as a child: hostile
// databases (built here through the SQLite C API) and hostile destinations
// must never make it write outside DEST; existing files, duplicates and
// --overwrite; and a cancel never leaves a half-written file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();

// Everything below root except what lies in dest: what an extraction into
// dest must leave as it was.
std::string OutsideOf(const std::string& root, const std::string& dest) {
  std::string kept;
  // The type takes one character, so the search for the space after the size starts at 2. In "f 9
  // 644 a b" the spaces found are at 3 and 7, and the path is "a b" from 8 on, blanks included.
  for (const std::string& line : Lines(TreeListing(root))) {
    // "<type> <size> <mode> <path>"
    const std::string path = line.substr(line.find(' ', line.find(' ', 2) + 1) + 1);
    // The slash is part of the comparison, so that a neighbour such as dest2 still counts as
    // outside.
    if (path == dest || path.compare(0, dest.size() + 1, dest + "/") == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

struct HostileCase {
  const char* name;
  std::vector<std::pair<std::string, std::string> > rows;  // stored name, data
  std::function<void(TempTree&)> plant;  // what is in the tree before (may be null)
  std::vector<std::string> options;      // before DATABASE and DEST
  int status;
  std::map<std::string, std::string> files;  // below dest: path -> contents
  std::vector<std::string> skipped;          // shown names that must be named as skipped
  std::string line;      // a line stdout must have ("" for none)
  std::string database = "db";  // where the database lies in the tree
};

// gtest finds this by argument-dependent lookup and shows the name instead of the raw bytes of the
// struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A name that would climb out of DEST behind a NUL byte.
const std::string kNulName = std::string("nul") + '\0' + "/../../outside/victim";
// The log writes the NUL escaped, so that the line stays one line.
const char kNulNameInLog[] = "nul\\x00/../../outside/victim";

// outside/victim is the file an attack would overwrite; dest/ exists.
void Victim(TempTree& tree) {
  // outside lies beside dest, so ../outside/victim reaches this file from within dest.
  tree.WriteFile("outside/victim", "must stay");
  tree.MakeDir("dest");
}

// The database's own file at dest/x.db, which extracting into dest must not
// replace: by name, its companions, and a hard link to it.
const std::vector<std::pair<std::string, std::string> > kOverTheDatabase{
    {"\\x.db", "EVIL!"}, {"\\x.db-journal", "EVIL!"}, {"\\x.db-wal", "EVIL!"},
    {"\\x.db-shm", "EVIL!"}, {"\\alias", "EVIL!"}, {"\\fine", "ok"}};

void HardLinkToTheDatabase(TempTree& t) {
  if (::link(t.Path("dest/x.db").c_str(), t.Path("dest/alias").c_str()) != 0) {
    ADD_FAILURE() << "link: " << t.Path("dest/alias");
  }
}

const HostileCase kHostile[] = {
    // Leading ".." components go as a leading "/" does (a source given as
    // "../small"), once noted; a ".." after a directory is refused.
    {"LeadingParentComponentsAreDropped",
     {{"..\\..\\outside\\victim", "x"}, {"..\\escaped", "y"}}, nullptr, {}, 0,
     {{"outside/victim", "x"}, {"escaped", "y"}}, {},
     "Leading '..' components are removed from the names"},
    {"ParentBehindADirectory", {{"a\\..\\..\\outside\\victim", "x"}, {"ok", "fine"}}, nullptr, {},
     3, {{"ok", "fine"}}, {"a/../../outside/victim"}, ""},
    {"AbsoluteNamesLandBelowDest", {{"\\outside\\victim", "inside"}, {"/etc/x", "y"}}, nullptr,
     {}, 0, {{"outside/victim", "inside"}, {"etc/x", "y"}}, {}, ""},
    {"LinkInDestPointingOutside",
     {{"link\\victim", "x"}, {"link\\new\\deeper", "x"}},
     [](TempTree& t) { t.Symlink("../outside", "dest/link"); }, {}, 3, {},
     {"link/victim", "link/new/deeper"}, ""},
    {"LinkToTheTreeAbove", {{"up\\outside\\victim", "x"}},
     [](TempTree& t) { t.Symlink("..", "dest/up"); }, {}, 3, {}, {"up/outside/victim"}, ""},
    {"LinkInAnExistingDirectory", {{"made\\link\\victim", "x"}},
     [](TempTree& t) { t.Symlink(t.Path("outside"), "dest/made/link"); }, {}, 3, {},
     {"made/link/victim"}, ""},
    {"LinkAsTheFileNameIsLeftAlone", {{"victim-link", "x"}},
     [](TempTree& t) { t.Symlink("../outside/victim", "dest/victim-link"); }, {}, 3, {},
     {"victim-link"}, ""},
    {"LinkAsTheFileNameIsReplacedNotFollowed", {{"victim-link", "new"}},
     [](TempTree& t) { t.Symlink("../outside/victim", "dest/victim-link"); }, {"--overwrite"}, 0,
     {{"victim-link", "new"}}, {}, ""},
    {"FileAsADirectoryComponent", {{"afile\\x", "x"}},
     [](TempTree& t) { t.WriteFile("dest/afile", "a file"); }, {}, 3, {{"afile", "a file"}},
     {"afile/x"}, ""},
    {"NulInTheName", {{kNulName, "x"}}, nullptr, {}, 3, {}, {kNulNameInLog}, ""},
    {"NothingLeft", {{"\\\\", "x"}, {".\\.", "x"}, {"a\\b", "x"}}, nullptr,
     {"--strip-components", "2"}, 3, {}, {"//", "./.", "a/b"}, ""},
    {"StripTakesParentsAway", {{"..\\..\\kept", "k"}}, nullptr, {"--strip-components", "2"}, 0,
     {{"kept", "k"}}, {}, ""},
    {"DuplicatePathsKeepTheFirst", {{"d\\f", "first"}, {"d/f", "second"}, {"d\\.\\f", "third"}},
     nullptr, {}, 3, {{"d/f", "first"}}, {"d/f", "d/./f"}, ""},
    // A file and a directory of one path: the earlier row wins, whatever the
    // writers' timing, and the message names the conflict.
    {"FileThenDirectoryOfTheSamePath", {{"\\a", "file"}, {"\\a\\b", "x"}, {"\\a\\c\\d", "x"}},
     nullptr, {}, 3, {{"a", "file"}}, {"/a/b", "/a/c/d"},
     "Skipped /a/b: the earlier row /a is a file where its directory would be"},
    {"DirectoryThenFileOfTheSamePath", {{"\\a\\b", "x"}, {"\\a", "file"}}, nullptr, {}, 3,
     {{"a/b", "x"}}, {"/a"}, "Skipped /a: /a is also a directory of /a/b"},
    {"DatabaseItselfIsNeverWritten", kOverTheDatabase, HardLinkToTheDatabase, {"--overwrite"}, 3,
     {{"fine", "ok"}}, {"/x.db", "/x.db-journal", "/x.db-wal", "/x.db-shm", "/alias"},
     "Skipped /x.db: it is the database being read (or its journal)", "dest/x.db"},
    {"DatabaseItselfWithoutOverwrite", kOverTheDatabase, nullptr, {}, 3, {{"fine", "ok"}},
     {"/x.db", "/x.db-journal", "/x.db-wal", "/x.db-shm"}, "", "dest/x.db"},
};

class CliExtractHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CliExtractHostileTest, NothingIsWrittenOutsideDest) {
  const HostileCase& c = GetParam();
  TempTree tree;
  Victim(tree);
  const std::string dbPath = tree.Path(c.database);
  {
    DbWriter db(dbPath);
    db.CreateResources();
    for (const auto& row : c.rows) db.AddFile(row.first, row.second);
  }
  if (c.plant) c.plant(tree);
  const std::string before = OutsideOf(tree.Root(), "dest");

  std::vector<std::string> args{kCli, "extract"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(dbPath);
  args.push_back(tree.Path("dest"));
  std::string out, err;
  EXPECT_EQ(RunToEnd(args, &out, &err), c.status) << out << err;

  EXPECT_EQ(OutsideOf(tree.Root(), "dest"), before) << "written outside DEST";
  EXPECT_EQ(ReadWholeFile(tree.Path("outside/victim")), "must stay");
  for (const auto& file : c.files) {
    struct stat st;
    ASSERT_EQ(lstat(tree.Path("dest/" + file.first).c_str(), &st), 0) << file.first;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file.first;
    EXPECT_EQ(ReadWholeFile(tree.Path("dest/" + file.first)), file.second) << file.first;
  }
  for (const std::string& name : c.skipped) {
    EXPECT_EQ(CountLinesStartingWith(out, "Skipped " + name + ": "), 1) << name << "\n" << out;
  }
  EXPECT_EQ(CountLinesStartingWith(out, "Skipped "), static_cast<int>(c.skipped.size())) << out;
  if (!c.line.empty()) {
    EXPECT_EQ(CountLinesStartingWith(out, c.line), 1) << out;
  }
  // The database is what it was: every row there, the file sound.
  DbReader db(dbPath);
  EXPECT_EQ(db.Integrity(), "ok");
  EXPECT_EQ(db.RowCount(), static_cast<std::int64_t>(c.rows.size()));
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    EXPECT_NE(access((dbPath + companion).c_str(), F_OK), 0) << companion << " was made";
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, CliExtractHostileTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                           // gtest builds the test name from this, so each name must be unique and
                           // made of letters, digits and underscores.
                           return std::string(param.param.name);
                         });

// The first run skips both rows, as f exists and dir is a directory. With --overwrite f is
// replaced, but the row dir may not take the place of a directory, so it is skipped again and the
// status stays 3.
TEST(CliExtractTest, ExistingFilesAreLeftOrReplacedWhole) {
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("f", "from the database");
    db.AddFile("dir", "a file where a directory is");
  }
  tree.WriteFile("dest/f", "old");
  tree.WriteFile("dest/dir/keep", "keep");
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "extract", tree.Path("db"), tree.Path("dest")}, &out, &err), 3) << err;
  EXPECT_EQ(ReadWholeFile(tree.Path("dest/f")), "old");
  EXPECT_EQ(CountLinesStartingWith(out, "Skipped f: exists; left untouched"), 1) << out;

  EXPECT_EQ(RunToEnd({kCli, "extract", "--overwrite", tree.Path("db"), tree.Path("dest")}, &out,
                     &err),
            3)
      << err;
  EXPECT_EQ(ReadWholeFile(tree.Path("dest/f")), "from the database");
  EXPECT_EQ(ReadWholeFile(tree.Path("dest/dir/keep")), "keep");
  EXPECT_EQ(CountLinesStartingWith(out, "Skipped dir: "), 1) << out;
  EXPECT_EQ(NamesInReaddirOrder(tree.Path("dest")).size(), 2u) << "a temporary file was left";
}

// Status 2 means DEST cannot be used: first its parent is missing, then a regular file stands in
// its place.
TEST(CliExtractTest, DestMustHaveAParent) {
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("f", "x");
  }
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "extract", tree.Path("db"), tree.Path("no/dest")}, &out, &err), 2);
  EXPECT_TRUE(Contains(err, tree.Path("no/dest"))) << err;
  tree.WriteFile("file", "");
  EXPECT_EQ(RunToEnd({kCli, "extract", tree.Path("db"), tree.Path("file")}, &out, &err), 2);
  EXPECT_TRUE(Contains(err, "is not a directory")) << err;
}

// Regular files directly in dir.
// Many directories of more files than one batch of the writers holds, with
// rows of every kind the writers treat apart (empty, small, TEXT, larger
// than the part of a row that comes with the scan) in between: every file
// holds the bytes of its own row, whatever batch carried it and whatever
// that batch's buffer held before.
TEST(CliExtractTest, EveryFileHoldsTheBytesOfItsOwnRow) {
  TempTree tree;
  std::size_t stored = 0;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.Exec("BEGIN");
    for (int dir = 0; dir < 40; ++dir) {
      const int files = dir % 3 == 0 ? 150 : 70;
      stored += static_cast<std::size_t>(files);
      for (int i = 0; i < files; ++i) {
        const int row = dir * 1000 + i;
        const std::string name = "\\d" + std::to_string(dir) + "\\f" + std::to_string(i);
        // Lengths that differ from row to row; the bytes name the row.
        std::string data;
        const std::size_t length = i % 17 == 0 ? 0 : static_cast<std::size_t>((row * 7919) % 6000);
        while (data.size() < length) data += "row " + std::to_string(row) + ";";
        data.resize(length);
        if (i % 29 == 5) {
          db.AddRow(SqlValue::Text(name), SqlValue::Text(std::to_string(length) + " bytes"),
                    SqlValue::Text(data));
        } else {
          if (i % 41 == 7) data.append(300u << 10, static_cast<char>('a' + dir % 26));
          db.AddFile(name, data);
        }
      }
    }
    db.Exec("COMMIT");
  }
  CChildProcess child({kCli, "extract", "--quiet", tree.Path("db"), tree.Path("dest")});
  ASSERT_EQ(child.Finish(std::chrono::seconds(60)), 0) << child.Stderr();
  const std::vector<StoredRow> rows = DbReader(tree.Path("db")).Rows();
  ASSERT_EQ(rows.size(), stored);
  for (const StoredRow& row : rows) {
    std::string relative = row.name.substr(1);
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    ASSERT_EQ(ReadWholeFile(tree.Path("dest/" + relative)), row.data) << row.name;
  }
}

std::size_t FilesIn(const std::string& dir) { return NamesInReaddirOrder(dir).size(); }

// A directory of DEST renamed to a place outside DEST while its files are
// written: what is written after the rename stays in DEST or is not
// written (named, exit status 1), never in the moved directory. A file being
// created at the very moment of the rename may still land there, one per
// writer thread at most.
TEST(CliExtractTest, DirectoryMovedOutOfDestReceivesNoMoreFiles) {
  constexpr int kRows = 50000;
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.Exec("BEGIN");
    for (int i = 0; i < kRows; ++i) db.AddFile("\\sub\\f" + std::to_string(i), "x");
    db.Exec("COMMIT");
  }
  tree.MakeDir("outside");
  for (int attempt = 1;; ++attempt) {
    const std::string dest = tree.Path("dest" + std::to_string(attempt));
    const std::string moved = tree.Path("outside/moved" + std::to_string(attempt));
    CChildProcess child({kCli, "extract", tree.Path("db"), dest});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && FilesIn(dest + "/sub") < 200) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(::rename((dest + "/sub").c_str(), moved.c_str()), 0);
    const std::size_t atTheMove = FilesIn(moved);
    const int status = child.Finish(std::chrono::seconds(60));
    const std::size_t atTheEnd = FilesIn(moved);
    if (atTheMove >= static_cast<std::size_t>(kRows) && attempt < 5) continue;  // too late
    EXPECT_LE(atTheEnd, atTheMove + 8) << "files went on into the moved directory";
    EXPECT_EQ(status, 1) << child.Stderr();
    const std::string lost = "Skipped /sub/f";
    EXPECT_GT(CountLinesStartingWith(child.Stdout(), lost), 0) << child.Stdout().substr(0, 2000);
    EXPECT_TRUE(Contains(child.Stdout(), dest + "/sub was moved or replaced during the extraction"));
    break;
  }
}

// A cancel in the middle of an extraction.
struct CancelCase {
  const char* name;
  bool oneLargeRow;  // else many small rows
  bool overwrite;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

// About 80 MB in all, enough work that a signal sent after the first file can land before the
// last.
constexpr int kSmallRows = 20000;
constexpr std::size_t kLargeRow = std::size_t{300} << 20;

class CliExtractCancelTest : public ::testing::TestWithParam<CancelCase> {
 protected:
  static void TearDownTestSuite() { s_dbs.reset(); }
  // The two databases, made on first use.
  static std::string Database(bool oneLargeRow) {
    if (!s_dbs) s_dbs.reset(new TempTree());
    std::string path = s_dbs->Path(oneLargeRow ? "large.db" : "small.db");
    if (access(path.c_str(), F_OK) == 0) return path;
    DbWriter db(path);
    db.CreateResources();
    // One transaction for all rows spares a commit for each of the 20000.
    db.Exec("BEGIN");
    if (oneLargeRow) {
      db.Exec("INSERT INTO Resources VALUES ('big', '" + std::to_string(kLargeRow) +
              " bytes', zeroblob(" + std::to_string(kLargeRow) + "))");
    } else {
      for (int i = 0; i < kSmallRows; ++i) {
        // Row 41 becomes d1\f41, which makes 20 directories with 1000 files each. The row number
        // also goes into the contents, so the check can rebuild them from the file's name.
        db.AddFile("d" + std::to_string(i % 20) + "\\f" + std::to_string(i),
                   PatternBytes(4096, static_cast<std::uint64_t>(i)));
      }
    }
    db.Exec("COMMIT");
    return path;
  }
  static std::unique_ptr<TempTree> s_dbs;
};

std::unique_ptr<TempTree> CliExtractCancelTest::s_dbs;

// Every regular file below dir, by path relative to it.
void FilesBelow(const std::string& dir, const std::string& rel,
                std::map<std::string, std::string>* files) {
  for (const std::string& name : NamesInReaddirOrder(dir + "/" + rel)) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    // An entry that is gone by now is passed over. Links are not followed; they are recorded as
    // "not a file" and so fail the content check.
    if (lstat((dir + "/" + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      FilesBelow(dir, child, files);
    } else {
      (*files)[child] = S_ISREG(st.st_mode) ? ReadWholeFile(dir + "/" + child) : "not a file";
    }
  }
}

// Starts an extraction, sends SIGINT once output appears and looks at what is left. A run that
// finishes with 0 before the signal is repeated, up to five attempts; the fifth is judged as it
// is.
TEST_P(CliExtractCancelTest, NoHalfWrittenFileIsLeft) {
  const CancelCase& c = GetParam();
  const std::string db = Database(c.oneLargeRow);
  const std::string first = c.oneLargeRow ? "big" : "d0/f0";
  for (int attempt = 1;; ++attempt) {
    TempTree out;
    const std::string dest = out.Path("dest");
    std::vector<std::string> args{kCli, "extract"};
    if (c.overwrite) args.push_back("--overwrite");
    args.push_back(db);
    args.push_back(dest);
    CChildProcess child(args);
    // Signal as soon as the first file is there (or its temporary file).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (access((dest + "/" + first).c_str(), F_OK) == 0) break;
      // The file may be written under another name first, so any entry there counts as a start.
      if (c.overwrite && access(dest.c_str(), F_OK) == 0 &&
          !NamesInReaddirOrder(c.oneLargeRow ? dest : dest + "/d0").empty()) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const int status = child.Finish(std::chrono::seconds(60));
    std::cout << "[ cancel   ] " << c.name << ": signal to exit "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - signalled)
                     .count()
              << " ms\n";
    if (status == 0 && attempt < 5) continue;  // ended before the signal came: again
    EXPECT_EQ(status, 130) << child.Stdout() << child.Stderr();
    // Death by SIGINT would give 130 as well (128 + 2), so the status alone cannot show that the
    // command ended by itself.
    EXPECT_FALSE(child.KilledBySignal()) << "the signal ended the process instead of a cancel";
    EXPECT_TRUE(Contains(child.Stderr(), "cancelled")) << child.Stderr();
    std::map<std::string, std::string> files;
    FilesBelow(dest, "", &files);
    // The one row cannot be complete, so nothing may remain. The message reads files.begin() only
    // on failure, when the map has an entry.
    if (c.oneLargeRow) {
      EXPECT_TRUE(files.empty()) << files.size() << " files left, e.g. " << files.begin()->first;
    } else {
      EXPECT_LT(files.size(), static_cast<std::size_t>(kSmallRows)) << "the cancel came late";
      for (const auto& file : files) {
        // In d1/f41 the slash is at 2, so the digits start at 4 and give 41. A leftover without /f
        // in its path fails the assertion before the number is read.
        const std::size_t slash = file.first.find("/f");
        ASSERT_NE(slash, std::string::npos) << file.first;
        const std::uint64_t i = std::stoull(file.first.substr(slash + 2));
        // Compared inside EXPECT_TRUE, so a failure prints the name and not the 4096 bytes.
        EXPECT_TRUE(file.second == PatternBytes(4096, i)) << file.first << " is not whole";
      }
    }
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CliExtractCancelTest,
                         ::testing::Values(CancelCase{"OneLargeRow", true, false},
                                           CancelCase{"OneLargeRowOverwrite", true, true},
                                           CancelCase{"ManySmallRows", false, false}),
                         [](const ::testing::TestParamInfo<CancelCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace blobloader
