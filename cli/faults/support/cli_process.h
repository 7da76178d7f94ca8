// CliProcess: runs the real blobloader-cli binary as a child process for the
// fault suite (through CChildProcess: stdout and stderr on pipes, stdin on
// /dev/null), optionally as the user nobody (through setpriv), lets a test
// signal it (SIGINT, SIGKILL) while it runs and tells how it ended.
//
// Thread-safety: use one CliProcess from one thread.
#ifndef BLOBLOADER_CLI_FAULTS_SUPPORT_CLI_PROCESS_H_
#define BLOBLOADER_CLI_FAULTS_SUPPORT_CLI_PROCESS_H_

#include <chrono>
#include <string>
#include <vector>

#include "cli/tests/child_process.h"
#include "testing/test_text.h"

namespace blobloader {
namespace faults {

// How a finished child ended.
struct CliOutcome {
  bool exited = false;      // ended by exit(): `status` holds the exit status
  int status = -1;
  int signal = 0;           // ended by a signal: its number
  bool timedOut = false;    // killed by Wait's deadline
  std::string out;          // everything it wrote to stdout
  std::string err;          // everything it wrote to stderr
  double seconds = 0;       // from start to end

  // "exit 3", "signal 9 (Killed)", "timed out"; for failure messages.
  std::string Describe() const;
};

// How the fault suite starts the child (not the program's own CliOptions).
struct CliChildOptions {
  bool asNobody = false;   // run through setpriv as nobody:nogroup
  std::vector<std::string> extraArgs;  // before SOURCE and DATABASE
};

class CliProcess {
 public:
  // Starts `blobloader-cli [extra] source database`.
  // Throws std::runtime_error when the child cannot be started.
  CliProcess(const std::string& source, const std::string& database,
             const CliChildOptions& options = CliChildOptions());

  // Sends sig to the child if it has not been reaped.
  void Signal(int sig);
  // Waits for the child's end, killing it with SIGKILL after timeout
  // (outcome.timedOut). Returns the outcome; a second call returns it again.
  const CliOutcome& Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  std::chrono::steady_clock::time_point m_start;
  testing::CChildProcess m_child;  // kills and reaps a child still running
  bool m_ended = false;
  CliOutcome m_outcome;
};

// Runs one import to its end (Wait with the given timeout) and returns how
// it ended.
CliOutcome RunCliChild(const std::string& source, const std::string& database,
                       const CliChildOptions& options = CliChildOptions(),
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));

using testing::CanRunAsNobody;
using testing::Contains;
using testing::CountLinesStartingWith;
using testing::Lines;

}  // namespace faults
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_FAULTS_SUPPORT_CLI_PROCESS_H_
