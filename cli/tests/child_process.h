// CChildProcess: runs a program as a child with its stdout and stderr on
// pipes, so a test can wait for a line of output, send it a signal and
// collect its exit status and both outputs. Also where the tests find the
// blobloader-cli binary and how they run it as the user nobody.
//
// Thread-safety: one thread (the test's).
#ifndef BLOBLOADER_CLI_TESTS_CHILD_PROCESS_H_
#define BLOBLOADER_CLI_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace blobloader {
namespace testing {

class CChildProcess {
 public:
  // Starts argv[0] (searched in PATH) with the given arguments; stdin is
  // /dev/null, signal handling is the default and no signal is blocked (as
  // when a shell starts it). With stderrOnTerminal, the child's stderr is a pseudo
  // terminal (isatty is true there) whose output Stderr() collects; with
  // stdoutOnTerminal likewise its stdout (output bytes passed unchanged).
  // Throws std::system_error when the process cannot be started.
  explicit CChildProcess(const std::vector<std::string>& argv, bool stderrOnTerminal = false,
                         bool stdoutOnTerminal = false);
  // Kills (SIGKILL) and reaps a child still running. Never throws.
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // Reads output until stdout contains needle; returns false when the child
  // closes stdout first or the timeout passes.
  bool WaitForStdout(const std::string& needle, std::chrono::milliseconds timeout);
  // Sends sig to the child.
  void Signal(int sig);
  // Reads both outputs to their end and reaps the child. Returns its exit
  // status, 128 + the signal number when a signal ended it, or -1 when it
  // had not ended within the timeout (it is killed then).
  int Finish(std::chrono::milliseconds timeout);

  // True when Finish found the child ended by a signal rather than exit().
  bool KilledBySignal() const { return m_killedBySignal; }
  const std::string& Stdout() const { return m_out; }
  const std::string& Stderr() const { return m_err; }

 private:
  // Reads what is available on the open pipes, waiting at most timeout.
  void ReadSome(std::chrono::milliseconds timeout);

  pid_t m_pid = -1;
  int m_outFd = -1;
  int m_errFd = -1;
  std::string m_out;
  std::string m_err;
  bool m_killedBySignal = false;
};

// Runs argv to its end (at most timeout) and returns the exit status as
// Finish does; the outputs go to *out and *err when those are not null.
int RunToEnd(const std::vector<std::string>& argv, std::string* out, std::string* err,
             std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Path of the blobloader-cli binary under test (set by the build).
const char* CliPath();
// A copy of it that the user nobody can execute wherever the build lies;
// made on first use, removed at exit. Throws std::runtime_error or
// std::system_error when it cannot be made.
const std::string& CliPathForNobody();
// The command prefix that runs a program as nobody:nogroup without
// supplementary groups (setpriv).
std::vector<std::string> NobodyPrefix();
// True when this process can start programs as nobody through setpriv and
// nobody can execute CliPathForNobody(); otherwise *why says what is missing.
bool CanRunAsNobody(std::string* why);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_CLI_TESTS_CHILD_PROCESS_H_
