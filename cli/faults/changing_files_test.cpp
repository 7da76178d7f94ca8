// Files that change during the run: a helper process truncates, grows,
// deletes and replaces some files of the tree in a loop, and rewrites others
// in place (same size, new bytes), while imports run. No run may crash (a
// truncated memory mapping raises SIGBUS), every row's size text must equal
// its BLOB length, no row of a file rewritten in place may mix two of its
// versions, and the files nobody touches must be stored byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/faults/support/checks.h"
#include "cli/faults/support/cli_process.h"
#include "cli/faults/support/tree_facts.h"
#include "testing/db_reader.h"
#include "testing/file_versions.h"

namespace blobloader {
namespace faults {
namespace {

// Writes size bytes of value c to fd from offset (best effort).
void Fill(int fd, off_t offset, std::size_t size, char c) {
  std::vector<char> block(std::size_t{64} << 10, c);
  while (size > 0) {
    const std::size_t n = size < block.size() ? size : block.size();
    if (::pwrite(fd, block.data(), n, offset) <= 0) return;
    offset += static_cast<off_t>(n);
    size -= n;
  }
}

// A file that the helper rewrites in place, and its constant size.
struct InPlaceFile {
  std::string path;
  std::size_t size;
};

// The helper process's loop: for ever, each hot file in turn is truncated to
// nothing, grown (sparse and by appending), deleted, briefly replaced by a
// FIFO, a link to /dev/zero and a directory, and finally by another regular
// file through a rename; after each hot file, every in-place file is
// rewritten whole with its next version (each rewrite that took
// kSlowRewrite or longer counted in *slow). Sizes go from empty to several
// MiB, so files read whole and files streamed in pieces are both hit.
[[noreturn]] void MutateForever(const std::vector<std::string>& hot, const std::string& spare,
                                const std::vector<InPlaceFile>& inPlace,
                                std::atomic<long>* slow) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  unsigned round = 0;
  for (;;) {
    for (const std::string& path : hot) {
      ++round;
      for (const InPlaceFile& file : inPlace) {
        slow->fetch_add(testing::RewriteEachInPlace({file.path}, file.size, round));
      }
      const off_t big = static_cast<off_t>((3u + round % 9u) << 20);
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) {
        ::ftruncate(fd, 0);                       // truncated
        ::ftruncate(fd, big);                     // grown, sparse
        Fill(fd, big, std::size_t{256} << 10, 'g'); // grown by writing
        ::ftruncate(fd, big / 3);                 // truncated part way
        ::close(fd);
      }
      ::unlink(path.c_str());                     // deleted
      // Briefly something that must never be read: a FIFO (opening it
      // blocks), a link to a device that never ends, a directory.
      ::mkfifo(path.c_str(), 0644);
      ::unlink(path.c_str());
      ::symlink("/dev/zero", path.c_str());
      ::unlink(path.c_str());
      ::mkdir(path.c_str(), 0755);
      ::rmdir(path.c_str());
      fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        Fill(fd, 0, static_cast<std::size_t>(round % 7u) * 700u * 1024u, 'r');
        ::close(fd);
        ::rename(spare.c_str(), path.c_str());    // replaced
      }
    }
  }
}

// Owns the helper process: kills and reaps it when the test ends, however it
// ends, before the scratch directory is removed.
class Mutator {
 public:
  Mutator(const std::vector<std::string>& hot, const std::string& spare,
          const std::vector<InPlaceFile>& inPlace) {
    // The count of slow rewrites lives in memory the child shares.
    // MAP_ANONYMOUS takes the descriptor -1.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          // cppcheck-suppress invalidFunctionArg
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    m_slow = new (shared) std::atomic<long>(0);
    m_pid = ::fork();
    if (m_pid == 0) MutateForever(hot, spare, inPlace, m_slow);
  }
  ~Mutator() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_slow != nullptr) ::munmap(m_slow, sizeof(std::atomic<long>));
  }
  Mutator(const Mutator&) = delete;
  Mutator& operator=(const Mutator&) = delete;
  bool started() const { return m_pid > 0; }
  // In-place rewrites so far that took kSlowRewrite or longer.
  long slowRewrites() const { return m_slow->load(); }

 private:
  pid_t m_pid = -1;
  std::atomic<long>* m_slow = nullptr;
};

