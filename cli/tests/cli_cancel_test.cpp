// Cancelling blobloader-cli with SIGINT or SIGTERM in the middle of a run over
// a tree of many small files: exit status 130, the cancel text last, and a
// database that passes integrity_check and holds whole batches of 5000 only.
// Prints how long the process took from the signal to its exit.
//
// Apart from the fault suite's interrupt_test.cpp, which also signals runs
// mid-way: here each signal comes at one chosen moment (right after the first
// progress line, or while a large file's value is reserved), so the whole log
// can be checked line by line, with and without the progress line on a
// terminal, and further signals during the cancel are sent. interrupt_test
// instead sends its signals at random moments over the whole run (before it
// starts writing, mid-batch, after it ended) many times, and kills runs.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/child_process.h"
#include "testing/case_name.h"
#include "testing/db_reader.h"
#include "testing/many_files.h"
#include "testing/temp_tree.h"

namespace blobloader {
namespace testing {
namespace {

const std::string kCli = CliPath();
const char kCancelLine[] = "Import process cancelled by user \n";

// Files of 4 to 16 KiB, 100 per directory: big enough that the run is far
// from its end when the first progress line (5000) appears.
constexpr int kFiles = 30000;
// One sparse file of this size: the slowest step that cannot be interrupted
// is reserving its value in the database, so signals sent early in the run
// arrive while the front end waits for the worker.
constexpr off_t kLargeFile = off_t{400} * 1024 * 1024;

struct CancelCase {
  const char* name;
  bool largeFile;            // the one-large-file tree, else the many-files tree
  std::vector<int> signals;  // sent 30 ms apart
  bool stderrOnTerminal;
};

// Names the case in test output.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }


// The two source trees, each built on first use and removed at the end of the
// suite (CTest runs every case in a process of its own).
class CliCancelTest : public ::testing::TestWithParam<CancelCase> {
 protected:
  static void TearDownTestSuite() {
    delete s_manyFiles;
    delete s_largeFile;
    s_manyFiles = s_largeFile = nullptr;
  }
  static const TempTree& Source(bool largeFile) {
    if (largeFile && !s_largeFile) {
      s_largeFile = new TempTree();
      s_largeFile->WriteFile("large.bin", "head");
      if (truncate(s_largeFile->Path("large.bin").c_str(), kLargeFile) != 0) {
        ADD_FAILURE() << "truncate failed";
      }
    }
    if (!largeFile && !s_manyFiles) {
      s_manyFiles = new TempTree();
      WriteManyFiles(s_manyFiles->Root(), kFiles, 4096, 16384);
    }
    return largeFile ? *s_largeFile : *s_manyFiles;
  }
  static TempTree* s_manyFiles;
  static TempTree* s_largeFile;
};

TempTree* CliCancelTest::s_manyFiles = nullptr;
TempTree* CliCancelTest::s_largeFile = nullptr;

TEST_P(CliCancelTest, CancelKeepsWholeBatchesAndEndsWith130) {
  const CancelCase& c = GetParam();
  TempTree out;
  const std::string db = out.Path("db.sqlite3");
  const TempTree& source = Source(c.largeFile);
  std::unique_ptr<CChildProcess> child;
  int status = -1;
  // A run that ends before its signal arrives (a quick machine, a held-up
  // test process) proves nothing about cancelling and is made again.
  for (int attempt = 1;; ++attempt) {
    ::unlink(db.c_str());
    child.reset(new CChildProcess({kCli, source.Root(), db}, c.stderrOnTerminal));
    if (c.largeFile) {
      ASSERT_TRUE(child->WaitForStdout("Starting import.. \n", std::chrono::seconds(60)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      ASSERT_TRUE(child->WaitForStdout(" 5000 ... \n", std::chrono::seconds(120)))
          << child->Stdout() << child->Stderr();
    }

    const auto signalled = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      child->Signal(c.signals[i]);
    }
    status = child->Finish(std::chrono::seconds(60));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - signalled)
                        .count();
    std::cout << "[ cancel   ] " << c.name << ": signal to exit " << ms << " ms\n";
    RecordProperty("cancel_ms", static_cast<int>(ms));
    if (attempt == 5 || child->Stdout().find(" Complete \n") == std::string::npos) break;
  }

  const std::string& log = child->Stdout();
  ASSERT_EQ(log.find(" Complete \n"), std::string::npos)
      << "every run ended before its cancel arrived; make the tree bigger";
  EXPECT_EQ(status, 130) << log << child->Stderr();
  EXPECT_FALSE(child->KilledBySignal()) << "a signal ended the process instead of the cancel";
  ASSERT_GE(log.size(), sizeof kCancelLine - 1);
  EXPECT_EQ(log.substr(log.size() - (sizeof kCancelLine - 1)), kCancelLine) << log;
  EXPECT_EQ(log.find(kCancelLine), log.size() - (sizeof kCancelLine - 1))
      << "the cancel text was written more than once";

  {
    long long rows = -1;
    EXPECT_TRUE(HoldsWholeBatches(db, &rows));
    EXPECT_GE(rows, c.largeFile ? 0 : kRowsPerBatch);
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    EXPECT_NE(access((db + suffix).c_str(), F_OK), 0) << suffix << " left next to the database";
  }

  if (c.stderrOnTerminal) {
    EXPECT_NE(child->Stderr().find(" files, "), std::string::npos) << "no progress line";
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "progress output on stdout";
    EXPECT_EQ(log.find(" files, "), std::string::npos) << "progress output on stdout";
  } else {
    EXPECT_EQ(child->Stderr(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliCancelTest,
    ::testing::Values(CancelCase{"Sigint", false, {SIGINT}, false},
                      CancelCase{"Sigterm", false, {SIGTERM}, false},
                      CancelCase{"SigintWithProgressLine", false, {SIGINT}, true},
                      CancelCase{"LargeFileSigint", true, {SIGINT}, false},
                      CancelCase{"LargeFileMoreSignalsDuringTheWait", true,
                                 {SIGINT, SIGINT, SIGTERM, SIGINT}, false}),
    CaseName());

}  // namespace
}  // namespace testing
}  // namespace blobloader
