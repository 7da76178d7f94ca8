// blobloader-cli mount and umount end to end, through the real kernel: the
// mount shows what extract writes (diff -r), with the attributes it
// promises; readers at once get their own bytes; a hostile database shows
// only the names extract accepts and the daemon survives it; a database or
// mountpoint that cannot be used is refused with nothing mounted; and the
// mounted database stays as it was mounted while others write. Every case
// skips, with the reason, where this machine cannot mount (no /dev/fuse,
// no permission, no fusermount3).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/db_reader.h"
#include "testing/db_writer.h"
#include "testing/stored_entries.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();
using std::chrono::seconds;

// True when path is the root of a mount (or a dead one: stat fails).
bool IsMounted(const std::string& path) {
  struct stat st, parent;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOTCONN;
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  return st.st_dev != parent.st_dev;
}

// Processes whose command line holds the argument arg exactly.
int ProcessesWithArgument(const std::string& arg) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string cmdline = ReadWholeFile(std::string("/proc/") + entry->d_name + "/cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      std::size_t end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      if (cmdline.compare(start, end - start, arg) == 0) {
        ++count;
        break;
      }
      start = end + 1;
    }
  }
  ::closedir(proc);
  return count;
}

// Waits up to 10 s until no process serves mountpoint any more.
bool DaemonEnds(const std::string& mountpoint) {
  for (int i = 0; i < 200; ++i) {
    if (ProcessesWithArgument(mountpoint) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Undoes whatever is still mounted at the path when a test ends early.
class MountGuard {
 public:
  explicit MountGuard(std::string path) : m_path(std::move(path)) {}
  ~MountGuard() {
    if (IsMounted(m_path)) RunToEnd({"fusermount3", "-u", "-z", m_path}, nullptr, nullptr);
  }
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

 private:
  std::string m_path;
};

// Why this machine cannot mount, or "" when it can: tried once with a
// database of one row.
const std::string& WhyNoMount() {
  static const std::string why = [] {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      return std::string("/dev/fuse is missing or not usable: ") + std::strerror(errno);
    }
    std::string out, err;
    if (RunToEnd({"fusermount3", "-V"}, &out, &err) != 0) return std::string("no fusermount3");
    TempTree tree;
    {
      DbWriter db(tree.Path("db"));
      db.CreateResources();
      db.AddFile("probe", "x");
    }
    tree.MakeDir("mnt");
    MountGuard guard(tree.Path("mnt"));
    if (RunToEnd({kCli, "mount", tree.Path("db"), tree.Path("mnt")}, &out, &err) != 0) {
      return "mounting is not permitted here: " + err;
    }
    RunToEnd({"fusermount3", "-u", tree.Path("mnt")}, nullptr, nullptr);
    DaemonEnds(tree.Path("mnt"));
    return std::string();
  }();
  return why;
}

#define SKIP_WITHOUT_MOUNTS()                               \
  do {                                                      \
    if (!WhyNoMount().empty()) GTEST_SKIP() << WhyNoMount(); \
  } while (false)

// Deterministic bytes that differ from file to file.
std::string Bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

struct timespec MtimeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// Imports src into db with the CLI. Fails the test when it does not store
// every file.
void Import(const std::string& src, const std::string& db) {
  std::string out, err;
  ASSERT_EQ(RunToEnd({kCli, "--quiet", src, db}, &out, &err), 0) << out << err;
}

TEST(CliMountTest, ShowsWhatExtractWritesAndUnmounts) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  tree.WriteFile("src/a/b/x.txt", "hello\n");
  tree.WriteFile("src/a/big.bin", Bytes((3u << 20) + 17, 1));
  tree.WriteFile("src/empty", "");
  tree.WriteFile("src/with space/caf\xc3\xa9.txt", "accent");
  tree.WriteFile("src/deep/1/2/3/4/f", "deep");
  tree.MakeDir("mnt");
  Import(tree.Path("src"), tree.Path("db"));
  std::string out, err;
  ASSERT_EQ(RunToEnd({kCli, "extract", "--quiet", tree.Path("db"), tree.Path("x")}, &out, &err),
            0)
      << err;

  MountGuard guard(tree.Path("mnt"));
  // "-o rw" is handed to libfuse like any option, and the mount stays read-only.
  ASSERT_EQ(RunToEnd({kCli, "mount", "-o", "rw", tree.Path("db"), tree.Path("mnt")}, &out, &err),
            0)
      << err;
  EXPECT_EQ(CountLinesStartingWith(out, "Mounted "), 1) << out;
  ASSERT_TRUE(IsMounted(tree.Path("mnt")));
  EXPECT_EQ(RunToEnd({"diff", "-r", tree.Path("x"), tree.Path("mnt")}, &out, &err), 0)
      << out << err;

  // Attributes: files 0444 of their BLOB's size, folders 0555 with a link
  // per subfolder, every time the database file's.
  const std::string top = tree.Path("mnt") + tree.Path("src");
  const struct timespec dbTime = MtimeOf(tree.Path("db"));
  struct stat st;
  ASSERT_EQ(::stat((top + "/a/big.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_size, static_cast<off_t>((3u << 20) + 17));
  EXPECT_EQ(st.st_mtim.tv_sec, dbTime.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, dbTime.tv_nsec);
  EXPECT_EQ(st.st_uid, ::getuid());
  ASSERT_EQ(::stat((top + "/a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  EXPECT_EQ(st.st_nlink, 3u);  // ".", its entry in src, and b's ".."
  EXPECT_EQ(st.st_mtim.tv_sec, dbTime.tv_sec);

  // Nothing can be written.
  errno = 0;
  EXPECT_LT(::open((top + "/a/b/x.txt").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_NE(::mkdir((top + "/new").c_str(), 0755), 0);
  EXPECT_NE(::unlink((top + "/empty").c_str()), 0);
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(tree.Path("mnt").c_str(), &vfs), 0);
  EXPECT_NE(vfs.f_flag & ST_RDONLY, 0u);
  EXPECT_EQ(ReadWholeFile(top + "/a/b/x.txt"), "hello\n");

  ASSERT_EQ(RunToEnd({kCli, "umount", tree.Path("mnt")}, &out, &err), 0) << err;
  EXPECT_FALSE(IsMounted(tree.Path("mnt")));
  EXPECT_TRUE(NamesInReaddirOrder(tree.Path("mnt")).empty());
  EXPECT_TRUE(DaemonEnds(tree.Path("mnt"))) << "the serving process did not end";
}

// The entries below top (top itself too), each with its path relative to
// top ("" for top), found with lstat: links are not followed.
void CollectEntries(const std::string& top, const std::string& relative,
                    std::vector<std::string>* paths) {
  paths->push_back(relative);
  struct stat st;
  if (::lstat((top + relative).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const std::string& name : NamesInReaddirOrder(top + relative)) {
    CollectEntries(top, relative + "/" + name, paths);
  }
}

std::string LinkTargetOf(const std::string& path) {
  char buffer[4096];
  const ssize_t got = ::readlink(path.c_str(), buffer, sizeof buffer);
  return got < 0 ? std::string("(readlink: ") + std::strerror(errno) + ")"
                 : std::string(buffer, static_cast<std::size_t>(got));
}

// With the metadata table, the mount shows each entry as the source tree
// has it: modes (set-id bits dropped), times with nanoseconds, owner and
// group, empty folders, and links as links.
TEST(CliMountTest, MetadataShowsModesTimesOwnersAndLinks) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  tree.WriteFile("src/private/secret", "only mine\n");
  tree.WriteFile("src/private/tool", "#!/bin/sh\n");
  tree.WriteFile("src/old.txt", "old\n");
  tree.WriteFile("src/setid", "s\n");
  tree.MakeDir("src/empty");
  tree.MakeDir("src/sticky");
  ASSERT_EQ(::symlink("private/tool", tree.Path("src/to-tool").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/at/all", tree.Path("src/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("private", tree.Path("src/to-dir").c_str()), 0);
  struct Mode {
    const char* path;
    mode_t mode;
  };
  const Mode modes[] = {{"src/private/secret", 0600}, {"src/private/tool", 0755},
                        {"src/old.txt", 0640},        {"src/setid", 06755},
                        {"src/empty", 0700},          {"src/sticky", 01777},
                        {"src/private", 0750}};
  for (const Mode& m : modes) ASSERT_EQ(::chmod(tree.Path(m.path).c_str(), m.mode), 0) << m.path;
  // Other ids than the mounting user's, where the test may give them.
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(tree.Path("src/private/secret").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::lchown(tree.Path("src/dangling").c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chown(tree.Path("src/empty").c_str(), 99, 98), 0);
    ASSERT_EQ(::chmod(tree.Path("src/setid").c_str(), 06755), 0);  // chown cleared it
  }
  // Times last (a folder's time moves when something is made in it).
  std::string out, err;
  for (const char* path : {"src/old.txt", "src/empty", "src/private", "src/dangling", "src"}) {
    ASSERT_EQ(RunToEnd({"touch", "-h", "-d", "2001-02-03 04:05:06.123456789 UTC",
                        tree.Path(path)},
                       &out, &err),
              0)
        << err;
  }
  tree.MakeDir("mnt");
  ASSERT_EQ(RunToEnd({kCli, "import", "--quiet", "--metadata", tree.Path("src"), tree.Path("db")},
                     &out, &err),
            0)
      << out << err;
  const std::vector<StoredEntry> entries = ReadStoredEntries(tree.Path("db"));
  ASSERT_GT(std::count_if(entries.begin(), entries.end(),
                          [](const StoredEntry& entry) { return entry.kind == 2; }),
            2);

  MountGuard guard(tree.Path("mnt"));
  ASSERT_EQ(RunToEnd({kCli, "mount", tree.Path("db"), tree.Path("mnt")}, &out, &err), 0) << err;
  const std::string top = tree.Path("mnt") + tree.Path("src");
  std::vector<std::string> sourceEntries, mountedEntries;
  CollectEntries(tree.Path("src"), "", &sourceEntries);
  CollectEntries(top, "", &mountedEntries);
  std::sort(sourceEntries.begin(), sourceEntries.end());
  std::sort(mountedEntries.begin(), mountedEntries.end());
  EXPECT_EQ(mountedEntries, sourceEntries);
  for (const std::string& relative : sourceEntries) {
    SCOPED_TRACE("entry " + relative);
    struct stat source, mounted;
    ASSERT_EQ(::lstat((tree.Path("src") + relative).c_str(), &source), 0);
    ASSERT_EQ(::lstat((top + relative).c_str(), &mounted), 0) << std::strerror(errno);
    EXPECT_EQ(mounted.st_mode & S_IFMT, source.st_mode & S_IFMT);
    if (!S_ISLNK(source.st_mode)) {
      EXPECT_EQ(mounted.st_mode & 07777, source.st_mode & 01777);
    }
    EXPECT_EQ(mounted.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(mounted.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
    EXPECT_EQ(mounted.st_uid, source.st_uid);
    EXPECT_EQ(mounted.st_gid, source.st_gid);
    if (S_ISLNK(source.st_mode)) {
      EXPECT_EQ(LinkTargetOf(top + relative), LinkTargetOf(tree.Path("src") + relative));
      EXPECT_EQ(mounted.st_size, source.st_size);
    } else if (S_ISREG(source.st_mode)) {
      EXPECT_EQ(mounted.st_size, source.st_size);
    }
  }
  // The kernel follows the links through the mount: to a file, to a folder,
  // and nowhere for the dangling one.
  EXPECT_EQ(ReadWholeFile(top + "/to-tool"), "#!/bin/sh\n");
  EXPECT_EQ(ReadWholeFile(top + "/to-dir/secret"), "only mine\n");
  struct stat st;
  errno = 0;
  EXPECT_NE(::stat((top + "/dangling").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  // The time of 2001 shows with its nanoseconds.
  ASSERT_EQ(::lstat((top + "/old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ASSERT_EQ(RunToEnd({kCli, "umount", tree.Path("mnt")}, &out, &err), 0) << err;
  EXPECT_TRUE(DaemonEnds(tree.Path("mnt"))) << "the serving process did not end";
}

TEST(CliMountTest, ReadersAtOnceGetTheirOwnBytes) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  const unsigned kFiles = 3;
  for (unsigned i = 0; i < kFiles; ++i) {
    tree.WriteFile("src/f" + std::to_string(i), Bytes((4u << 20) + 4096u * i, 10 + i));
  }
  tree.MakeDir("mnt");
  Import(tree.Path("src"), tree.Path("db"));
  MountGuard guard(tree.Path("mnt"));
  // In the foreground, so that what the daemon says (a sanitizer's report
  // too) and how it ends are seen.
  CChildProcess served({kCli, "mount", "-f", tree.Path("db"), tree.Path("mnt")});
  ASSERT_TRUE(served.WaitForStdout("Mounted ", seconds(30))) << served.Stdout();
  const std::string top = tree.Path("mnt") + tree.Path("src");

  // Whole files by several processes at once, two on each file.
  std::vector<std::unique_ptr<CChildProcess> > readers;
  for (unsigned i = 0; i < 2 * kFiles; ++i) {
    const std::string name = "/f" + std::to_string(i % kFiles);
    readers.emplace_back(new CChildProcess({"cmp", tree.Path("src") + name, top + name}));
  }
  // Meanwhile small reads at random offsets, from threads that each move
  // from file to file at every read.
  std::vector<std::string> expected;
  std::vector<int> fds;
  for (unsigned i = 0; i < kFiles; ++i) {
    const std::string name = "/f" + std::to_string(i);
    expected.push_back(ReadWholeFile(tree.Path("src") + name));
    fds.push_back(::open((top + name).c_str(), O_RDONLY));
    ASSERT_GE(fds.back(), 0) << name;
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(kFiles, 0);
  for (unsigned t = 0; t < kFiles; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      char piece[4096];
      for (int n = 0; n < 600; ++n) {
        const std::size_t file = static_cast<std::size_t>(random() % kFiles);
        const std::size_t offset = random() % (expected[file].size() - sizeof piece);
        const ssize_t got =
            ::pread(fds[file], piece, sizeof piece, static_cast<off_t>(offset));
        if (got != static_cast<ssize_t>(sizeof piece) ||
            expected[file].compare(offset, sizeof piece, piece, sizeof piece) != 0) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int fd : fds) ::close(fd);
  for (unsigned t = 0; t < kFiles; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  for (auto& reader : readers) {
    EXPECT_EQ(reader->Finish(seconds(120)), 0) << reader->Stdout() << reader->Stderr();
  }
  served.Signal(SIGINT);
  EXPECT_EQ(served.Finish(seconds(30)), 0) << served.Stderr();
  EXPECT_EQ(served.Stderr(), "");
  EXPECT_FALSE(IsMounted(tree.Path("mnt")));
}

TEST(CliMountTest, HostileDatabaseShowsOnlyTheNamesExtractAccepts) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  tree.WriteFile("outside/victim", "must stay");
  tree.MakeDir("mnt");
  const std::string longName(256, 'l');
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("x\\..\\..\\..\\outside\\victim", "escape");
    db.AddFile("ok\\..\\..\\outside\\victim", "escape");
    db.AddFile(std::string("nul\0\\..\\x", 9), "nul");
    db.AddFile("", "empty name");
    db.AddFile("\\\\.\\", "nothing left");
    db.AddRow(SqlValue::Null(), SqlValue::Text("1 bytes"), SqlValue::Blob("n"));
    db.AddFile("dup", "first");
    db.AddFile("\\dup", "second");
    db.AddFile("file", "a file");
    db.AddFile("file\\below", "under a file");
    db.AddRow(SqlValue::Text("text"), SqlValue::Text("7 bytes"), SqlValue::Text("as text"));
    db.AddRow(SqlValue::Text("nulldata"), SqlValue::Text("0 bytes"), SqlValue::Null());
    db.AddRow(SqlValue::Text("number"), SqlValue::Text("1 bytes"), SqlValue::Integer(7));
    db.AddFile("ok\\" + longName, "long");
    db.AddFile("ok\\x", "fine");
  }
  const std::string before = TreeListing(tree.Path("outside"));
  MountGuard guard(tree.Path("mnt"));
  CChildProcess served({kCli, "mount", "-f", tree.Path("db"), tree.Path("mnt")});
  ASSERT_TRUE(served.WaitForStdout("Mounted ", seconds(30))) << served.Stdout();

  std::vector<std::string> top = NamesInReaddirOrder(tree.Path("mnt"));
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"dup", "file", "ok", "text"}));
  EXPECT_EQ(NamesInReaddirOrder(tree.Path("mnt/ok")), std::vector<std::string>{"x"});
  EXPECT_EQ(ReadWholeFile(tree.Path("mnt/dup")), "first");
  EXPECT_EQ(ReadWholeFile(tree.Path("mnt/file")), "a file");
  EXPECT_EQ(ReadWholeFile(tree.Path("mnt/text")), "as text");
  EXPECT_EQ(ReadWholeFile(tree.Path("mnt/ok/x")), "fine");
  struct stat st;
  EXPECT_NE(::stat(tree.Path("mnt/file/below").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_NE(::stat(tree.Path("mnt/nulldata").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  // ".." of the mount's root is the real parent, not a row.
  ASSERT_EQ(::stat(tree.Path("mnt/../outside/victim").c_str(), &st), 0);
  EXPECT_EQ(ReadWholeFile(tree.Path("mnt/../outside/victim")), "must stay");
  EXPECT_EQ(TreeListing(tree.Path("outside")), before);

  served.Signal(SIGTERM);
  EXPECT_EQ(served.Finish(seconds(30)), 0) << served.Stderr();
  EXPECT_FALSE(served.KilledBySignal());
  EXPECT_FALSE(IsMounted(tree.Path("mnt")));
  const std::string& err = served.Stderr();
  for (const std::string& name :
       {std::string("x/../../../outside/victim"), std::string("ok/../../outside/victim"),
        std::string("nul\\x00/../x"), std::string(""), std::string("//./"),
        std::string("/dup"), std::string("file/below"), std::string("nulldata"),
        std::string("number"), "ok/" + longName}) {
    EXPECT_EQ(CountLinesStartingWith(err, "Skipped " + name + ": "), 1) << name << "\n" << err;
  }
  EXPECT_EQ(CountLinesStartingWith(err, "Skipped row "), 1) << err;
  EXPECT_EQ(CountLinesStartingWith(err, "Skipped "), 11) << err;
}

struct RefusalCase {
  const char* name;
  std::function<void(TempTree&)> make;  // makes db and mnt (or not)
  std::vector<std::string> options;     // before DATABASE
  int status;
  const char* message;  // part of the message on stderr
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

void GoodDb(TempTree& tree) {
  DbWriter db(tree.Path("db"));
  db.CreateResources();
  db.AddFile("f", "x");
}

void GoodDbAndMountpoint(TempTree& tree) {
  GoodDb(tree);
  tree.MakeDir("mnt");
}

const RefusalCase kRefusals[] = {
    {"MissingDatabase", [](TempTree& t) { t.MakeDir("mnt"); }, {}, 2, "no such file"},
    {"NotADatabase",
     [](TempTree& t) {
       t.WriteFile("db", std::string(4096, 'n'));
       t.MakeDir("mnt");
     },
     {}, 2, "not an SQLite database"},
    {"ViewNamedResources",
     [](TempTree& t) {
       DbWriter db(t.Path("db"));
       db.Exec("CREATE TABLE T (ResourceName TEXT, ResourceSize TEXT, ResourceData BLOB);"
               "INSERT INTO T VALUES ('..\\x', '1 bytes', x'41');"
               "CREATE VIEW Resources AS SELECT * FROM T;");
       t.MakeDir("mnt");
     },
     {}, 2, "view"},
    {"MountpointMissing", GoodDb, {}, 2, "no such directory"},
    {"MountpointIsAFile",
     [](TempTree& t) {
       GoodDb(t);
       t.WriteFile("mnt", "");
     },
     {}, 2, "not a directory"},
    {"MountpointNotEmpty",
     [](TempTree& t) {
       GoodDb(t);
       t.WriteFile("mnt/there", "");
     },
     {}, 2, "not empty"},
    {"UnknownFuseOption", GoodDbAndMountpoint, {"-o", "no_such_option"}, 2, "FUSE options"},
};

class CliMountRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CliMountRefusalTest, NothingIsMounted) {
  SKIP_WITHOUT_MOUNTS();
  const RefusalCase& c = GetParam();
  TempTree tree;
  c.make(tree);
  MountGuard guard(tree.Path("mnt"));
  const std::string before = TreeListing(tree.Root());
  std::vector<std::string> args{kCli, "mount"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(tree.Path("db"));
  args.push_back(tree.Path("mnt"));
  std::string out, err;
  EXPECT_EQ(RunToEnd(args, &out, &err), c.status) << out << err;
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_EQ(CountLinesStartingWith(err, "blobloader-cli: mount: "), 1) << err;
  EXPECT_FALSE(IsMounted(tree.Path("mnt")));
  EXPECT_EQ(TreeListing(tree.Root()), before);
  EXPECT_EQ(ProcessesWithArgument(tree.Path("mnt")), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliMountRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(CliMountTest, BusyDatabaseIsRefused) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  tree.MakeDir("mnt");
  DbWriter db(tree.Path("db"));
  db.CreateResources();
  db.AddFile("f", "x");
  db.HoldExclusiveLock();
  MountGuard guard(tree.Path("mnt"));
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "mount", tree.Path("db"), tree.Path("mnt")}, &out, &err), 1) << err;
  EXPECT_NE(err.find("busy"), std::string::npos) << err;
  EXPECT_FALSE(IsMounted(tree.Path("mnt")));
}

// -o reaches libfuse: without allow_other only the user who mounted reads
// the mount, with it another user does too (the modes 0444 and 0555 let
// every user read).
TEST(CliMountTest, AllowOtherLetsAnotherUserRead) {
  SKIP_WITHOUT_MOUNTS();
  std::string why;
  if (!CanRunAsNobody(&why)) GTEST_SKIP() << "cannot run as nobody: " << why;
  TempTree tree;
  tree.Chmod("", 0755);
  {
    DbWriter db(tree.Path("db"));
    db.CreateResources();
    db.AddFile("d\\f", "for everyone");
  }
  tree.MakeDir("mnt");
  MountGuard guard(tree.Path("mnt"));
  std::vector<std::string> cat = NobodyPrefix();
  cat.push_back("cat");
  cat.push_back(tree.Path("mnt/d/f"));
  for (const bool allowOther : {false, true}) {
    std::vector<std::string> args{kCli, "mount", "-q"};
    if (allowOther) args.insert(args.end(), {"-o", "allow_other"});
    args.insert(args.end(), {tree.Path("db"), tree.Path("mnt")});
    std::string out, err;
    ASSERT_EQ(RunToEnd(args, &out, &err), 0) << err;
    EXPECT_EQ(ReadWholeFile(tree.Path("mnt/d/f")), "for everyone");
    EXPECT_EQ(RunToEnd(cat, &out, &err), allowOther ? 0 : 1) << allowOther << err;
    EXPECT_EQ(out, allowOther ? "for everyone" : "") << allowOther;
    ASSERT_EQ(RunToEnd({kCli, "umount", tree.Path("mnt")}, &out, &err), 0) << err;
    ASSERT_TRUE(DaemonEnds(tree.Path("mnt")));
  }
}

TEST(CliMountTest, UmountOfWhatIsNotMountedFails) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  tree.MakeDir("plain");
  std::string out, err;
  EXPECT_EQ(RunToEnd({kCli, "umount", tree.Path("plain")}, &out, &err), 1);
  EXPECT_FALSE(err.empty()) << "fusermount3 says why";
  EXPECT_EQ(RunToEnd({kCli, "umount"}, &out, &err), 2);
}

// While mounted, an update in place is refused (the mount's read
// transaction keeps it out) and an import that replaces the file does not
// change what the mount shows: it keeps the file it opened.
TEST(CliMountTest, TheMountShowsTheDatabaseAsItWasMounted) {
  SKIP_WITHOUT_MOUNTS();
  TempTree tree;
  tree.WriteFile("src/f", "one");
  tree.MakeDir("mnt");
  Import(tree.Path("src"), tree.Path("db"));
  MountGuard guard(tree.Path("mnt"));
  std::string out, err;
  ASSERT_EQ(RunToEnd({kCli, "mount", tree.Path("db"), tree.Path("mnt")}, &out, &err), 0) << err;
  const std::string file = tree.Path("mnt") + tree.Path("src/f");
  const std::string sql = "SELECT CAST(ResourceData AS TEXT) FROM Resources";

  tree.WriteFile("src/f", "two, longer");
  EXPECT_EQ(RunToEnd({kCli, "update", tree.Path("src"), tree.Path("db")}, &out, &err), 1)
      << out << err;
  EXPECT_EQ(DbReader(tree.Path("db")).Text(sql), "one") << "the update wrote";
  EXPECT_EQ(ReadWholeFile(file), "one");
  // The mount reads the database: an import does not replace it under it.
  EXPECT_EQ(RunToEnd({kCli, "--quiet", tree.Path("src"), tree.Path("db")}, &out, &err), 1)
      << out << err;
  EXPECT_NE(err.find("database is busy (another run is using it)"), std::string::npos) << err;
  EXPECT_EQ(DbReader(tree.Path("db")).Text(sql), "one") << "the import replaced it";
  EXPECT_EQ(ReadWholeFile(file), "one");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);

  ASSERT_EQ(RunToEnd({kCli, "umount", tree.Path("mnt")}, &out, &err), 0) << err;
  ASSERT_TRUE(DaemonEnds(tree.Path("mnt")));
  Import(tree.Path("src"), tree.Path("db"));
  EXPECT_EQ(DbReader(tree.Path("db")).Text(sql), "two, longer");
  ASSERT_EQ(RunToEnd({kCli, "mount", tree.Path("db"), tree.Path("mnt")}, &out, &err), 0) << err;
  EXPECT_EQ(ReadWholeFile(file), "two, longer") << "a new mount shows the new file";
  ASSERT_EQ(RunToEnd({kCli, "umount", tree.Path("mnt")}, &out, &err), 0) << err;
}

}  // namespace
}  // namespace testing
}  // namespace blobloader
