// blobloader-cli's reading commands end to end, the real binary as a child:
// the subcommand dispatch, list's output, and what list, extract and verify do
// with databases that are not the import's (or are busy): exit status, one
// clear line on stderr, nothing written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_writer.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {
namespace {

// Builds small databases in a temporary tree, runs the command-line program on them and compares
// exit status and output with fixed expectations. A test fills its TempTree, usually through a
// DbWriter that is closed again before the child starts, and then calls Cli. The busy test keeps
// its writer alive instead, because the lock it holds is the point. Two tables drive the
// parameterised tests: DispatchCase lines show which command a command line reaches, and each
// ForeignCase makes one unsuitable database that list, extract and verify then meet in turn.
const std::string kCli = CliPath();

// Puts kCli in front of args and returns RunToEnd's result, which the tests compare with the exit
// status. Tests that call it twice with the same out and err rely on each run replacing the old
// text, not adding to it.
int Cli(const std::vector<std::string>& args, std::string* out, std::string* err,
        std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  std::vector<std::string> argv{kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv, out, err, timeout);
}

// The lines, each followed by end.
std::string Joined(const std::vector<std::string>& lines, char end) {
  // The end character follows the last line too: {"a", "b"} with '\0' gives the four bytes a, NUL,
  // b, NUL.
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Runs the test body in dir and goes back to where it was.
class InDirectory {
 public:
  // The initializer opens the current directory before the body leaves it, so the way back needs
  // no path. Failures use ADD_FAILURE because the ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit InDirectory(const std::string& dir) : m_back(::open(".", O_RDONLY | O_DIRECTORY)) {
    if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
  }
  ~InDirectory() {
    if (m_back >= 0 && ::fchdir(m_back) != 0) ADD_FAILURE() << "fchdir back";
    if (m_back >= 0) ::close(m_back);
  }
  // A copy would share the descriptor, and both destructors would close it.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int m_back;
};

// A database as the import makes it, with names in the import's form.
void WriteSample(const std::string& path) {
  // Tests depend on this order and these sizes: 5 + 5 + 0 + 3 + 2 = 15 bytes in 5 rows, the total
  // that list -l prints.
  DbWriter db(path);
  db.CreateResources();
  db.AddFile("\\data\\in\\a.txt", "hello");
  // The length is given because the data starts with a NUL; built from the bare literal, the
  // string would be empty.
  db.AddFile("\\data\\in\\img\\b.png", std::string("\0\x89PNG", 5));
  db.AddFile("\\data\\in\\empty", "");
  db.AddFile("\\data\\notes.html", "<p>");
  db.AddFile("\\data\\line\nbreak", "nl");
}

TEST(CliListTest, NamesInImportOrderWithSeparatorsAsSlashes) {
  TempTree tree;
  WriteSample(tree.Path("db"));
  std::string out, err;
  EXPECT_EQ(Cli({"list", tree.Path("db")}, &out, &err), 0) << err;
  EXPECT_EQ(out,
            "/data/in/a.txt\n/data/in/img/b.png\n/data/in/empty\n/data/notes.html\n"
            "/data/line\\nbreak\n");
  EXPECT_EQ(err, "");

  EXPECT_EQ(Cli({"list", "-l", "-0", tree.Path("db")}, &out, &err), 0) << err;
  EXPECT_EQ(out, Joined({"           5 /data/in/a.txt", "           5 /data/in/img/b.png",
                         "           0 /data/in/empty", "           3 /data/notes.html",
                         "           2 /data/line\nbreak", "          15 total (5 rows)"},
                        '\0'));
}

// Stored names that would steer a terminal or fake a line, and how each
// form of list writes them: escaped on a terminal, bytes as stored
// elsewhere, but one record per name (newlines escaped in lines; with -0 a
// name holding a NUL is left out and named).
TEST(CliListTest, NamesThatCouldMisleadAreWrittenAsOneRecordEach) {
  using namespace std::string_literals;
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("\\t\x1b]0;title\x07", "1");
    db.AddFile("\\c\x1b[2J", "2");
    db.AddFile("\\n\n           9 fake", "3");
    db.AddFile(std::string("\\z\0/x", 5), "4");  // TEXT with a NUL inside
    db.AddFile("\\caf\xc3\xa9\xff", "5");
  }
  struct Form {
    const char* name;
    std::vector<std::string> options;
    bool terminal;
    std::string out;
    int status;
    std::string err;
  };
  const Form forms[] = {
      {"terminal", {}, true,
       "/t\\x1B]0;title\\x07\n/c\\x1B[2J\n/n\\n           9 fake\n/z\\x00/x\n/caf\xc3\xa9\\xFF\n", 0,
       ""},
      {"terminal, nul-ended", {"-0"}, true,
       "/t\\x1B]0;title\\x07\0/c\\x1B[2J\0/n\\n           9 fake\0/z\\x00/x\0/caf\xc3\xa9\\xFF\0"s, 0,
       ""},
      {"lines", {}, false,
       "/t\x1b]0;title\x07\n/c\x1b[2J\n/n\\n           9 fake\n/z\0/x\n/caf\xc3\xa9\xff\n"s,
       0, ""},
      {"nul-ended", {"-0"}, false,
       "/t\x1b]0;title\x07\0/c\x1b[2J\0/n\n           9 fake\0/caf\xc3\xa9\xff\0"s, 3,
       "blobloader-cli: list: Skipped /z\\x00/x: the name holds a NUL byte\n"},
  };
  for (const Form& form : forms) {
    std::vector<std::string> argv{kCli, "list"};
    argv.insert(argv.end(), form.options.begin(), form.options.end());
    argv.push_back(tree.Path("db"));
    CChildProcess child(argv, false, form.terminal);
    EXPECT_EQ(child.Finish(std::chrono::seconds(60)), form.status) << form.name;
    EXPECT_EQ(child.Stdout(), form.out) << form.name;
    EXPECT_EQ(child.Stderr(), form.err) << form.name;
  }
}

