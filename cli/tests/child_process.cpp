/*
 * Starts a program with posix_spawnp, collects its stdout and stderr through pipes or pseudo
 * terminals, and reaps it. The constructor keeps the reading ends, and ReadSome moves whatever
 * arrives into two strings for WaitForStdout and Finish, which call it in a loop until their
 * deadline. A descriptor of -1 means that stream has ended, and a pid of -1 that there is no child
 * left to signal or reap. The functions at the end build on this to run the CLI, also as the user
 * nobody.
 */
#include "cli/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "testing/temp_tree.h"
#include "testing/tree_listing.h"

extern char** environ;

namespace blobloader {
namespace testing {

namespace {

const char kSetpriv[] = "/usr/bin/setpriv";

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Follows the shell's convention: a child killed by SIGKILL (9) gives 137. An exit(130) and a
// death by SIGINT (2) both give 130, which is why Finish records separately whether a signal ended
// the child.
int ExitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Opens a pseudo terminal: returns the master, stores the slave in *slave.
// rawOutput: the terminal passes output bytes as they are (no "\n" to
// "\r\n").
int OpenTerminal(int* slave, bool rawOutput = false) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal; O_CLOEXEC keeps
  // the descriptor out of spawned programs.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) ThrowErrno("posix_openpt");
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    ThrowErrno("grantpt");
  }
  *slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*slave < 0) {
    close(master);
    ThrowErrno("open pty slave");
  }
  struct termios mode;
  if (rawOutput && tcgetattr(*slave, &mode) == 0) {
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(*slave, TCSANOW, &mode);
  }
  return master;
}

}  // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& argv, bool stderrOnTerminal,
                             bool stdoutOnTerminal) {
  // In both pairs, [0] is the end read here and [1] the end the child writes to, whether pipe or
  // terminal.
  int out[2];
  int err[2];
  if (stdoutOnTerminal) {
    out[0] = OpenTerminal(&out[1], true);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    ThrowErrno("pipe");
  }
  try {
    if (stderrOnTerminal) {
      err[0] = OpenTerminal(&err[1]);
    } else if (pipe2(err, O_CLOEXEC) != 0) {
      ThrowErrno("pipe");
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the first pair has to be
    // closed here.
    close(out[0]);
    close(out[1]);
    throw;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on descriptors 1 and 2, so these survive the exec while the
  // close-on-exec originals do not.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with default signal handling and nothing blocked, so a
  // SIGINT before the CLI installs its handler acts as it would from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawnp returns the error number instead of setting errno, hence rc in the exception
  // below.
  const int rc = posix_spawnp(&m_pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copies of the writing ends: while one is open, reading would never
  // reach the end of the output.
  close(out[1]);
  close(err[1]);
  m_outFd = out[0];
  m_errFd = err[0];
  if (rc != 0) {
    m_pid = -1;
    close(m_outFd);
    close(m_errFd);
    m_outFd = m_errFd = -1;
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
  }
}

CChildProcess::~CChildProcess() {
  // The check also matters for kill itself, where a pid of -1 would address every process this one
  // may signal. SIGKILL goes first so that waitpid does not wait for the child to finish by
  // itself.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  if (m_outFd >= 0) close(m_outFd);
  if (m_errFd >= 0) close(m_errFd);
}

// Does one poll and at most one read per stream, so callers loop. Both streams are drained
// whichever one the caller wants, since a child blocked on a full stderr pipe would never get on
// with its stdout.
void CChildProcess::ReadSome(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  nfds_t count = 0;
  if (m_outFd >= 0) fds[count++] = pollfd{m_outFd, POLLIN, 0};
  if (m_errFd >= 0) fds[count++] = pollfd{m_errFd, POLLIN, 0};
  if (count == 0) return;
  if (poll(fds, count, static_cast<int>(timeout.count())) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    // Any event counts, not just POLLIN: a hang-up without data has to reach read() too, so that
    // the end is noticed.
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    const bool isOut = fds[i].fd == m_outFd;
    if (n > 0) {
      (isOut ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fds[i].fd);
      (isOut ? m_outFd : m_errFd) = -1;
    }
  }
}

bool CChildProcess::WaitForStdout(const std::string& needle,
                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m_out.find(needle) == std::string::npos) {
    // The time left is worked out anew for each round, so output trickling in cannot stretch the
    // total wait beyond the timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (m_outFd < 0 || left.count() <= 0) return false;
    ReadSome(left);
  }
  return true;
}

void CChildProcess::Signal(int sig) {
  // Once Finish has reaped the child m_pid is -1, so a late call cannot hit another process that
  // was given the same pid.
  if (m_pid > 0) kill(m_pid, sig);
}

int CChildProcess::Finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Output is read to its end before the child is reaped, so nothing it wrote last is lost. The
  // same deadline covers this loop and the wait below.
  while (m_outFd >= 0 || m_errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;  // the destructor kills it
    ReadSome(left);
  }
  for (;;) {
    int status = 0;
    // WNOHANG with a short sleep lets the deadline apply to a child that has closed its outputs
    // but still runs; a blocking waitpid could not be timed out.
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_pid = -1;
      m_killedBySignal = WIFSIGNALED(status);
      return ExitStatusOf(status);
    }
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(1000);
  }
}

int RunToEnd(const std::vector<std::string>& argv, std::string* out, std::string* err,
             std::chrono::milliseconds timeout) {
  CChildProcess child(argv);
  // After a timeout the status is -1, the outputs hold what had arrived by then, and child's
  // destructor kills the process on return.
  const int status = child.Finish(timeout);
  if (out) *out = child.Stdout();
  if (err) *err = child.Stderr();
  return status;
}

const char* CliPath() { return BLOBLOADER_CLI_PATH; }

const std::string& CliPathForNobody() {
  // The build tree may lie where nobody cannot reach (a clone under /root),
  // so nobody runs a copy kept in a world-readable temporary directory.
  static TempTree copyDir;
  // The copy is made once. If making it throws, the variable stays uninitialised and the next call
  // tries again.
  static const std::string copy = [] {
    const std::string binary = ReadWholeFile(CliPath());
    if (binary.empty()) throw std::runtime_error(std::string("cannot read ") + CliPath());
    copyDir.Chmod("", 0755);
    copyDir.WriteFile("blobloader-cli", binary);
    copyDir.Chmod("blobloader-cli", 0755);
    return copyDir.Path("blobloader-cli");
  }();
  return copy;
}

std::vector<std::string> NobodyPrefix() {
  return {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

bool CanRunAsNobody(std::string* why) {
  if (access(kSetpriv, X_OK) != 0) {
    *why = "setpriv is not installed";
    return false;
  }
  // Tries the real thing: a shell started through the prefix checks that it is not root and that
  // it can execute the copy. Exceptions from making the copy or starting the child become the
  // reason in *why.
  try {
    std::vector<std::string> args = NobodyPrefix();
    args.push_back("/bin/sh");
    args.push_back("-c");
    args.push_back("test \"$(id -u)\" != 0 && test -x '" + CliPathForNobody() + "'");
    std::string err;
    if (RunToEnd(args, nullptr, &err) != 0) {
      *why = "setpriv cannot run the CLI as nobody: " + err;
      return false;
    }
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
  return true;
}

}  // namespace testing
}  // namespace blobloader
