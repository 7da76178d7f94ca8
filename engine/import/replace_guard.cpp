/*
 * Finds the file behind the database path, then judges and locks it before an import replaces it.
 * The result of FollowLinks goes to Acquire, which checks the file by path first and then through
 * SQLite. The connection in m_db stays open after Acquire returns and carries the lock until
 * Release. RollBackLeftJournal stands apart and uses a short-lived connection of its own.
 */
#include "engine/import/replace_guard.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "engine/import/run_log.h"
#include "engine/names/messages.h"
#include "engine/names/path_rules.h"
#include "engine/sqlite/resources_schema.h"

namespace blobloader {

namespace {

constexpr int kMostLinksFollowed = 40;

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < kMostLinksFollowed; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // One byte more than the target needs, so a full buffer reveals a cut-off text: a 10-byte
    // target gets 11 bytes, and n = 11 means the link has changed since lstat. A reported size of
    // 0 falls back to 255.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return at;
    const std::string to(target.data(), static_cast<std::size_t>(n));
    if (to[0] == '/') {
      at = to;
    } else {
      const std::string::size_type slash = at.rfind('/');
      // The texts are joined, not normalized: /data/a.db leading to ../b.db gives /data/../b.db.
      at = slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
  }
  return at;
}

void RollBackLeftJournal(const std::string& path) noexcept {
  struct stat st;
  if (::stat((path + "-journal").c_str(), &st) != 0) return;
  try {
    sqlite::Connection db;
    db.OpenExisting(path);
    // Opening alone does not touch the journal; the first read makes SQLite roll it back.
    db.Exec("SELECT count(*) FROM sqlite_master");
  } catch (const std::exception&) {
    // Left to the next opener, as SQLite leaves it.
  }
}

void ReplaceGuard::Acquire(const std::string& path, const std::string& shownPath,
                           bool replaceAny) {
  const std::string refusal = RefusalToReplace(path);
  if (!refusal.empty()) {
    // Named by the path as given; the same judgement as RefusalToReplace's.
    if (refusal == messages::NotADatabase(path)) {
      throw RunFailure{messages::NotADatabase(shownPath), kDatabaseRefused};
    }
    throw RunFailure{refusal, kDatabaseFailed};
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // nothing there
  try {
    try {
      m_db.OpenExisting(path);
    } catch (const sqlite::Error&) {
      // A file we may delete but not write (its directory is ours): judged
      // through a reader, which keeps no writer out.
      m_db.OpenReadOnly(path);
    }
    // Called directly so that SQLITE_READONLY can be told from the other codes instead of being
    // thrown.
    const int rc = sqlite3_exec(m_db.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_READONLY) {
      // A plain BEGIN takes no lock by itself; the read in ForeignObjects does.
      m_db.Exec("BEGIN");
    } else {
      sqlite::Check(rc, m_db.get(), "locking the old database");
    }
    // Read inside the transaction, so that under the exclusive lock no other connection can add a
    // table after the judgement.
    const std::vector<std::string> foreign = schema::ForeignObjects(m_db);
    if (!foreign.empty() && !replaceAny) {
      throw RunFailure{messages::ForeignTables(shownPath, Join(foreign)), kForeignDatabase};
    }
  } catch (const sqlite::Error& error) {
    // Extended codes keep the primary one in the low byte: 261 (SQLITE_BUSY_RECOVERY) becomes 5,
    // SQLITE_BUSY.
    const int primary = error.code() & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      throw RunFailure{messages::DatabaseBusy(shownPath), kDatabaseBusy};
    }
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
      if (replaceAny) return;  // the header says SQLite; what follows is not read
      throw RunFailure{messages::NotADatabase(shownPath), kDatabaseRefused};
    }
    // Other database errors leave as sqlite::Error, not as RunFailure.
    throw;
  }
}

// Closing the connection ends its transaction, which wrote nothing, so no COMMIT is needed.
void ReplaceGuard::Release() noexcept { m_db.Close(); }

}  // namespace blobloader
