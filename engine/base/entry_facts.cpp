/*
 * Gathers what the system knows of a path into an EntryFacts, and turns kinds and modes into text.
 * Read takes one lstat, fills the facts from it, and calls readlink as well for a link. Owner
 * names come through UserName and GroupName, whose maps live as long as the reader, so one reader
 * kept for a whole tree looks up each id once.
 */
#include "engine/base/entry_facts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace blobloader {

const char* KindWord(EntryFacts::Kind kind) {
  switch (kind) {
    case EntryFacts::kFile: return "file";
    case EntryFacts::kDirectory: return "directory";
    case EntryFacts::kSymlink: return "symlink";
  }
  return "file";
}

bool KindOfWord(const std::string& word, EntryFacts::Kind* kind) {
  if (word == "file") *kind = EntryFacts::kFile;
  else if (word == "directory") *kind = EntryFacts::kDirectory;
  else if (word == "symlink") *kind = EntryFacts::kSymlink;
  else return false;
  return true;
}

std::string ModeText(EntryFacts::Kind kind, std::uint32_t mode) {
  std::string text(10, '-');
  text[0] = kind == EntryFacts::kDirectory ? 'd' : kind == EntryFacts::kSymlink ? 'l' : '-';
  const char* const letters = "rwxrwxrwx";
  for (std::size_t i = 0; i < 9; ++i) {
    // The mask moves from the owner's read bit (i = 0) to the others' execute bit (i = 8), one
    // place right of the type letter. Mode 0750 gives "rwxr-x---".
    if (mode & (0400u >> i)) text[i + 1] = letters[i];
  }
  // Set-id and sticky bits show in the execute places, upper case when that
  // execute bit is not set.
  if (mode & S_ISUID) text[3] = (mode & 0100u) ? 's' : 'S';
  if (mode & S_ISGID) text[6] = (mode & 0010u) ? 's' : 'S';
  // For a directory with mode 01777 the last 'x' becomes 't', giving "drwxrwxrwt"; with 01776 it
  // would be 'T'.
  if (mode & S_ISVTX) text[9] = (mode & 0001u) ? 't' : 'T';
  return text;
}

int EntryFactsReader::Read(const std::string& path, EntryFacts* facts) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) facts->kind = EntryFacts::kFile;
  else if (S_ISDIR(st.st_mode)) facts->kind = EntryFacts::kDirectory;
  else if (S_ISLNK(st.st_mode)) facts->kind = EntryFacts::kSymlink;
  else return EINVAL;
  facts->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  // Widened before multiplying, so the product is computed in 64 bits. Times before the epoch work
  // too: -1 s and 500000000 ns give -500000000.
  facts->mtimeNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  facts->uid = st.st_uid;
  facts->gid = st.st_gid;
  facts->user = UserName(st.st_uid);
  facts->group = GroupName(st.st_gid);
  facts->target.clear();
  if (facts->kind == EntryFacts::kSymlink) {
    // st_size is the target's length; a link that grew meanwhile is read again.
    std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256;
    for (;;) {
      facts->target.resize(size);
      const ssize_t length = ::readlink(path.c_str(), &facts->target[0], size);
      if (length < 0) return errno;
      // readlink cuts a long target without an error, so a full buffer may mean a cut one. Only a
      // length below size proves the target whole, which is why one spare byte is asked for: a
      // 5-byte target is read with size 6.
      if (static_cast<std::size_t>(length) < size) {
        facts->target.resize(static_cast<std::size_t>(length));
        break;
      }
      size *= 2;
    }
  }
  return 0;
}

const std::string& EntryFactsReader::UserName(std::uint32_t uid) {
  // The returned reference stays valid while the reader lives, since an unordered_map does not
  // move its elements when it grows.
  const auto known = m_users.find(uid);
  if (known != m_users.end()) return known->second;
  std::string name;
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    name = found->pw_name;
  }
  return m_users.emplace(uid, name).first->second;
}

const std::string& EntryFactsReader::GroupName(std::uint32_t gid) {
  const auto known = m_groups.find(gid);
  if (known != m_groups.end()) return known->second;
  std::string name;
  std::vector<char> buffer(4096);
  struct group entry;
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    name = found->gr_name;
  }
  return m_groups.emplace(gid, name).first->second;
}

}  // namespace blobloader