TEST(CliListTest, PatternsSelectAndAnUnmatchedOneIsNamedWithStatusThree) {
  TempTree tree;
  WriteSample(tree.Path("db"));
  std::string out, err;
  EXPECT_EQ(Cli({"list", tree.Path("db"), "/data/in/img", "*.html"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "/data/in/img/b.png\n/data/notes.html\n");

  // What did match is still listed; status 3 reports the pattern that found nothing.
  EXPECT_EQ(Cli({"list", tree.Path("db"), "/data/in/", "/nowhere"}, &out, &err), 3);
  EXPECT_EQ(out, "/data/in/a.txt\n/data/in/img/b.png\n/data/in/empty\n");
  EXPECT_EQ(err, "blobloader-cli: list: Not found in the database: /nowhere\n");
}

// A name typed without its leading '/' (as tar members are named) selects
// the stored name, with and without the index on the names, and also where
// the import stored leading ".." components (a source given as "../data").
TEST(CliListTest, PatternsWithoutTheLeadingSlashSelectToo) {
  TempTree tree;
  WriteSample(tree.Path("db"));
  DbWriter(tree.Path("db")).Exec("INSERT INTO Resources VALUES ('..\\data\\up', '1 bytes', x'21')");
  for (const bool indexed : {false, true}) {
    if (indexed) {
      DbWriter(tree.Path("db")).Exec("CREATE INDEX ResourcesByName ON Resources (ResourceName)");
    }
    std::string out, err;
    EXPECT_EQ(Cli({"list", tree.Path("db"), "data/in/img", "data/up"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "/data/in/img/b.png\n../data/up\n") << "indexed " << indexed;
    EXPECT_EQ(Cli({"list", tree.Path("db"), "in/a.txt"}, &out, &err), 3) << "only the lead goes";
  }
}

TEST(CliListTest, RowWithoutNameIsSkippedAndNamed) {
  TempTree tree;
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("a", "x");
    // Row 2 has no name, so it counts neither in the bytes nor in the rows: 1 for a plus 10 for
    // "text bytes" makes 11. Row n has NULL data, shows "-" and still counts as one of the 3 rows.
    // Row t has a NULL size column yet shows 10, so the size comes from the data.
    db.AddRow(SqlValue::Null(), SqlValue::Text("1 bytes"), SqlValue::Blob("y"));
    db.AddRow(SqlValue::Text("t"), SqlValue::Null(), SqlValue::Text("text bytes"));
    db.AddRow(SqlValue::Text("n"), SqlValue::Null(), SqlValue::Null());
  }
  std::string out, err;
  EXPECT_EQ(Cli({"list", "-l", tree.Path("db")}, &out, &err), 3);
  EXPECT_EQ(out, "           1 a\n          10 t\n           - n\n          11 total (3 rows)\n");
  EXPECT_EQ(err, "blobloader-cli: list: Skipped row 2: ResourceName is NULL\n");
}

// A command line and how blobloader-cli must answer it.
struct DispatchCase {
  const char* name;
  std::vector<std::string> args;  // "DB" is a sample database, "DIR" a directory
  int status;
  const char* stdoutStart;  // what stdout must start with ("" for nothing at all)
  const char* inStderr;     // what stderr must contain ("" for nothing at all)
};

// GoogleTest finds this overload through the argument's type and prints the name in place of a
// dump of the object's bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class CliDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(CliDispatchTest, TheFirstArgumentPicksTheCommand) {
  TempTree tree;
  WriteSample(tree.Path("db"));
  tree.WriteFile("list/f", "a directory named like a command");
  const DispatchCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    // The table is built before there is a tree, so it holds placeholders. Only a whole argument
    // equal to DB or DIR is replaced; words such as ./bare.sqlite3 resolve in the directory the
    // child runs in.
    args.push_back(arg == "DB" ? tree.Path("db") : arg == "DIR" ? tree.Path("list") : arg);
  }
  // Commands that import write their database into the tree.
  InDirectory inTree(tree.Root());
  // inTree is declared after tree and so destroyed first: the process has left the directory when
  // tree's destructor runs.
  std::string out, err;
  EXPECT_EQ(Cli(args, &out, &err), c.status) << out << err;
  // rfind with position 0 can match only at the very start, so this is a starts-with test. An
  // empty stdoutStart matches any output, hence the separate check for emptiness.
  EXPECT_EQ(out.rfind(c.stdoutStart, 0), 0u) << out;
  if (*c.stdoutStart == '\0') {
    EXPECT_EQ(out, "");
  }
  if (*c.inStderr == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_TRUE(Contains(err, c.inStderr)) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CliDispatchTest,
    ::testing::Values(
        DispatchCase{"HelpList", {"help", "list"}, 0, "Usage: blobloader-cli list [options]", ""},
        DispatchCase{"ListHelpOption", {"list", "--help"}, 0, "Usage: blobloader-cli list", ""},
        DispatchCase{"HelpAlone", {"help"}, 0, "Usage: blobloader-cli [options] SOURCE DATABASE", ""},
        DispatchCase{"HelpImport", {"help", "import"}, 0, "Usage: blobloader-cli import", ""},
        DispatchCase{"HelpVerify", {"verify", "-h"}, 0, "Usage: blobloader-cli verify", ""},
        DispatchCase{"HelpUnknown", {"help", "bogus"}, 2, "", "no command bogus"},
        DispatchCase{"ListWithoutDatabase", {"list"}, 2, "", "list: missing DATABASE"},
        DispatchCase{"ExtractWithoutDest", {"extract", "DB"}, 2, "", "extract: missing DEST"},
        DispatchCase{"ExtractToStdoutPointsToCat", {"extract", "DB", "-"}, 2, "", "use 'blobloader-cli cat DATABASE NAME...'"},
        DispatchCase{"CatWithoutName", {"cat", "DB"}, 2, "", "cat: missing NAME"},
        DispatchCase{"HelpCat", {"help", "cat"}, 0, "Usage: blobloader-cli cat [options] DATABASE NAME...", ""},
        DispatchCase{"VerifyOneOperand", {"verify", "DIR"}, 2, "", "missing DATABASE"},
        DispatchCase{"VerifyThreeOperands", {"verify", "DIR", "DB", "x"}, 2, "", "Usage: blobloader-cli verify"},
        DispatchCase{"ListUnknownOption", {"list", "--bogus", "DB"}, 2, "", "Try 'blobloader-cli help list'"},
        DispatchCase{"StripNotANumber", {"extract", "--strip-components", "x", "DB", "out"}, 2, "", "strip-components"},
        DispatchCase{"StripNegative", {"extract", "--strip-components", "-1", "DB", "out"}, 2, "", "non-negative integer, not '-1'"},
        DispatchCase{"StripBeyondRange", {"extract", "--strip-components", "4294967296", "DB", "out"}, 2, "", "non-negative integer"},
        DispatchCase{"StripWithSign", {"extract", "--strip-components", "+1", "DB", "out"}, 2, "", "non-negative integer"},
        DispatchCase{"ListEmptyPattern", {"list", "DB", ""}, 2, "", "list: a PATTERN may not be empty"},
        DispatchCase{"ExtractEmptyPattern", {"extract", "DB", "out", "/data", ""}, 2, "", "extract: a PATTERN may not be empty"},
        // Boost's placeholders inside the arguments are shown as given.
        DispatchCase{"PlaceholderInAValue", {"extract", "--strip-components", "%value%", "DB", "out"}, 2, "",
                     "extract: --strip-components wants a non-negative integer, not '%value%'\n"},
        DispatchCase{"PlaceholderInAnOption", {"list", "--%canonical_option%\x01p", "DB"}, 2, "",
                     "list: unrecognised option '--%canonical_option%\x01p'\n"},
        // A directory literally named like a command: ./list or the import word.
        DispatchCase{"ImportWord", {"import", "list", "./by-word.sqlite3"}, 0, "Starting import.. \n", ""},
        DispatchCase{"DotSlashName", {"./list", "./by-path.sqlite3"}, 0, "Starting import.. \n", ""},
        DispatchCase{"BareFormStaysTheImport", {"DIR", "./bare.sqlite3"}, 0, "Starting import.. \n", ""},
        DispatchCase{"ListOfADirectoryNamedList", {"list", "list"}, 2, "", "list: list: is a directory"}),
    [](const ::testing::TestParamInfo<DispatchCase>& param) { return param.param.name; });

// A database file that is not the import's, and what each command says to it.
struct ForeignCase {
  const char* name;
  // db is the path of "db" in the tree, so a case may use the tree's helpers with the relative
  // name or the path itself. Missing makes nothing.
  std::function<void(TempTree&, const std::string& db)> make;
  int listStatus;
  int extractStatus;
  int verifyStatus;
  const char* inStderr;  // in every command's stderr ("" for none)
  // The fault shows before anything is read (so extract writes nothing);
  // damage deep in the file is only met when its page is read.
  bool foundFirst = true;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

void WithTable(const std::string& db, const std::string& create) {
  DbWriter writer(db);
  writer.Exec(create);
}

const ForeignCase kForeign[] = {
    {"Missing", [](TempTree&, const std::string&) {}, 2, 2, 2, "db: no such file"},
    {"ZeroLengthFile", [](TempTree& t, const std::string&) { t.WriteFile("db", ""); }, 2, 2, 2,
     "db: is an empty file, not an SQLite database"},
    {"TextFile", [](TempTree& t, const std::string&) { t.WriteFile("db", "my notes"); }, 2, 2, 2,
     "db: not an SQLite database"},
    {"Directory", [](TempTree& t, const std::string&) { t.MakeDir("db"); }, 2, 2, 2,
     "db: is a directory, not an SQLite database"},
    {"Fifo", [](TempTree& t, const std::string&) { t.MakeFifo("db"); }, 2, 2, 2,
     "db: is not a regular file"},
    {"NoTable",
     [](TempTree&, const std::string& db) { WithTable(db, "CREATE TABLE Other (x)"); }, 2, 2, 2,
     "db: no table Resources"},
    {"WrongColumns",
     [](TempTree&, const std::string& db) {
       WithTable(db, "CREATE TABLE Resources (ResourceName TEXT, Data BLOB)");
     },
     2, 2, 2, "db: table Resources has no column ResourceSize, ResourceData"},
    {"DamagedPage",
     [](TempTree&, const std::string& db) {
       {
         DbWriter writer(db);
         writer.Exec("PRAGMA page_size = 4096");
         writer.CreateResources();
         for (int i = 0; i < 50; ++i) writer.AddFile("f" + std::to_string(i), PatternBytes(3000, 1));
       }
       DamagePage(db, 4096, 5);  // a leaf of Resources
     },
     2, 2, 2, "db: ", false},
    // Something named Resources that is not an ordinary rowid table with the
    // three columns: refused before any output, saying what it is.
    {"View",
     [](TempTree&, const std::string& db) {
       WithTable(db,
                 "CREATE TABLE R2 (ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB);"
                 "INSERT INTO R2 VALUES ('t.txt', '4 bytes', CAST('text' AS BLOB));"
                 "CREATE VIEW Resources AS SELECT * FROM R2 UNION ALL SELECT * FROM R2");
     },
     2, 2, 2, "db: Resources is a view"},
    {"VirtualTable",
     [](TempTree&, const std::string& db) {
       WithTable(db, "CREATE VIRTUAL TABLE Resources USING fts5(ResourceName, ResourceSize, "
                     "ResourceData)");
     },
     2, 2, 2, "db: Resources is a virtual table"},
    {"WithoutRowid",
     [](TempTree&, const std::string& db) {
       WithTable(db, "CREATE TABLE Resources (ResourceName TEXT PRIMARY KEY, ResourceSize TEXT, "
                     "ResourceData BLOB) WITHOUT ROWID;"
                     "INSERT INTO Resources VALUES ('t.txt', '4 bytes', CAST('text' AS BLOB))");
     },
     2, 2, 2, "db: Resources is a WITHOUT ROWID table"},
    {"GeneratedColumn",
     [](TempTree&, const std::string& db) {
       WithTable(db, "CREATE TABLE Resources (ResourceName TEXT, ResourceData BLOB, ResourceSize "
                     "TEXT GENERATED ALWAYS AS (length(ResourceData) || ' bytes'))");
     },
     2, 2, 2, "db: table Resources has the generated column ResourceSize"},
    // Names compare as SQLite compares them: without regard to case.
    {"LowerCaseNamesAreTheTable",
     [](TempTree&, const std::string& db) {
       WithTable(db, "CREATE TABLE resources (resourcename TEXT, resourcesize TEXT, "
                     "resourcedata BLOB);"
                     "INSERT INTO resources VALUES ('t.txt', '4 bytes', CAST('text' AS BLOB))");
     },
     0, 0, 1, ""},
    // An update that was killed left its journal: a reader cannot roll it
    // back (it never writes), so it says what it found and leaves it.
    {"HotJournal",
     [](TempTree&, const std::string& db) {
       {
         DbWriter writer(db);
         writer.CreateResources();
         writer.Exec("BEGIN");
         for (int i = 0; i < 200; ++i) writer.AddFile("f" + std::to_string(i), PatternBytes(1000, 1));
         writer.Exec("COMMIT");
       }
       const pid_t child = ::fork();
       if (child == 0) {
         DbWriter writer(db);
         // A small cache spills the changed pages into the file: the journal
         // is needed to undo them.
         writer.Exec("PRAGMA cache_size = 1; BEGIN; UPDATE Resources SET ResourceData = zeroblob(1000)");
         ::_exit(0);  // no rollback, no close: as a killed process
       }
       int status = 0;
       ASSERT_EQ(::waitpid(child, &status, 0), child);
       ASSERT_EQ(access((db + "-journal").c_str(), F_OK), 0) << "no journal was left";
     },
     2, 2, 2,
     "db has the journal of an interrupted update; run the update again (or open it once "
     "read-write) to roll it back"},
    // Rows another tool may have made: the table is ours, the values not.
    {"NullAndTextData",
     [](TempTree&, const std::string& db) {
       DbWriter writer(db);
       writer.CreateResources();
       writer.AddRow(SqlValue::Text("t.txt"), SqlValue::Text("4 bytes"), SqlValue::Text("text"));
       writer.AddRow(SqlValue::Text("n.bin"), SqlValue::Null(), SqlValue::Null());
     },
     0, 3, 1, ""},
};

class CliForeignDatabaseTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(CliForeignDatabaseTest, EachCommandSaysWhatIsWrongInOneLine) {
  const ForeignCase& c = GetParam();
  TempTree tree;
  tree.WriteFile("src/t.txt", "text");  // what verify compares with
  const std::string db = tree.Path("db");
  c.make(tree, db);
  // Taken after make, so the case's own files belong to the starting state.
  const std::string before = TreeListing(tree.Root());
  struct Run {
    std::vector<std::string> args;
    int status;
  };
  const Run runs[] = {{{"list", db}, c.listStatus},
                      {{"extract", db, tree.Path("out")}, c.extractStatus},
                      {{"verify", tree.Path("src"), db}, c.verifyStatus}};
  for (const Run& run : runs) {
    std::string out, err;
    EXPECT_EQ(Cli(run.args, &out, &err), run.status) << run.args[0] << ": " << out << err;
    if (*c.inStderr != '\0') {
      EXPECT_TRUE(Contains(err, c.inStderr)) << run.args[0] << ": " << err;
      EXPECT_EQ(Lines(err).size(), 1u) << run.args[0] << ": " << err;
      if (c.foundFirst) {
        EXPECT_EQ(before, TreeListing(tree.Root())) << run.args[0] << " wrote something";
      }
    }
  }
  // Only NullAndTextData expects 3 from extract, so these file names are that case's.
  if (c.extractStatus == 3) {
    EXPECT_EQ(ReadWholeFile(tree.Path("out/t.txt")), "text") << "TEXT data is written as its bytes";
    EXPECT_NE(access(tree.Path("out/n.bin").c_str(), F_OK), 0) << "NULL data gave a file";
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, CliForeignDatabaseTest, ::testing::ValuesIn(kForeign),
                         [](const ::testing::TestParamInfo<ForeignCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(CliReadTest, BusyDatabaseFailsPromptlyInsteadOfWaiting) {
  TempTree tree;
  tree.WriteFile("src/f", "x");
  WriteSample(tree.Path("db"));
  // Lives in the test's own scope so that the lock lasts through all three runs.
  DbWriter lock(tree.Path("db"));
  lock.HoldExclusiveLock();  // as a running import holds it
  struct Run {
    std::vector<std::string> args;
    int status;
  };
  // verify answers 2 where the others answer 1, because its status 1 already means that source and
  // database differ.
  const Run runs[] = {{{"list", tree.Path("db")}, 1},
                      {{"extract", tree.Path("db"), tree.Path("out")}, 1},
                      {{"verify", tree.Path("src"), tree.Path("db")}, 2}};
  for (const Run& run : runs) {
    std::string out, err;
    // The elapsed time is printed, not checked; the bound is the 30-second timeout passed in place
    // of the default 120.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Cli(run.args, &out, &err, std::chrono::seconds(30)), run.status)
        << run.args[0] << ": " << err;
    std::cout << "[ busy     ] " << run.args[0] << " answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
    EXPECT_TRUE(Contains(err, "database is busy")) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_NE(access(tree.Path("out").c_str(), F_OK), 0) << "extract made DEST before it could read";
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
