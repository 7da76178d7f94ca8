// The mount: a database shown read-only as a folder through FUSE (libfuse 3,
// low-level interface), so that every program reads its files in place.
//
// The tree comes from a MountIndex built at mount time from the rows' names
// and lengths (no BLOB is read for it). Reads go to the BLOBs in pieces
// through incremental BLOB handles (sqlite3_blob_read), on a pool of
// read-only connections opened at mount time; FUSE's multithreaded loop
// serves requests on several threads, each read taking a free connection
// (preferably one whose BLOB handle is on that row already, since a handle
// walks a large BLOB's page chain once and then reads anywhere in it).
//
// The mounted database does not change: every connection holds one read
// transaction from mount to unmount, so all of them see the state the index
// was built from, and a writer that changes the file in place (update) finds
// it busy and gives up. An import that replaces the file (it deletes the old
// one and writes a new one) does not change the mount either: the connections
// keep the old file open, and the mount shows the old contents until it is
// unmounted. The kernel may therefore keep file data and attributes in its
// caches for as long as it likes (keep_cache, long timeouts).
//
// Attributes: with the metadata table (import --metadata), each entry's
// mode (without set-id bits), modification time, owner and group, its empty
// folders and its symbolic links, shown as links (readlink gives the stored
// target; the daemon never follows one). Without the table, and for nodes
// it does not name: files 0444, folders 0555, owned by the user who
// mounted, with the database file's modification time as every time.
//
// Thread-safety: ServeMount runs on the calling thread and starts FUSE's
// worker threads, which it joins before it returns. onMessage is called on
// the calling thread before onReady, and on worker threads afterwards (a
// read that fails); it must be safe for that.
#ifndef BLOBLOADER_ENGINE_MOUNT_MOUNT_FS_H_
#define BLOBLOADER_ENGINE_MOUNT_MOUNT_FS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace blobloader {
namespace mount {

struct MountOptions {
  std::string database;    // DATABASE, as given
  std::string mountpoint;  // MOUNTPOINT: an existing empty directory
  // Each -o argument as given ("allow_other", "max_read=65536,allow_other"),
  // handed to libfuse between the mount's own (fsname and subtype before,
  // so they may be replaced; ro and default_permissions after, so they
  // stay); libfuse refuses options it does not know.
  std::vector<std::string> fuseOptions;
  // Connections in the pool and most FUSE worker threads; 0: the usable
  // processors, at least 2, at most 16.
  unsigned connections = 0;
};

// What the mount shows, for the message once it is ready.
struct MountSummary {
  std::size_t files = 0;
  std::size_t folders = 0;  // without the root
  std::uint64_t bytes = 0;
  std::size_t hidden = 0;   // rows not shown, each named through onMessage
};

// Mounts options.database on options.mountpoint and serves it until it is
// unmounted (fusermount3 -u, umount) or the process gets SIGINT, SIGTERM or
// SIGHUP (then it unmounts). Before mounting: checks the database as extract
// does (ArchiveDb), checks the mountpoint, builds the index (each row left
// out is named through onMessage as "Skipped NAME: REASON"), opens the pool.
// Calls onReady(summary) once the mount is in place, then serves. Throws
// ReadError before onReady: kUnusable for an unusable database, a
// mountpoint that is missing, not a directory or not empty, or FUSE options
// that libfuse refuses; kBusy when a writer holds the database; kFailed when
// /dev/fuse is missing or the mount fails (no permission, ...). Returns
// normally once unmounted; throws ReadError kFailed when FUSE's loop ends
// with an error of its own.
void ServeMount(const MountOptions& options,
                const std::function<void(const std::string&)>& onMessage,
                const std::function<void(const MountSummary&)>& onReady);

}  // namespace mount
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_MOUNT_MOUNT_FS_H_
