// CMainLoop's signal watch: once a watched signal has arrived (a cancel is
// under way), further SIGINT and SIGTERM are ignored, also after the loop is
// gone while the program winds up; without one the default action is back
// after the loop. Each case runs in a child process, which a signal may kill.
#include "cli/main_loop.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace blobloader {
namespace cli {
namespace {

// Runs a loop in a child (signalled: it raises SIGINT and stops on it), then
// raises SIGINT and SIGTERM after the loop's end and exits with 7 if they
// did not kill it. Returns the child's wait status.
int StatusOfChild(bool signalled) {
  const pid_t child = ::fork();
  if (child == 0) {
    {
      CMainLoop loop;
      loop.WatchSignals([&loop] { loop.Stop(); });
      if (signalled) {
        loop.Post([] { ::raise(SIGINT); });
      } else {
        loop.Post([&loop] { loop.Stop(); });
      }
      loop.Run();
    }
    ::raise(SIGINT);
    ::raise(SIGTERM);
    ::_exit(7);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

TEST(MainLoopTest, AfterACancelLaterSignalsAreIgnoredAlsoWhenTheLoopIsGone) {
  const int status = StatusOfChild(true);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST(MainLoopTest, WithoutASignalTheDefaultActionIsBackAfterTheLoop) {
  const int status = StatusOfChild(false);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGINT, WTERMSIG(status));
}

}  // namespace
}  // namespace cli
}  // namespace blobloader
