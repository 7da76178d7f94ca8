// Running the mount as a daemon, and undoing a mount: the process-level
// pieces of `mount` and `umount`.
//
// Thread-safety: RunInBackground forks, so it must be called while the
// process has one thread only (before any thread starts); Unmount from any
// thread.
#ifndef BLOBLOADER_ENGINE_MOUNT_BACKGROUND_H_
#define BLOBLOADER_ENGINE_MOUNT_BACKGROUND_H_

#include <functional>
#include <string>

namespace blobloader {
namespace mount {

// Runs work in a child process of its own session and waits, in this
// process, until the child is ready or has ended. work gets a function
// `ready` to call once it has reached the state that the caller waits for
// (the mount is in place): the child then leaves the current directory for
// "/", and its standard input, output and error go to /dev/null, and this
// process returns 0. A child that ends without calling ready makes this
// process return the child's exit status (128 + N for a signal N). The
// child never returns: it exits with work's result (std::exit's flushes
// are not run; the C++ streams are flushed). Throws std::system_error when
// the pipe or the fork fails. REQUIRES: the process has no other thread.
int RunInBackground(const std::function<int(const std::function<void()>& ready)>& work);

// Undoes the FUSE mount at mountpoint with "fusermount3 -u MOUNTPOINT"
// (which also serves users other than root). Returns fusermount3's exit
// status (0: unmounted), and 127 when it cannot be run; fusermount3 says on
// stderr what went wrong.
int Unmount(const std::string& mountpoint);

}  // namespace mount
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_MOUNT_BACKGROUND_H_
