// CliProcess: runs the real blobloader-cli binary as a child process for the
// fault suite, with its standard output and error captured in files, its
// standard input on /dev/null, optionally as the user nobody (through
// setpriv), and lets a test signal it (SIGINT, SIGKILL) while it runs.
//
// Thread-safety: use one CliProcess from one thread.
#ifndef BLOBLOADER_CLI_FAULTS_SUPPORT_CLI_PROCESS_H_
#define BLOBLOADER_CLI_FAULTS_SUPPORT_CLI_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/tests/support/test_text.h"

namespace blobloader {
namespace faults {

// Path of the blobloader-cli binary under test (set by the build).
const char* CliPath();
// A copy of it that the user nobody can execute wherever the build lies;
// made on first use, removed at exit. Throws std::runtime_error or
// std::system_error when it cannot be made.
const std::string& CliPathForNobody();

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

struct CliOptions {
  bool asNobody = false;   // run through setpriv as nobody:nogroup
  std::vector<std::string> extraArgs;  // before SOURCE and DATABASE
};

class CliProcess {
 public:
  // Starts `blobloader-cli [extra] source database`; output goes to files in
  // captureDir (which must exist and not be the database's directory).
  // Throws std::runtime_error when the child cannot be started.
  CliProcess(const std::string& source, const std::string& database,
             const std::string& captureDir, const CliOptions& options = CliOptions());
  // Kills (SIGKILL) and reaps a child that is still running. Never throws.
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Sends sig to the child if it has not been reaped. Returns false if the
  // child was already reaped or kill() failed.
  bool Signal(int sig);
  // True while the child has not ended (reaps it when it has).
  bool Running();
  // Waits for the child's end, killing it with SIGKILL after timeout
  // (outcome.timedOut). Returns the outcome; a second call returns it again.
  const CliOutcome& Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  pid_t pid() const { return m_pid; }

 private:
  void Reaped(int waitStatus);

  pid_t m_pid = -1;
  bool m_reaped = false;
  std::string m_outPath;
  std::string m_errPath;
  std::chrono::steady_clock::time_point m_start;
  CliOutcome m_outcome;
};

// Runs one import to its end (Wait with the given timeout) and returns how
// it ended.
CliOutcome RunCli(const std::string& source, const std::string& database,
                  const std::string& captureDir, const CliOptions& options = CliOptions(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(120));

// True when this process can start programs as nobody through setpriv and
// nobody can execute the CLI binary; otherwise *why says what is missing.
bool CanRunAsNobody(std::string* why);

using testing::Contains;
using testing::CountLinesStartingWith;
using testing::Lines;

}  // namespace faults
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_FAULTS_SUPPORT_CLI_PROCESS_H_
