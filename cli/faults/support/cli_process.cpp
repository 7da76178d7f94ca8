#include "cli/faults/support/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/faults/support/tree_facts.h"

extern char** environ;

namespace blobloader {
namespace faults {
namespace {

const char kSetpriv[] = "/usr/bin/setpriv";

std::vector<std::string> NobodyPrefix() {
  return {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

// Starts argv with stdin on /dev/null and stdout/stderr into the two files.
// Returns the pid; throws std::runtime_error.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath,
            const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with default signal handling and nothing blocked, so a
  // SIGINT before the CLI installs its handler acts as it would from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
  }
  return pid;
}

std::string ReadIfThere(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::atomic<unsigned> g_captureSerial{0};

// A fresh file name in dir for one child's output: cli-PID-N.out.
std::string CapturePath(const std::string& dir, const char* extension) {
  return dir + "/cli-" + std::to_string(::getpid()) + "-" + std::to_string(g_captureSerial++) +
         extension;
}

}  // namespace

const char* CliPath() { return BLOBLOADER_CLI_PATH; }

const std::string& CliPathForNobody() {
  // The build tree may lie where nobody cannot reach (a clone under /root),
  // so nobody runs a copy kept in a world-readable temporary directory.
  static TempTree copyDir;
  static const std::string copy = [] {
    copyDir.Chmod("", 0755);
    copyDir.WriteFile("blobloader-cli", ReadFile(CliPath()));
    copyDir.Chmod("blobloader-cli", 0755);
    return copyDir.Path("blobloader-cli");
  }();
  return copy;
}

std::string CliOutcome::Describe() const {
  std::ostringstream text;
  if (timedOut) text << "timed out, ";
  if (exited) {
    text << "exit " << status;
  } else if (signal != 0) {
    text << "signal " << signal << " (" << strsignal(signal) << ")";
  } else {
    text << "not ended";
  }
  text << " after " << seconds << " s";
  return text.str();
}

CliProcess::CliProcess(const std::string& source, const std::string& database,
                       const std::string& captureDir, const CliOptions& options)
    : m_outPath(CapturePath(captureDir, ".out")),
      m_errPath(m_outPath.substr(0, m_outPath.size() - 4) + ".err") {
  std::vector<std::string> args;
  if (options.asNobody) args = NobodyPrefix();
  args.push_back(options.asNobody ? CliPathForNobody() : std::string(CliPath()));
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  args.push_back(source);
  args.push_back(database);
  m_start = std::chrono::steady_clock::now();
  m_pid = Spawn(args, m_outPath, m_errPath);
}

CliProcess::~CliProcess() {
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::unlink(m_outPath.c_str());
  ::unlink(m_errPath.c_str());
}

bool CliProcess::Signal(int sig) {
  if (m_reaped) return false;
  return ::kill(m_pid, sig) == 0;
}

bool CliProcess::Running() {
  if (m_reaped) return false;
  int status = 0;
  pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    Reaped(status);
    return false;
  }
  return true;
}

void CliProcess::Reaped(int waitStatus) {
  m_reaped = true;
  m_outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  if (WIFEXITED(waitStatus)) {
    m_outcome.exited = true;
    m_outcome.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    m_outcome.signal = WTERMSIG(waitStatus);
  }
  m_outcome.out = ReadIfThere(m_outPath);
  m_outcome.err = ReadIfThere(m_errPath);
}

const CliOutcome& CliProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      Reaped(status);
      m_outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return m_outcome;
}

CliOutcome RunCli(const std::string& source, const std::string& database,
                  const std::string& captureDir, const CliOptions& options,
                  std::chrono::milliseconds timeout) {
  CliProcess process(source, database, captureDir, options);
  return process.Wait(timeout);
}

bool CanRunAsNobody(std::string* why) {
  if (::access(kSetpriv, X_OK) != 0) {
    *why = "setpriv is not installed";
    return false;
  }
  try {
    TempTree scratch;
    std::vector<std::string> args = NobodyPrefix();
    args.push_back("/bin/sh");
    args.push_back("-c");
    args.push_back("test \"$(id -u)\" != 0 && test -x '" + CliPathForNobody() + "'");
    pid_t pid = Spawn(args, scratch.Path("out"), scratch.Path("err"));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *why = "setpriv cannot run the CLI as nobody: " + ReadIfThere(scratch.Path("err"));
      return false;
    }
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
  return true;
}

}  // namespace faults
}  // namespace blobloader
