#include "testing/as_nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace blobloader {
namespace testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotStart = 77;
constexpr int kBodyThrew = 78;

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Runs in the child before the body: "" when the body may run, else why not.
using Prepare = std::string (*)();

// Drops root's rights for good: no supplementary groups, gid and uid nobody.
std::string SwitchToNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return std::string("cannot switch to nobody: ") + std::strerror(errno);
  }
  return std::string();
}

// The child's side: writes the body's output (or why it did not run) to fd
// and exits with 0, kCannotStart or kBodyThrew.
[[noreturn]] void RunChild(int fd, Prepare prepare, const std::function<std::string()>& body) {
  if (prepare != nullptr) {
    const std::string why = prepare();
    if (!why.empty()) {
      WriteAll(fd, why);
      ::_exit(kCannotStart);
    }
  }
  int status = 0;
  std::string output;
  try {
    output = body();
  } catch (const std::exception& error) {
    output = std::string("the body threw: ") + error.what();
    status = kBodyThrew;
  } catch (...) {
    output = "the body threw an unknown exception";
    status = kBodyThrew;
  }
  WriteAll(fd, output);
  ::close(fd);
  ::_exit(status);
}

// Forks, runs prepare (when given) and then body in the child, and collects
// what the child wrote and how it ended.
ChildOutcome Fork(Prepare prepare, const std::function<std::string()>& body) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) {
    outcome.whyNot = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.whyNot = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    RunChild(fds[1], prepare, body);
  }
  ::close(fds[1]);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.started = !(WIFEXITED(status) && WEXITSTATUS(status) == kCannotStart);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.ran = true;
    outcome.output = bytes;
  } else if (WIFEXITED(status)) {
    outcome.whyNot = bytes;
  } else {
    outcome.whyNot = "the child was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return outcome;
}

}  // namespace

ChildOutcome RunInChild(const std::function<std::string()>& body) { return Fork(nullptr, body); }

ChildOutcome RunAsNobody(const std::function<std::string()>& body) {
  return Fork(SwitchToNobody, body);
}

}  // namespace testing
}  // namespace blobloader
