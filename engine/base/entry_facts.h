// EntryFacts: what a tree keeps of an entry besides a file's bytes: its
// kind (regular file, directory, symbolic link), permission bits, time of
// last modification with nanoseconds, owner and group (ids and, where this
// system knows them, names) and, for a link, its target as readlink gives it.
// Read with lstat: a link is described as a link, never followed.
//
// Thread-safety: EntryFactsReader is used by one thread at a time (it caches
// the names of user and group ids).
#ifndef BLOBLOADER_ENGINE_ENTRY_FACTS_H_
#define BLOBLOADER_ENGINE_ENTRY_FACTS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace blobloader {

struct EntryFacts {
  enum Kind { kFile, kDirectory, kSymlink };

  Kind kind = kFile;
  std::uint32_t mode = 0;    // st_mode & 07777: permissions, set-id and sticky bits
  std::int64_t mtimeNs = 0;  // st_mtim in nanoseconds since the epoch
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string user;          // "" when this system has no name for uid
  std::string group;         // likewise for gid
  std::string target;        // kSymlink: the link's contents, byte for byte

  // True when kind, mode, mtime and target agree (the ids and names are
  // compared by SameOwner).
  bool SameShape(const EntryFacts& other) const {
    return kind == other.kind && mode == other.mode && mtimeNs == other.mtimeNs &&
           target == other.target;
  }
  bool SameOwner(const EntryFacts& other) const {
    return uid == other.uid && gid == other.gid && user == other.user && group == other.group;
  }
};

// The words the database keeps for the kinds: "file", "directory", "symlink".
const char* KindWord(EntryFacts::Kind kind);
// The kind a word names; false for another word.
bool KindOfWord(const std::string& word, EntryFacts::Kind* kind);

// A mode as `ls -l` and `tar tv` show it: "drwxr-xr-x", "-rwsr-x---",
// "lrwxrwxrwx".
std::string ModeText(EntryFacts::Kind kind, std::uint32_t mode);

class EntryFactsReader {
 public:
  // Fills *facts for the entry at path (not followed when it is a link).
  // Returns 0, or the errno of lstat or readlink; EINVAL for an entry that is
  // no regular file, directory or link (a FIFO, a socket, a device).
  int Read(const std::string& path, EntryFacts* facts);

  // The names this system gives uid and gid ("" for none), cached.
  const std::string& UserName(std::uint32_t uid);
  const std::string& GroupName(std::uint32_t gid);

 private:

  std::unordered_map<std::uint32_t, std::string> m_users;
  std::unordered_map<std::uint32_t, std::string> m_groups;
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_ENTRY_FACTS_H_
