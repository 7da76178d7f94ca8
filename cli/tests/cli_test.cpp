// blobloader-cli end to end: the real binary on small trees, its stdout bytes,
// its exit statuses, the command line, and rows checked through SQLite.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"
#include "testing/db_writer.h"
#include "testing/many_files.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {
namespace {

// Checks the import as a user meets it: a test typically builds a source tree, runs the program
// through RunToEnd and compares exit status and log with fixed text. Where rows matter, the
// finished database is then opened with DbReader, independently of what the program printed. Two
// parameterised suites cover the exit statuses, where a StatusCase can alter the tree before the
// run, and the wrong command lines, which must end in usage text before any import starts.
const std::string kCli = CliPath();

TEST(CliTest, RejectedSourcePrintsExactlyTheDialogsLog) {
  TempTree tree;
  std::string out, err;
  const int status = RunToEnd({kCli, tree.Path("missing"), tree.Path("db.sqlite3")}, &out, &err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "Starting import.. \nInvalid Import path. Error -2 \n Complete \n");
  // The failure also on stderr, so that -q and >/dev/null still tell; stderr
  // is no terminal: no progress line.
  EXPECT_EQ(err, "blobloader-cli: Invalid Import path.\n");
}

TEST(CliTest, GoodRunPrintsTheLogAndStoresEveryFile) {
  TempTree tree;
  // The length is explicit because the data starts with a NUL. The CR LF at its end shows that
  // file data is stored byte for byte, although line ends in the log are rewritten.
  const std::string binary("\0\x01\xff\r\n", 5);
  tree.WriteFile("src/a.txt", "hello");
  tree.WriteFile("src/sub/b.bin", binary);
  tree.WriteFile("src/sub/empty", "");
  const std::string db = tree.Path("out.sqlite3");
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, tree.Path("src"), db}, &out, &err), 0) << out << err;

  EXPECT_EQ(out.find('\r'), std::string::npos) << "every \\r\\n is written as \\n";
  const std::vector<std::string> lines = Lines(out);
  // An ASSERT, because lines[4] and lines[5] below would be out of range if the log were shorter.
  ASSERT_EQ(lines.size(), 6u) << out;  // start, three statistics, total, end
  EXPECT_EQ(lines.front(), "Starting import.. ");
  EXPECT_EQ(lines[4], " 3 ... ");
  EXPECT_EQ(lines[5], " Complete ");
  EXPECT_EQ(out.back(), '\n');

  DbReader probe(db);
  ASSERT_TRUE(probe.isOpen()) << probe.error();
  EXPECT_EQ(probe.Integrity(), "ok");
  // Name -> {size text, typeof(data), data bytes}.
  std::map<std::string, std::vector<std::string> > stored;
  for (const auto& row : probe.RowsByName()) {
    stored[row.first] = {row.second.sizeText, row.second.dataType, row.second.data};
  }
  // Both maps are keyed by name, so the order of import does not matter here. The empty file must
  // be a blob of zero bytes, not NULL.
  const std::map<std::string, std::vector<std::string> > expected{
      {StoredName(tree.Path("src/a.txt")), {"5 bytes", "blob", "hello"}},
      {StoredName(tree.Path("src/sub/b.bin")), {"5 bytes", "blob", binary}},
      {StoredName(tree.Path("src/sub/empty")), {"0 bytes", "blob", ""}},
  };
  EXPECT_EQ(stored, expected);
}

// A case of the exit-status table. Every case's source is src/ holding one
// file; setup (when set) adds what the case needs to the tree.
struct StatusCase {
  const char* name;
  // May be empty; the test asks before the call, since calling an empty std::function throws.
  std::function<void(TempTree&)> setup;
  const char* database;  // the database path, relative to the tree
  int status;
  const char* inStdout;  // a text that stdout must contain
};

// Names the case in test output.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }


class CliExitStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CliExitStatusTest, ExitStatusTellsHowTheRunWent) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  if (GetParam().setup) GetParam().setup(tree);
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, tree.Path("src"), tree.Path(GetParam().database)}, &out, &err),
            GetParam().status)
      << out << err;
  EXPECT_NE(out.find(GetParam().inStdout), std::string::npos) << out;
  // The closing text is 11 characters long: a space, eight letters, a space and the newline. It
  // ends the log in every case, even when the import is refused.
  EXPECT_EQ(out.substr(out.size() - 11), " Complete \n") << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitStatusTest,
    ::testing::Values(
        StatusCase{"AllStored", nullptr, "db", 0, " 1 ... \n"},
        StatusCase{"DatabaseDirectoryMissing", nullptr, "none/db", 2,
                   "Invalid SQLite path. Error -3 \n"},
        StatusCase{"DatabaseInsideSource", nullptr, "src/db", 2, " Error -4 \n"},
        StatusCase{"DatabasePathIsNotADatabase",
                   [](TempTree& fixture) {
                     fixture.WriteFile("notes.txt", "my notes, not a database");
                   },
                   "notes.txt", 2, " Error -6 \n"},
        StatusCase{"FileTooLargeForOneValue",
                   [](TempTree& fixture) {
                     fixture.WriteFile("src/huge", "");
                     // Sparse: no disk space, and the engine skips it by size.
                     if (truncate(fixture.Path("src/huge").c_str(), 1000000001) != 0) {
                       ADD_FAILURE() << "truncate failed";
                     }
                   },
                   "db", 3, "/huge: too large for one SQLite row (limit 1000000000 bytes) \n"}),
    CaseName());

TEST(CliTest, DatabaseLeftUntouchedWhenItIsNoDatabase) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  tree.WriteFile("notes.txt", "my notes, not a database");
  EXPECT_EQ(RunToEnd({kCli, "--quiet", tree.Path("src"), tree.Path("notes.txt")}, nullptr,
                     nullptr),
            2);
  DbReader probe(tree.Path("notes.txt"));
  EXPECT_EQ(probe.TryRowCount(), -1) << "the file reads as a database";
}

TEST(CliTest, UnlistableDirectoryGivesStatusThreeAndTheRestIsStored) {
  // As root the run is made as nobody, for whom the permissions apply; any
  // other user is bound by them already.
  std::vector<std::string> args{kCli};
  // Root is not held back by permission bits and would list src/locked after all. The prefix
  // replaces args whole, kCli included, and the program's path for nobody follows it.
  if (geteuid() == 0) {
    std::string why;
    if (!CanRunAsNobody(&why)) GTEST_SKIP() << "cannot run as nobody: " << why;
    args = NobodyPrefix();
    args.push_back(CliPathForNobody());
  }
  TempTree tree;
  tree.WriteFile("src/readable", "kept");
  tree.WriteFile("src/locked/hidden", "not listed");
  // Must come after the file is written: with mode 0 an ordinary user can create nothing in the
  // directory.
  tree.Chmod("src/locked", 0);
  tree.MakeDir("out");
  ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
  // The other user has to pass through the tree's root and create files in out, where SQLite also
  // puts its journal beside the database.
  ASSERT_EQ(chmod(tree.Path("out").c_str(), 0777), 0);
  const std::string db = tree.Path("out/db.sqlite3");
  for (const std::string& arg : {tree.Path("src"), db}) args.push_back(arg);
  std::string out, err;
  EXPECT_EQ(RunToEnd(args, &out, &err), 3) << out << err;
  EXPECT_NE(out.find(tree.Path("src/locked")), std::string::npos) << out;
  DbReader probe(db);
  // The one row is src/readable; the locked directory costs its own contents but does not stop the
  // import.
  EXPECT_EQ(probe.TryRowCount(), 1);
  // The data is stored as a blob, so it is cast to be read as text.
  EXPECT_EQ(probe.TryText("SELECT CAST(ResourceData AS TEXT) FROM Resources"), "kept");
}

// The first command most users type: a database named without a folder
// lies in the current directory.
TEST(CliTest, DatabaseNamedWithoutAFolderGoesToTheCurrentDirectory) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  // env -C does not create the directory, so it has to exist first.
  tree.MakeDir("work");
  std::string out, err;
  // env -C starts the CLI in another working directory.
  EXPECT_EQ(RunToEnd({"env", "-C", tree.Path("work"), kCli, tree.Path("src"), "out.db"}, &out,
                     &err),
            0)
      << out << err;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  // The row found under work proves that the bare name was resolved in the child's directory, not
  // in the test's own.
  EXPECT_EQ(DbReader(tree.Path("work/out.db")).TryRowCount(), 1);
}

