// Fuzz target: a hostile database file (mutations of a few small valid
// ones, the seed corpus) through the whole read side, in-process: the open
// and its checks, the schema check, PRAGMA quick_check, list, extract into a
// fresh folder, and verify against a small tree. No input may crash, and
// no file may appear outside the extraction folder: after each input the
// temporary directory holds the database, the unchanged tree and the folder,
// and the folder holds nothing but directories and regular files. Memory is
// bounded by libFuzzer's -rss_limit_mb and -malloc_limit_mb.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/archive/archive_db.h"
#include "engine/archive/extract.h"
#include "engine/archive/listing.h"
#include "engine/archive/verify.h"
#include "engine/sqlite/resources_schema.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
  if (!condition) std::abort();
}

fs::path g_root;

// Every entry below dir (relative path -> its type and, for files, bytes),
// links not followed.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::file_status status = it->symlink_status();
    std::string what = "other";
    if (fs::is_directory(status)) {
      what = "dir";
    } else if (fs::is_symlink(status)) {
      what = "link";
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      what = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries[fs::relative(it->path(), dir).string()] = what;
  }
  return entries;
}

std::map<std::string, std::string> g_tree;  // the tree as made

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("TMPDIR");
  std::string root = std::string(dir != nullptr ? dir : "/tmp") + "/hostile_db_fuzz.XXXXXX";
  if (::mkdtemp(&root[0]) == nullptr) std::abort();
  g_root = root;
  // The tree the seed databases were made from (verify meets it).
  fs::create_directories(g_root / "tree" / "sub");
  WriteFile(g_root / "tree" / "a.txt", "alpha\n");
  WriteFile(g_root / "tree" / "sub" / "b.bin", std::string("\0\1\2\3", 4));
  WriteFile(g_root / "tree" / "sub" / "empty", "");
  g_tree = Listing(g_root / "tree");
  std::atexit([] {
    std::error_code error;
    fs::remove_all(g_root, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blobloader;
  const fs::path database = g_root / "db.sqlite3";
  const fs::path out = g_root / "out";
  std::error_code error;
  fs::remove_all(out, error);
  fs::remove(g_root / "db.sqlite3-journal", error);
  fs::remove(g_root / "db.sqlite3-wal", error);
  fs::remove(g_root / "db.sqlite3-shm", error);
  WriteFile(database, std::string(reinterpret_cast<const char*>(data), size));

  const auto ignore = [](const std::string&) {};
  const CancelToken cancel;
  try {
    ArchiveDb db(database.string());
    try {
      schema::ReadResourcesShape(db.connection()).Describe();
    } catch (const sqlite::Error&) {
    }
    try {
      db.QuickCheck();
    } catch (const ReadError&) {
    }
    try {
      ListCallbacks callbacks;
      callbacks.onEntry = [](const ListEntry&) {};
      callbacks.onMessage = ignore;
      ListRows(db, {}, callbacks, nullptr, cancel);
      ListRows(db, {"sub", "*.txt"}, callbacks, nullptr, cancel);
    } catch (const ReadError&) {
    }
    try {
      ExtractOptions options;
      options.destination = out.string();
      options.stripComponents = size % 2;
      options.writerThreads = 2;
      options.maxBytesInFlight = 1u << 20;
      options.inlineRowLimit = 4u << 10;
      ExtractRows(db, options, ignore, nullptr, cancel);
    } catch (const ReadError&) {
    }
    try {
      VerifyTree(db, (g_root / "tree").string(), ignore, nullptr, cancel);
    } catch (const ReadError&) {
    }
  } catch (const ReadError&) {
  }

  // Nothing outside the folder: the directory holds what it held, the tree
  // is unchanged, and the folder holds directories and regular files only.
  for (const fs::directory_entry& entry : fs::directory_iterator(g_root)) {
    const std::string name = entry.path().filename().string();
    Require(name == "tree" || name == "out" || name == "db.sqlite3" ||
            name == "db.sqlite3-journal" || name == "db.sqlite3-wal" ||
            name == "db.sqlite3-shm");
  }
  Require(Listing(g_root / "tree") == g_tree);
  if (fs::exists(out)) {
    Require(fs::is_directory(fs::symlink_status(out)));
    for (const auto& entry : Listing(out)) {
      Require(entry.second == "dir" || entry.second.compare(0, 5, "file:") == 0);
    }
  }
  return 0;
}
