// RunAsNobody: runs a piece of a test in a forked child process that has
// switched to the unprivileged user nobody (uid and gid 65534, no
// supplementary groups), so that permission checks apply as they do for an
// ordinary user. The child hands back one string through a pipe.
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
  bool ran = false;        // the body ran as nobody and the child exited normally
  std::string whyNot;      // !ran: why (cannot switch user, fork failed, crash...)
  std::string output;      // ran: what the body returned
};

// Forks, switches the child to nobody and returns what body returned there.
// An exception thrown by body counts as a failed run (whyNot holds it).
ChildOutcome RunAsNobody(const std::function<std::string()>& body);

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_AS_NOBODY_H_