TEST(CliTest, VersionAndHelp) {
  // Both runs fill the same strings, so the checks after the second rely on the first text being
  // gone.
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "--version"}, &out, &err), 0);
  EXPECT_EQ(out, std::string("blobloader-cli ") + BLOBLOADER_VERSION + "\n");
  EXPECT_EQ(err, "");

  EXPECT_EQ(RunToEnd({kCli, "--help"}, &out, &err), 0);
  EXPECT_EQ(out.rfind("Usage: blobloader-cli [options] SOURCE DATABASE\n", 0), 0u) << out;
  for (const char* part : {"--quiet", "--version", "130"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(err, "");
}

class CliUsageTest : public ::testing::TestWithParam<std::vector<std::string> > {};

TEST_P(CliUsageTest, WrongCommandLineGivesUsageOnStderrAndStatusTwo) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  std::vector<std::string> args{kCli};
  // DIR becomes an existing source, so a line is refused for its form and not for a missing
  // folder.
  for (const std::string& arg : GetParam()) args.push_back(arg == "DIR" ? tree.Path("src") : arg);
  std::string out, err;
  EXPECT_EQ(RunToEnd(args, &out, &err), 2);
  EXPECT_EQ(out, "") << "nothing may start on a wrong command line";
  EXPECT_NE(err.find("Usage: blobloader-cli"), std::string::npos) << err;
  EXPECT_EQ(access(tree.Path("db").c_str(), F_OK), -1) << "a database was created";
}

INSTANTIATE_TEST_SUITE_P(Lines, CliUsageTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"DIR"},
                                           std::vector<std::string>{"DIR", "db", "extra"},
                                           std::vector<std::string>{"--bogus", "DIR", "db"},
                                           std::vector<std::string>{"--%canonical_option%", "DIR", "db"},
                                           std::vector<std::string>{"-q"}));

TEST(CliTest, QuietPrintsNothingAndStillImports) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "--quiet", tree.Path("src"), tree.Path("db")}, &out, &err), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // With no output to go by, the row count shows that the import ran.
  EXPECT_EQ(DbReader(tree.Path("db")).TryRowCount(), 1);

  // The short form hides the error text on stdout as well, so the status has to report the
  // rejected source.
  EXPECT_EQ(RunToEnd({kCli, "-q", tree.Path("missing"), tree.Path("db")}, &out, &err), 2);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace testing
}  // namespace blobloader

namespace blobloader {
namespace testing {
namespace {

// A failure of the run reaches stderr in the program's usual form whatever
// becomes of the log: with --quiet, and with stdout sent elsewhere.
TEST(CliTest, FailuresAreNamedOnStderrAlsoWhenQuiet) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // DIR: the source, DB: the database
    int status;
    std::string err;  // DB: the database path
  } cases[] = {
      {"rejected source", {"-q", "missing", "DB"}, 2, "blobloader-cli: Invalid Import path.\n"},
      {"no database", {"--quiet", "DIR", "notes"}, 2,
       "blobloader-cli: Database file left untouched: NOTES is not an SQLite database.\n"},
      {"update of nothing", {"update", "-q", "DIR", "DB"}, 2,
       "blobloader-cli: Database file not found: DB.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.WriteFile("src/f", "x");
    tree.WriteFile("notes", "my notes, not a database");
    std::vector<std::string> args{kCli};
    for (const std::string& arg : c.args) {
      args.push_back(arg == "DIR" ? tree.Path("src") : arg == "DB" ? tree.Path("db") :
                     arg == "notes" ? tree.Path("notes") : arg);
    }
    std::string err = c.err;
    for (const auto& token : {std::make_pair("NOTES", tree.Path("notes")),
                              std::make_pair("DB", tree.Path("db"))}) {
      const std::size_t at = err.find(token.first);
      if (at != std::string::npos) err.replace(at, std::strlen(token.first), token.second);
    }
    std::string out, got;
    EXPECT_EQ(c.status, RunToEnd(args, &out, &got));
    EXPECT_EQ("", out);
    EXPECT_EQ(err, got);
    EXPECT_EQ("my notes, not a database", ReadWholeFile(tree.Path("notes")));
  }
}

// Options before the command word belong to the command.
TEST(CliTest, OptionsMayComeBeforeTheCommandWord) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  tree.WriteFile("src/skip.tmp", "y");
  const std::string db = tree.Path("db");
  std::string out, err;
  EXPECT_EQ(0, RunToEnd({kCli, "-q", "--exclude", "*.tmp", "import", "--track", tree.Path("src"),
                         db},
                        &out, &err))
      << err;
  EXPECT_EQ("", out);
  EXPECT_EQ(1, DbReader(db).TryRowCount());
  EXPECT_EQ(1, DbReader(db).TryInteger("SELECT count(*) FROM BlobloaderFiles"));

