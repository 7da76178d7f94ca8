/*
 * Forks a child that does the work and ties it to the parent by a pipe whose only message is one
 * byte, written when the child reports ready. The parent blocks on the read end: the byte means
 * success, end-of-file means the child ended first and its exit status is collected instead.
 * Unmounting shares that status mapping but spawns an external program.
 */
#include "engine/mount/background.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <vector>

extern char** environ;

namespace blobloader {
namespace mount {

namespace {

// The exit status of a waited-for child as a shell gives it.
int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

int WaitFor(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return StatusOf(wstatus);
}

void FlushStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

int RunInBackground(const std::function<int(const std::function<void()>& ready)>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  FlushStreams();
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::setsid();
    int writeEnd = fds[1];
    const std::function<void()> ready = [&writeEnd]() {
      // A second call does nothing, as the descriptor is already closed.
      if (writeEnd < 0) return;
      // Must precede the redirection, or pending text would end up in /dev/null.
      FlushStreams();
      if (::chdir("/") != 0) {
        // Staying in the directory only keeps its file system busy.
      }
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
      }
      // Sent last, so the parent returns only after the child has let go of the terminal.
      const char byte = 0;
      while (::write(writeEnd, &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(writeEnd);
      writeEnd = -1;
    };
    int status = 1;
    try {
      status = work(ready);
    } catch (const std::exception& e) {
      std::cerr << "blobloader-cli: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "blobloader-cli: unknown failure" << std::endl;
    }
    FlushStreams();
    ::_exit(status);
  }
  ::close(fds[1]);
  // The parent's write end must be closed by now; otherwise read would never see end-of-file when
  // the child dies early.
  char byte = 1;
  ssize_t got;
  do {
    got = ::read(fds[0], &byte, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got == 1) return 0;  // ready; the child goes on serving
  return WaitFor(pid);
}

int Unmount(const std::string& mountpoint) {
  std::string program = "fusermount3";
  std::string flag = "-u";
  std::string path = mountpoint;
  // argv takes mutable char pointers, hence the local string copies.
  std::vector<char*> argv{&program[0], &flag[0], &path[0], nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "blobloader-cli: umount: fusermount3 cannot be run (install fuse3)" << std::endl;
    return 127;
  }
  return WaitFor(pid);
}

}  // namespace mount
}  // namespace blobloader
