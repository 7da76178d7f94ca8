// The write-behind VFS must leave the same bytes in the file as SQLite's own
// VFS, whatever the statements do (rows in batches, values that overflow and
// spill the page cache, zeroblobs filled in pieces or left zero, rollbacks,
// deletes and VACUUM, a journal on disk), with a queue small enough to fill
// up and wrap as well as with the default one. Other connections see what
// was committed, and a write that fails behind the caller's back fails the
// transaction it belongs to, leaving the batches committed before it intact.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sqlite/sqlite_db.h"
#include "engine/sqlite/sqlite_memory.h"
#include "testing/db_reader.h"
#include "testing/temp_tree.h"
#include "testing/test_text.h"
#include "testing/tree_listing.h"
#include "engine/sqlite/write_behind_vfs.h"

namespace blobloader {
namespace {

using testing::DbReader;
using testing::PatternBytes;
using testing::ReadWholeFile;
using testing::TempTree;

// Write-behind VFSs over the default one: the engine's, and one whose queue
// (64 KiB) fills up and wraps within a transaction and joins at most two
// 4 KiB pages per write.
const char* SmallQueueVfs() {
  static const char kName[] = "test-write-behind-small";
  static const bool registered = [] {
    sqlite::WriteBehindOptions options;
    options.queueBytes = 64u << 10;
    options.maxWrite = 8u << 10;
    return sqlite::RegisterWriteBehindVfs(kName, sqlite3_vfs_find(nullptr), options) ==
           SQLITE_OK;
  }();
  return registered ? kName : nullptr;
}

void Exec(sqlite::Connection& db, const std::string& sql) { db.Exec(sql); }

// size bytes of the pattern of row id.
std::string RowBytes(int size, int id) {
  return PatternBytes(static_cast<std::size_t>(size), static_cast<std::uint64_t>(id));
}

// Inserts row id with size bytes of its pattern, bound whole.
void InsertWhole(sqlite::Connection& db, int id, int size) {
  const std::string bytes = RowBytes(size, id);
  sqlite::Statement insert(db, "INSERT INTO t (id, data) VALUES (?, ?)");
  ASSERT_EQ(SQLITE_OK, insert.BindInt64(1, id));
  ASSERT_EQ(SQLITE_OK, insert.BindBlob(2, bytes.data(), bytes.size()));
  ASSERT_EQ(SQLITE_DONE, insert.Step());
}

// Writes the pattern of seed into the first `filled` bytes of row rowid's
// data, in pieces of `piece` bytes.
void WriteInPieces(sqlite::Connection& db, std::int64_t rowid, std::size_t filled,
                   std::size_t piece, std::uint64_t seed) {
  const std::string bytes = PatternBytes(filled, seed);
  sqlite::BlobWriter blob(db, "t", "data", rowid);
  for (std::size_t done = 0; done < filled; done += piece) {
    const std::size_t n = std::min(piece, filled - done);
    ASSERT_EQ(SQLITE_OK, blob.Write(bytes.data() + done, n, static_cast<std::int64_t>(done)));
  }
}

// Inserts row id as a zeroblob of size bytes, then writes its pattern into
// its first `filled` bytes in pieces of `piece` bytes (the rest stays zero).
void InsertStreamed(sqlite::Connection& db, int id, std::size_t size, std::size_t filled,
                    std::size_t piece) {
  {
    sqlite::Statement insert(db, "INSERT INTO t (id, data) VALUES (?, ?)");
    ASSERT_EQ(SQLITE_OK, insert.BindInt64(1, id));
    ASSERT_EQ(SQLITE_OK, insert.BindZeroBlob(2, size));
    ASSERT_EQ(SQLITE_DONE, insert.Step());
  }
  WriteInPieces(db, sqlite3_last_insert_rowid(db.get()), filled, piece,
                static_cast<std::uint64_t>(id));
}

struct Workload {
  const char* name;
  const char* settings;  // pragmas before the table is created
  std::function<void(sqlite::Connection&)> run;
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

const char kEngineSettings[] =
    "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA page_size = 32768; "
    "PRAGMA locking_mode = EXCLUSIVE;";
const char kSmallPagesSpilling[] =
    "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA page_size = 4096; "
    "PRAGMA cache_size = 10; PRAGMA locking_mode = EXCLUSIVE;";
const char kLargePagesSpilling[] =
    "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA page_size = 32768; "
    "PRAGMA cache_size = 10; PRAGMA locking_mode = EXCLUSIVE;";

const Workload kWorkloads[] = {
    {"RowsInBatches", kEngineSettings,
     [](sqlite::Connection& db) {
       for (int batch = 0; batch < 3; ++batch) {
         Exec(db, "BEGIN");
         for (int i = 0; i < 400; ++i) InsertWhole(db, batch * 400 + i, (i * 37) % 9000);
         Exec(db, "COMMIT");
       }
     }},
    {"OverflowingValuesSpillTheCache", kSmallPagesSpilling,
     [](sqlite::Connection& db) {
       Exec(db, "BEGIN");
       for (int i = 0; i < 12; ++i) InsertWhole(db, i, 40000 + i * 13001);
       Exec(db, "COMMIT");
     }},
    {"ZeroblobsFilledInPiecesOrLeftZero", kEngineSettings,
     [](sqlite::Connection& db) {
       Exec(db, "BEGIN");
       InsertWhole(db, 1, 100);
       InsertStreamed(db, 2, 3u << 20, 3u << 20, 1u << 16);
       InsertStreamed(db, 3, 1u << 20, 300000, 7777);  // the rest stays zero
       InsertWhole(db, 4, 5000);
       Exec(db, "COMMIT");
       Exec(db, "BEGIN");
       InsertStreamed(db, 5, 2u << 20, 0, 1);  // zeros only
       Exec(db, "COMMIT");
     }},
    {"ZeroblobsWrittenOverAgain", kLargePagesSpilling,
     [](sqlite::Connection& db) {
       Exec(db, "BEGIN");
       InsertStreamed(db, 1, 2u << 20, 2u << 20, 1u << 20);
       // The pages read back now hold data, not the zeroblob's zeros.
       WriteInPieces(db, sqlite3_last_insert_rowid(db.get()), 2u << 20, 7777, 99);
       InsertStreamed(db, 2, 1u << 20, 500000, 32768);
       Exec(db, "COMMIT");
     }},
    {"ZeroblobsWithSmallPages", kSmallPagesSpilling,
     [](sqlite::Connection& db) {
       Exec(db, "BEGIN");
       InsertStreamed(db, 1, 500000, 500000, 30000);
       InsertStreamed(db, 2, 200000, 1000, 1000);
       Exec(db, "COMMIT");
     }},
    {"RollbackAfterSpilling", kSmallPagesSpilling,
     [](sqlite::Connection& db) {
       Exec(db, "BEGIN");
       for (int i = 0; i < 50; ++i) InsertWhole(db, i, 3000);
       Exec(db, "COMMIT");
       Exec(db, "BEGIN");
       for (int i = 50; i < 90; ++i) InsertWhole(db, i, 20000);
       InsertStreamed(db, 90, 400000, 100000, 4096);
       Exec(db, "UPDATE t SET data = zeroblob(8000) WHERE id < 10");
       Exec(db, "ROLLBACK");
       Exec(db, "BEGIN");
       InsertWhole(db, 91, 70000);
       Exec(db, "COMMIT");
     }},
    {"SameRowUpdatedOverAndOver", kSmallPagesSpilling,
     [](sqlite::Connection& db) {
       // Each update frees the row's overflow pages and takes them again:
       // the same pages are written several times before the commit.
       Exec(db, "BEGIN");
       for (int i = 0; i < 3; ++i) InsertWhole(db, i, 100000);
       for (int round = 0; round < 6; ++round) {
         const std::string bytes = RowBytes(100000 + round, 50 + round);
         sqlite::Statement update(db, "UPDATE t SET data = ? WHERE id = 1");
         ASSERT_EQ(SQLITE_OK, update.BindBlob(1, bytes.data(), bytes.size()));
         ASSERT_EQ(SQLITE_DONE, update.Step());
       }
       Exec(db, "COMMIT");
     }},
    {"DeletesUpdatesAndVacuum", kSmallPagesSpilling,
     [](sqlite::Connection& db) {
       Exec(db, "BEGIN");
       for (int i = 0; i < 60; ++i) InsertWhole(db, i, 1000 + i * 500);
       Exec(db, "COMMIT");
       Exec(db, "DELETE FROM t WHERE id % 2 = 0");
       Exec(db, "UPDATE t SET data = zeroblob(length(data)) WHERE id % 3 = 0");
       Exec(db, "VACUUM");
       Exec(db, "BEGIN");
       for (int i = 100; i < 110; ++i) InsertWhole(db, i, 12000);
       Exec(db, "COMMIT");
     }},
    {"OldPagesOfAnotherTableReadBackMidBatch", kSmallPagesSpilling,
     [](sqlite::Connection& db) {
       // Rows of t push the pages of u out of the small cache while their
       // own writes are queued; each row of u reads its table's old pages
       // back from the file, beside the queue.
       Exec(db, "CREATE TABLE u (id INTEGER, data BLOB)");
       for (int batch = 0; batch < 3; ++batch) {
         Exec(db, "BEGIN");
         for (int i = 0; i < 40; ++i) {
           InsertWhole(db, batch * 100 + i, 3000 + i * 37);
           if (i % 8 == 7) {
             Exec(db, "INSERT INTO u SELECT id, data FROM t WHERE id = " +
                          std::to_string(batch * 100 + i));
             sqlite::Statement sum(db, "SELECT sum(length(data)) FROM u");
             ASSERT_EQ(SQLITE_ROW, sum.Step());
           }
         }
         Exec(db, "COMMIT");
       }
     }},
    {"JournalOnDiskAndSync", "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;",
     [](sqlite::Connection& db) {
       for (int batch = 0; batch < 2; ++batch) {
         Exec(db, "BEGIN");
         for (int i = 0; i < 30; ++i) InsertWhole(db, batch * 30 + i, 6000);
         Exec(db, "COMMIT");
       }
       Exec(db, "BEGIN");
       Exec(db, "DELETE FROM t");
       Exec(db, "ROLLBACK");
     }},
};

// Runs w on a new file at path through vfs (nullptr: the default VFS).
void RunWorkload(const Workload& w, const std::string& path, const char* vfs) {
  sqlite::Connection db;
  db.Open(path, vfs);
  Exec(db, w.settings);
  Exec(db, "CREATE TABLE t (id INTEGER, data BLOB)");
  w.run(db);
  ASSERT_EQ(SQLITE_OK, db.Close());
}

class WriteBehindVfsTest : public ::testing::TestWithParam<Workload> {};

TEST_P(WriteBehindVfsTest, LeavesTheBytesOfTheDefaultVfs) {
  const Workload& w = GetParam();
  TempTree tree;
  ASSERT_NE(nullptr, sqlite::WriteBehindVfsName());
  ASSERT_NE(nullptr, SmallQueueVfs());
  RunWorkload(w, tree.Path("plain.db"), nullptr);
  const std::string expected = ReadWholeFile(tree.Path("plain.db"));
  for (const char* vfs : {sqlite::WriteBehindVfsName(), SmallQueueVfs()}) {
    SCOPED_TRACE(vfs);
    const std::string path = tree.Path(std::string(vfs) + ".db");
    RunWorkload(w, path, vfs);
    const std::string actual = ReadWholeFile(path);
    EXPECT_EQ(expected.size(), actual.size());
    EXPECT_TRUE(expected == actual) << "the files differ";
    EXPECT_EQ("ok", DbReader(path).Integrity());
  }
}

INSTANTIATE_TEST_SUITE_P(Workloads, WriteBehindVfsTest, ::testing::ValuesIn(kWorkloads),
                         [](const ::testing::TestParamInfo<Workload>& param) {
                           return std::string(param.param.name);
                         });

// The blocks a file holds (st_blocks, 512-byte units), or -1.
long long BlocksOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) : -1;
}

// Four batches of 3 MB through vfs with the given locking mode; after each
// commit (with normal locking, the connection unlocks then) calls check.
void WriteBatches(const std::string& path, const char* vfs, const char* lockingMode,
                  const std::function<void()>& check) {
  sqlite::Connection db;
  db.Open(path, vfs);
  Exec(db, std::string("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; "
                       "PRAGMA page_size = 32768; PRAGMA locking_mode = ") +
               lockingMode);
  Exec(db, "CREATE TABLE t (id INTEGER, data BLOB)");
  for (int batch = 0; batch < 4; ++batch) {
    Exec(db, "BEGIN");
    for (int i = 0; i < 10; ++i) InsertWhole(db, batch * 10 + i, 300000 + i);
    Exec(db, "COMMIT");
    check();
  }
  ASSERT_EQ(SQLITE_OK, db.Close());
}

TEST(WriteBehindVfsTest, LeavesNoBlocksBeyondTheEndOnceUnlocked) {
  TempTree tree;
  struct statfs fs;
  ASSERT_EQ(0, ::statfs(tree.Root().c_str(), &fs));
  if (fs.f_type != EXT4_SUPER_MAGIC) GTEST_SKIP() << "blocks are allocated ahead on ext4 only";
  // The writes may allocate blocks ahead of the file's end (a megabyte and
  // more); another process must not find them once the lock is gone, nor
  // anyone once the file is closed: the file holds the blocks SQLite's own
  // VFS gives it, but for the blocks of its extent tree, whose number
  // depends on where the file system put the data (32 KiB allowed).
  const long long kExtentTreeSlack = 64;
  for (const char* mode : {"EXCLUSIVE", "NORMAL"}) {
    SCOPED_TRACE(mode);
    const std::string plain = tree.Path(std::string("plain-") + mode + ".db");
    const std::string behind = tree.Path(std::string("behind-") + mode + ".db");
    std::vector<long long> plainBlocks;
    WriteBatches(plain, nullptr, mode, [&] { plainBlocks.push_back(BlocksOf(plain)); });
    std::size_t batch = 0;
    WriteBatches(behind, sqlite::WriteBehindVfsName(), mode, [&] {
      if (std::string(mode) == "NORMAL") {
        EXPECT_LE(BlocksOf(behind), plainBlocks[batch] + kExtentTreeSlack)
            << "after batch " << batch;
      }
      ++batch;
    });
    EXPECT_LE(BlocksOf(behind), BlocksOf(plain) + kExtentTreeSlack);
    EXPECT_GE(BlocksOf(behind), BlocksOf(plain) - kExtentTreeSlack);
    EXPECT_TRUE(ReadWholeFile(plain) == ReadWholeFile(behind)) << "the files differ";
  }
}

// Inserts rows in one transaction through vfs and reads them all back before
// the commit.
void ReadBackBeforeTheCommit(const char* vfs) {
  TempTree tree;
  sqlite::Connection db;
  db.Open(tree.Path("t.db"), vfs);
  Exec(db, kLargePagesSpilling);
  Exec(db, "CREATE TABLE t (id INTEGER, data BLOB)");
  Exec(db, "BEGIN");
  for (int i = 0; i < 40; ++i) InsertWhole(db, i, 9000 + i);
  InsertStreamed(db, 40, 3000000, 1200000, 50000);
  // Most pages have been spilled by now (10 pages of cache): the rows come
  // back from the queue, the remembered zero tails or the file.
  sqlite::Statement check(db, "SELECT id, data FROM t ORDER BY id");
  for (int i = 0; i <= 40; ++i) {
    ASSERT_EQ(SQLITE_ROW, check.Step());
    const std::string data(static_cast<const char*>(sqlite3_column_blob(check.get(), 1)),
                           static_cast<std::size_t>(sqlite3_column_bytes(check.get(), 1)));
    const std::string want =
        i < 40 ? RowBytes(9000 + i, i) : RowBytes(1200000, 40) + std::string(1800000, '\0');
    EXPECT_TRUE(want == data) << "row " << i;
  }
  check.Reset();
  Exec(db, "COMMIT");
}

// The programs choose SQLite's allocator in main; one whose first use of
// SQLite is the VFS's name (this test, run alone) gets it too.
TEST(WriteBehindVfsTest, ChoosesSQLitesAllocatorWhenItStartsSQLite) {
  ASSERT_NE(nullptr, sqlite::WriteBehindVfsName());
  void* block = sqlite3_malloc(1000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(sqlite3_msize(block), static_cast<sqlite3_uint64>(sqlite::Size(block)));
  sqlite3_free(block);
}

TEST(WriteBehindVfsTest, ReadsBackWhatIsQueuedBeforeTheCommit) {
  for (const char* vfs : {sqlite::WriteBehindVfsName(), SmallQueueVfs()}) {
    SCOPED_TRACE(vfs);
    ReadBackBeforeTheCommit(vfs);
  }
}

TEST(WriteBehindVfsTest, AnotherConnectionSeesEachCommit) {
  TempTree tree;
  const std::string path = tree.Path("t.db");
  sqlite::Connection writer;
  writer.Open(path, SmallQueueVfs());
  Exec(writer, "PRAGMA page_size = 4096; CREATE TABLE t (id INTEGER, data BLOB)");
  for (int batch = 1; batch <= 3; ++batch) {
    Exec(writer, "BEGIN");
    for (int i = 0; i < 25; ++i) InsertWhole(writer, batch * 100 + i, 7000);
    Exec(writer, "COMMIT");
    DbReader reader(path);
    EXPECT_EQ(25 * batch, reader.Integer("SELECT count(*) FROM t"));
    EXPECT_EQ("ok", reader.Integrity());
  }
}

// Open descriptors of this process.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Whether another process finds the reserved lock byte of the database at
// path locked, as it is while a connection of this process holds the
// reserved lock. Asked by a child process with F_GETLK: POSIX locks are per
// process, and a child's SQLite would go by the lock records it inherited.
bool ReservedLockSeenFromAnotherProcess(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000001;  // SQLite's reserved lock byte
    probe.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The writer's own descriptor of the file must not be closed while another
// connection of the process holds a lock on it: closing any descriptor drops
// the process's locks. Once the locks are gone, a later close closes it.
TEST(WriteBehindVfsTest, ClosingKeepsTheLocksOfOtherConnections) {
  TempTree tree;
  const std::string path = tree.Path("t.db");
  const int descriptorsBefore = OpenDescriptors();
  {
    sqlite::Connection holder;
    holder.Open(path, nullptr);
    Exec(holder, "CREATE TABLE t (id INTEGER, data BLOB)");
    Exec(holder, "BEGIN IMMEDIATE");
    ASSERT_TRUE(ReservedLockSeenFromAnotherProcess(path)) << "the lock was not taken";
    {
      sqlite::Connection other;
      other.Open(path, sqlite::WriteBehindVfsName());
      {
        sqlite::Statement count(other, "SELECT count(*) FROM t");
        ASSERT_EQ(SQLITE_ROW, count.Step());
      }
      ASSERT_EQ(SQLITE_OK, other.Close());
    }
    EXPECT_TRUE(ReservedLockSeenFromAnotherProcess(path)) << "closing the other connection dropped the lock";
    Exec(holder, "COMMIT");
    ASSERT_EQ(SQLITE_OK, holder.Close());
  }
  {
    sqlite::Connection later;
    later.Open(tree.Path("later.db"), sqlite::WriteBehindVfsName());
    Exec(later, "CREATE TABLE t (id INTEGER)");
    ASSERT_EQ(SQLITE_OK, later.Close());
  }
  EXPECT_EQ(descriptorsBefore, OpenDescriptors()) << "a descriptor was left open";
}

// --- a write that fails behind the caller's back

// A VFS over the default one whose main database files refuse to grow
// beyond g_spaceLeft bytes with SQLITE_FULL, as a full disk does; writes
// within the file's size succeed.
sqlite3_int64 g_spaceLimit = 0;
sqlite3_io_methods g_limitedMethods;
int (*g_realWrite)(sqlite3_file*, const void*, int, sqlite3_int64) = nullptr;

int LimitedWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (offset + amount > g_spaceLimit) return SQLITE_FULL;
  return g_realWrite(file, data, amount, offset);
}

int LimitedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                int* outFlags) {
  sqlite3_vfs* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  const int rc = base->xOpen(base, name, file, flags, outFlags);
  if (rc != SQLITE_OK || (flags & SQLITE_OPEN_MAIN_DB) == 0) return rc;
  // The same file, with its own write method in front of the real one.
  if (g_realWrite == nullptr) {
    g_limitedMethods = *file->pMethods;
    g_realWrite = g_limitedMethods.xWrite;
    g_limitedMethods.xWrite = LimitedWrite;
  }
  file->pMethods = &g_limitedMethods;
  return rc;
}

// "test-limited" (the limited VFS), and over it "test-write-behind-limited"
// (default options: a batch waits in the queue until its commit) and
// "test-write-behind-limited-small" (64 KiB: the writer runs during a batch).
void RegisterLimitedVfs() {
  static const bool done = [] {
    static sqlite3_vfs limited = *sqlite3_vfs_find(nullptr);
    limited.zName = "test-limited";
    limited.pAppData = sqlite3_vfs_find(nullptr);
    limited.xOpen = LimitedOpen;
    limited.pNext = nullptr;
    sqlite3_vfs_register(&limited, 0);
    sqlite::WriteBehindOptions small;
    small.queueBytes = 64u << 10;
    return sqlite::RegisterWriteBehindVfs("test-write-behind-limited", &limited,
                                          sqlite::WriteBehindOptions()) == SQLITE_OK &&
           sqlite::RegisterWriteBehindVfs("test-write-behind-limited-small", &limited, small) ==
               SQLITE_OK;
  }();
  ASSERT_TRUE(done);
}

// What a batch of FillUntilFull holds.
enum class Batch {
  kRows,      // 20 rows of 3000 bytes, 4 KiB pages: all written by the commit
  kZeroblob,  // one zeroblob of 200000 bytes, its first half filled, 32 KiB
              // pages: the rest of its pages reach the commit as zeros
  kSpilling,  // 201 rows of about 4000 bytes, 32 KiB pages, a cache of 10
              // pages: the batch's pages are spilled before its commit, the
              // last leaf of the batch before among them (SQLite's own VFS
              // keeps rows of the failed batch then: its journal is in memory)
};

const char* BatchName(Batch kind) {
  return kind == Batch::kRows ? "Rows" : kind == Batch::kZeroblob ? "Zeroblob" : "Spilling";
}
void PrintTo(Batch kind, std::ostream* os) { *os << BatchName(kind); }

// Inserts batches until a statement fails; returns the batches committed
// before.
int FillUntilFull(const std::string& path, const char* vfs, Batch kind, std::string* failure) {
  sqlite::Connection db;
  db.Open(path, vfs);
  Exec(db, kind == Batch::kRows ? "PRAGMA page_size = 4096" : "PRAGMA page_size = 32768");
  if (kind == Batch::kSpilling) Exec(db, "PRAGMA cache_size = 10");
  Exec(db,
       "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA locking_mode = EXCLUSIVE;");
  Exec(db, "CREATE TABLE t (id INTEGER, data BLOB)");
  int committed = 0;
  try {
    for (int batch = 0; batch < 100; ++batch) {
      Exec(db, "BEGIN");
      if (kind == Batch::kZeroblob) {
        sqlite::Statement insert(db, "INSERT INTO t (id, data) VALUES (?, zeroblob(200000))");
        insert.BindInt64(1, batch);
        sqlite::Check(insert.Step(), db.get(), "INSERT");
        const std::string bytes = RowBytes(100000, batch);
        sqlite::BlobWriter blob(db, "t", "data", sqlite3_last_insert_rowid(db.get()));
        sqlite::Check(blob.Write(bytes.data(), bytes.size(), 0), db.get(), "writing the BLOB");
      }
      const int rows = kind == Batch::kRows ? 20 : kind == Batch::kSpilling ? 201 : 0;
      for (int i = 0; i < rows; ++i) {
        const std::string bytes = RowBytes(kind == Batch::kRows ? 3000 : 4000 + i, i);
        sqlite::Statement insert(db, "INSERT INTO t (id, data) VALUES (?, ?)");
        insert.BindInt64(1, batch * rows + i);
        insert.BindBlob(2, bytes.data(), bytes.size());
        sqlite::Check(insert.Step(), db.get(), "INSERT");
      }
      Exec(db, "COMMIT");
      ++committed;
    }
  } catch (const sqlite::Error& error) {
    *failure = std::string(error.what()) + ": " + error.sqliteMessage();
  }
  db.Close();
  return committed;
}

class FullDiskTest : public ::testing::TestWithParam<Batch> {};

TEST_P(FullDiskTest, AFailedWriteFailsItsTransactionAndKeepsTheCommittedOnes) {
  RegisterLimitedVfs();
  TempTree tree;
  const Batch kind = GetParam();
  g_spaceLimit = kind == Batch::kSpilling ? 4000000 : 1000000;
  const int rowsPerBatch = kind == Batch::kRows ? 20 : kind == Batch::kSpilling ? 201 : 1;
  std::string plainFailure;
  const int plainBatches =
      FillUntilFull(tree.Path("plain.db"), "test-limited", kind, &plainFailure);
  ASSERT_GT(plainBatches, 0);
  ASSERT_LT(plainBatches, 100) << "the space never ran out";
  // With the small queue the writer runs beside the commit, and where a
  // failure lands among the commit's writes varies from run to run.
  for (int round = 0; round < 10; ++round) {
    for (const char* vfs : {"test-write-behind-limited", "test-write-behind-limited-small"}) {
      SCOPED_TRACE(vfs);
      const std::string path = tree.Path(std::string(vfs) + std::to_string(round) + ".db");
      std::string failure;
      const int batches = FillUntilFull(path, vfs, kind, &failure);
      EXPECT_EQ(plainBatches, batches);
      EXPECT_NE(std::string::npos, failure.find("database or disk is full")) << failure;
      DbReader reader(path);
      ASSERT_EQ("ok", reader.Integrity());
      EXPECT_EQ(rowsPerBatch * batches, reader.Integer("SELECT count(*) FROM t"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, FullDiskTest,
                         ::testing::Values(Batch::kRows, Batch::kZeroblob, Batch::kSpilling),
                         [](const ::testing::TestParamInfo<Batch>& param) {
                           return std::string(BatchName(param.param));
                         });

}  // namespace
}  // namespace blobloader