  tree.WriteFile("src/g", "z");
  EXPECT_EQ(0, RunToEnd({kCli, "--exclude=*.tmp", "update", tree.Path("src"), db}, &out, &err))
      << err;
  EXPECT_TRUE(Contains(out, "1 added, 0 replaced, 0 removed, 1 unchanged \n")) << out;
  // An option's value that names a command is the value: this is the import.
  EXPECT_EQ(0, RunToEnd({kCli, "--exclude", "list", tree.Path("src"), db}, &out, &err)) << err;
  EXPECT_EQ(3, DbReader(db).TryRowCount());
}

// An exclusion file is bounded: a device that never ends, a line longer than
// any path, a file of more than 1 MiB are usage errors, found at once.
TEST(CliTest, ExclusionFilesAreBounded) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  tree.WriteFile("long-line", std::string(4097, 'a') + "\n");
  std::string manyLines;
  while (manyLines.size() <= (1u << 20)) manyLines += "*.bak\n";
  tree.WriteFile("many-lines", manyLines);
  tree.WriteFile("at-the-limits", std::string(4096, 'b') + "\r\n# comment\n");
  const struct {
    const char* file;
    int status;
    const char* err;
  } cases[] = {
      {"/dev/zero", 2, "/dev/zero: line 1 is longer than 4096 bytes"},
      {"long-line", 2, "long-line: line 1 is longer than 4096 bytes"},
      {"many-lines", 2, "many-lines: longer than 1048576 bytes"},
      {"at-the-limits", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = c.file[0] == '/' ? c.file : tree.Path(c.file);
    std::string out, err;
    EXPECT_EQ(c.status, RunToEnd({kCli, "-q", "--exclude-from", file, tree.Path("src"),
                                  tree.Path("db")},
                                 &out, &err, std::chrono::seconds(20)));
    EXPECT_TRUE(Contains(err, c.err)) << err;
  }
}

// A log whose reader has gone ends the log, not the run: every row is
// stored, one line on stderr says so, the exit status is the run's.
TEST(CliTest, AClosedLogOutputLetsTheRunComplete) {
  TempTree tree;
  const std::string source = tree.Path("src");
  const std::uint64_t files = WriteManyFiles(source, 12000, 0, 99).files;
  const std::string db = tree.Path("db");
  for (const char* command : {"import", "update"}) {
    SCOPED_TRACE(command);
    if (std::string(command) == "update") {
      // Every row rewritten: the update writes all the way.
      ASSERT_EQ(0, RunToEnd({kCli, "-q", "import", source, db}, nullptr, nullptr));
      DbWriter(db).Exec("UPDATE Resources SET ResourceData = x'00'");
    }
    // `true` reads nothing and ends at once: every line meets a closed pipe.
    std::string out, err;
    const int status = RunToEnd(
        {"bash", "-c", "\"$0\" \"$1\" \"$2\" \"$3\" | true; echo \"status ${PIPESTATUS[0]}\"",
         kCli, command, source, db},
        &out, &err);
    EXPECT_EQ(0, status);
    EXPECT_EQ("status 0\n", out);
    EXPECT_EQ("blobloader-cli: the log's output was closed; the run went on\n", err);
    DbReader probe(db);
    EXPECT_EQ(static_cast<std::int64_t>(files), probe.TryRowCount());
    EXPECT_EQ(0, probe.TryInteger("SELECT count(*) FROM Resources WHERE ResourceData = x'00'"));
  }
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
