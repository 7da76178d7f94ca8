#include "engine/archive/restore.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/names/read_messages.h"

namespace blobloader {

namespace {

// The id this system gives the user name, if any.
std::optional<std::uint32_t> UserId(const std::string& name) {
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_uid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> GroupId(const std::string& name) {
  std::vector<char> buffer(4096);
  struct group entry;
  struct group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->gr_gid;
  }
  return std::nullopt;
}

// The id the cache holds for name, looked up with lookup when it holds none;
// id itself for an empty name or one this system does not know.
std::uint32_t CachedId(std::unordered_map<std::string, std::optional<std::uint32_t>>* cache,
                       const std::string& name, std::uint32_t id,
                       std::optional<std::uint32_t> (*lookup)(const std::string&)) {
  if (name.empty()) return id;
  auto known = cache->find(name);
  if (known == cache->end()) known = cache->emplace(name, lookup(name)).first;
  return known->second.value_or(id);
}

struct timespec TimeOf(std::int64_t ns) {
  struct timespec time;
  time.tv_sec = static_cast<time_t>(ns / 1000000000);
  time.tv_nsec = static_cast<long>(ns % 1000000000);
  if (time.tv_nsec < 0) {  // before 1970
    time.tv_nsec += 1000000000;
    --time.tv_sec;
  }
  return time;
}

// The directory relative below DEST ("" or ending in '/' allowed), opened
// afresh from DEST's handle without following a link; -1 with errno.
int OpenDirectory(const SafeTree& tree, std::string relative) {
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  if (relative.empty()) return ::fcntl(tree.root()->get(), F_DUPFD_CLOEXEC, 0);
  return OpenBelow(tree.root()->get(), relative, O_RDONLY | O_DIRECTORY, 0);
}

}  // namespace

RestoreRules RestoreRules::For(bool sameOwner) {
  RestoreRules rules;
  rules.owner = sameOwner && ::geteuid() == 0;
  return rules;
}

std::uint32_t RestoreRules::ModeOf(const EntryFacts& facts) const {
  return owner ? facts.mode : facts.mode & ~static_cast<std::uint32_t>(S_ISUID | S_ISGID);
}

int ApplyToDescriptor(int fd, const EntryFacts& facts, const RestoreRules& rules) {
  int error = 0;
  // The owner first: chown clears the set-id bits that chmod then sets.
  if (rules.owner && ::fchown(fd, facts.uid, facts.gid) != 0) {
    error = errno;
  }
  if (::fchmod(fd, static_cast<mode_t>(rules.ModeOf(facts))) != 0 && error == 0) error = errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, TimeOf(facts.mtimeNs)};
  if (::futimens(fd, times) != 0 && error == 0) error = errno;
  return error;
}

MetadataRestore::MetadataRestore(ArchiveDb& db, const RestoreRules& rules,
                                 const std::function<void(const std::string&)>& onMalformed)
    : m_db(db),
      m_rules(rules),
      m_reader(db.connection(), [onMalformed](std::int64_t rowid, const std::string& directory,
                                              const std::string& why) {
        std::string shown;
        names::ShownNameOf(directory.data(), directory.size(), &shown);
        onMalformed(readmsg::MalformedEntries(rowid, shown, why));
      }) {}

MetadataRestore::~MetadataRestore() = default;

bool MetadataRestore::Find(const std::string& storedName, EntryFacts* facts) {
  try {
    if (!m_reader.Find(storedName, facts)) return false;
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
  UseLocalOwner(facts);
  return true;
}

void MetadataRestore::UseLocalOwner(EntryFacts* facts) {
  if (!m_rules.owner) return;
  facts->uid = CachedId(&m_userIds, facts->user, facts->uid, &UserId);
  facts->gid = CachedId(&m_groupIds, facts->group, facts->gid, &GroupId);
}

std::string MetadataRestore::MakeLink(SafeTree& tree, const std::string& relative,
                                      const EntryFacts& facts, bool overwrite) {
  WriteProblem problem;
  std::string leaf;
  if (!tree.Parent(relative, &leaf, &problem)) return problem.text;
  // The directory opened afresh below DEST, as files are created: one moved
  // out of DEST meanwhile is not written into.
  const UniqueFd dir(OpenDirectory(tree, relative.substr(0, relative.size() - leaf.size())));
  if (!dir) return tree.PathOf(relative) + ": " + ErrnoText(errno);
  const int dirFd = dir.get();
  std::string made = leaf;
  if (::symlinkat(facts.target.c_str(), dirFd, leaf.c_str()) != 0) {
    const int error = errno;
    if (error != EEXIST) return tree.PathOf(relative) + ": " + ErrnoText(error);
    struct stat st;
    if (!overwrite || ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(st.st_mode)) {
      return "exists; left untouched";
    }
    // Beside it, then renamed over it: the name is replaced whole or not at all.
    made = "." + leaf + ".blobloader-link";
    ::unlinkat(dirFd, made.c_str(), 0);
    if (::symlinkat(facts.target.c_str(), dirFd, made.c_str()) != 0 ||
        ::renameat(dirFd, made.c_str(), dirFd, leaf.c_str()) != 0) {
      const int failed = errno;
      ::unlinkat(dirFd, made.c_str(), 0);
      return tree.PathOf(relative) + ": " + ErrnoText(failed);
    }
  }
  // A link's own owner and time (its mode cannot be set on Linux).
  if (m_rules.owner) {
    ::fchownat(dirFd, leaf.c_str(), facts.uid, facts.gid, AT_SYMLINK_NOFOLLOW);
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, TimeOf(facts.mtimeNs)};
  ::utimensat(dirFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return std::string();
}

void MetadataRestore::Finish(
    SafeTree& tree, names::NameSelection& selection, unsigned strip, bool overwrite,
    const std::function<void(const std::string&, const std::string&)>& onSkip,
    const std::function<bool()>& cancelled) {
  struct Made {
    std::string relative;
    EntryFacts facts;
  };
  std::vector<Made> directories;
  EntryId rowid;
  std::string name;
  std::string shown;
  std::string relative;
  EntryFacts facts;
  try {
    while (!cancelled() && m_reader.Next(&rowid, &name, &facts)) {
      if (facts.kind == EntryFacts::kFile) continue;
      names::ShownNameOf(name.data(), name.size(), &shown);
      if (!selection.Select(shown)) continue;
      UseLocalOwner(&facts);
      const names::Refusal refusal = names::SplitForExtraction(name, strip, &relative);
      if (facts.kind == EntryFacts::kDirectory) {
        // A directory stripped away, or the root of the names, is no entry below DEST.
        if (refusal != names::Refusal::kNone) continue;
        WriteProblem problem;
        if (!tree.Directory(relative, &problem)) continue;  // its files were named already
        directories.push_back(Made{relative, facts});
        continue;
      }
      if (refusal != names::Refusal::kNone) {
        onSkip(shown, names::RefusalText(refusal));
        continue;
      }
      const std::string why = MakeLink(tree, relative, facts, overwrite);
      if (!why.empty()) onSkip(shown, why);
    }
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
  // Deepest first: the walk lists a directory before everything below it.
  for (auto made = directories.rbegin(); made != directories.rend() && !cancelled(); ++made) {
    const UniqueFd dir(OpenDirectory(tree, made->relative));
    if (dir) ApplyToDescriptor(dir.get(), made->facts, m_rules);
  }
}

}  // namespace blobloader
