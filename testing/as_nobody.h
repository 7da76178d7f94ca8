// RunInChild and RunAsNobody: run a piece of a test in a forked child process
// and hand back one string through a pipe. RunInChild is for bodies that
// change the process itself (chroot, ...); RunAsNobody first switches the
// child to the unprivileged user nobody (uid and gid 65534, no supplementary
// groups), so that permission checks apply as they do for an ordinary user.
//
// Thread-safety: call from the test's main thread while no other thread of
// the test runs (the child starts with only the calling thread).
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_AS_NOBODY_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_AS_NOBODY_H_

#include <functional>
#include <string>

namespace blobloader {
namespace testing {

struct ChildOutcome {
  bool started = false;    // the child got to run the body (fork worked, user switched)
  bool ran = false;        // the body ran to its end and the child exited normally
  std::string whyNot;      // !ran: why (cannot switch user, fork failed, crash...)
  std::string output;      // ran: what the body returned
};

// Forks and returns what body returned in the child. An exception thrown by
// body counts as a failed run (whyNot holds it).
ChildOutcome RunInChild(const std::function<std::string()>& body);

// RunInChild with the child switched to nobody before body runs; when that
// switch fails, started is false and whyNot tells why.
ChildOutcome RunAsNobody(const std::function<std::string()>& body);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_AS_NOBODY_H_