TEST(ChangingFilesTest, NoCrashAndEverySizeTextMatchesItsBlob) {
  TempTree tree;
  const std::string source = tree.Path("src");
  tree.MakeDir("db");

  // Files nobody touches, small and large (the large ones are streamed).
  std::map<std::string, std::string> stable;
  const std::size_t sizes[] = {0, 1, 4095, 4096, 65537, 300000, 5u << 20, 9u << 20};
  for (int i = 0; i < 24; ++i) {
    const std::string rel = "src/stable/s" + std::to_string(i);
    const std::string bytes = PatternBytes(sizes[i % 8], static_cast<std::uint64_t>(i));
    tree.WriteFile(rel, bytes);
    stable[StoredName(tree.Path(rel))] = bytes;
  }
  std::vector<std::string> hot;
  for (int i = 0; i < 8; ++i) {
    const std::string rel = "src/hot/h" + std::to_string(i);
    tree.WriteFile(rel, PatternBytes((static_cast<std::size_t>(i) + 1) << 20, 100u + static_cast<unsigned>(i)));
    hot.push_back(tree.Path(rel));
  }

  // Rewritten in place: two read whole, two streamed.
  std::vector<InPlaceFile> inPlace;
  for (int i = 0; i < 4; ++i) {
    const std::string rel = "src/hot/inplace" + std::to_string(i);
    const std::size_t size = (i < 2 ? std::size_t{2} : std::size_t{6}) << 20;
    tree.WriteFile(rel, std::string(size, testing::VersionByte(0)));
    inPlace.push_back(InPlaceFile{tree.Path(rel), size});
  }

  const Mutator mutator(hot, source + "/hot/.spare", inPlace);
  ASSERT_TRUE(mutator.started());

  const int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string database = tree.Path("db/run" + std::to_string(run) + ".sqlite3");
    const long slowBefore = mutator.slowRewrites();
    const CliOutcome outcome = RunCliChild(source, database);
    // A rewrite that ran too long may have left a mixture for a while.
    const bool judgeMixtures = mutator.slowRewrites() == slowBefore;
    SCOPED_TRACE("log:\n" + outcome.out + "\nstderr:\n" + outcome.err);
    ASSERT_TRUE(outcome.exited) << outcome.Describe();
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 3) << outcome.Describe();
    EXPECT_TRUE(HasStatistics(outcome.out));
    ASSERT_TRUE(SoundDatabase(database));

    testing::DbReader probe(database);
    const std::map<std::string, testing::StoredRow> rows = probe.RowsByName();
    for (const auto& file : stable) {
      auto row = rows.find(file.first);
      ASSERT_NE(rows.end(), row) << file.first << " got no row";
      EXPECT_EQ(file.second.size(), row->second.data.size()) << file.first;
      EXPECT_TRUE(file.second == row->second.data) << file.first << " is not stored byte for byte";
    }
    const std::vector<std::string> lines = Lines(outcome.out);
    for (const InPlaceFile& file : inPlace) {
      auto row = rows.find(StoredName(file.path));
      const std::string changed = "Skipped " + file.path + ": the file changed while it was read ";
      const bool named = std::find(lines.begin(), lines.end(), changed) != lines.end();
      if (row == rows.end()) {
        EXPECT_TRUE(named) << file.path << " got no row and is not named as changed";
        continue;
      }
      EXPECT_FALSE(named) << file.path << " is named as changed but has a row";
      EXPECT_TRUE(testing::IsOneWholeVersion(row->second.data, file.size) || !judgeMixtures)
          << file.path << " is stored mixed: " << testing::DescribeVersions(row->second.data);
    }
    for (const std::string& line : lines) {
      if (line.compare(0, 8, "Skipped ") == 0) {
        EXPECT_TRUE(Contains(line, source + "/hot/")) << "an untouched file was skipped: " << line;
      }
    }
    if (std::getenv("BLOBLOADER_FAULT_VERBOSE") != nullptr) std::printf("%s", outcome.out.c_str());
    ::unlink(database.c_str());
  }

}

}  // namespace
}  // namespace faults
}  // namespace blobloader
