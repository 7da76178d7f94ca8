#include "bench/tree_gen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace blobloader {
namespace bench {
namespace {

// Bytes of the pseudo-random pool that file contents are sliced from.
constexpr std::size_t kPoolSize = std::size_t{4} << 20;

// splitmix64: small, fast, and the same sequence on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi] (the modulo bias is irrelevant at these ranges).
  std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) {
    const std::uint64_t span = hi - lo + 1;
    return span == 0 ? Next() : lo + Next() % span;
  }

 private:
  std::uint64_t m_state;
};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

void CheckShape(const TreeShape& shape) {
  if (shape.filesPerDir == 0 || shape.fanout < 2 || shape.minSize > shape.maxSize) {
    throw std::runtime_error("invalid tree shape: " + DescribeShape(shape));
  }
}

// Number of nested levels needed to give every directory index its own leaf.
unsigned Depth(const TreeShape& shape) {
  const std::uint64_t dirs = (shape.files + shape.filesPerDir - 1) / shape.filesPerDir;
  unsigned depth = 1;
  for (std::uint64_t capacity = shape.fanout; capacity < dirs; capacity *= shape.fanout) {
    ++depth;
  }
  return depth;
}

// Relative path of directory `dir`: its components, most significant digit
// first, joined by "/" ("d0/d3/d7").
std::string DirPath(const TreeShape& shape, std::uint64_t dir) {
  std::vector<std::string> parts(Depth(shape));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    *it = "d" + std::to_string(dir % shape.fanout);
    dir /= shape.fanout;
  }
  std::string path = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) path += "/" + parts[i];
  return path;
}

// Name of nested file `index` ("f0000042.bin").
std::string FileName(std::uint64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "f%07llu.bin", static_cast<unsigned long long>(index));
  return name;
}

// mkdir -p: creates path and its missing parents, trying only the prefixes
// that end at or after position `from` (so that existing ancestors can be
// skipped). Returns the number of directories created; throws on failure.
std::uint64_t MakeDirs(const std::string& path, std::size_t from = 1) {
  std::uint64_t created = 0;
  for (std::size_t pos = from; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) == 0) {
      ++created;
    } else if (errno != EEXIST) {
      Fail("cannot create directory", prefix, errno);
    }
  }
  return created;
}

// Creates root, or accepts it when it is an empty directory. Throws otherwise.
void PrepareRoot(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail("cannot examine", root, errno);
    MakeDirs(root);
    return;
  }
  if (!S_ISDIR(st.st_mode)) Fail("not a directory:", root, ENOTDIR);
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) Fail("cannot list", root, errno);
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  if (!empty) Fail("refusing to write into a non-empty directory", root, ENOTEMPTY);
}

// Writes one file of `size` bytes taken from the pool, starting at `offset`
// and wrapping around. Throws on failure.
void WriteFile(const std::string& path, const std::vector<char>& pool,
               std::size_t offset, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", path, errno);
  std::uint64_t left = size;
  while (left > 0) {
    std::size_t chunk = pool.size() - offset;
    if (chunk > left) chunk = static_cast<std::size_t>(left);
    const ssize_t written = ::write(fd, pool.data() + offset, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      Fail("cannot write", path, error);
    }
    left -= static_cast<std::uint64_t>(written);
    offset += static_cast<std::size_t>(written);
    if (offset == pool.size()) offset = 0;
  }
  if (::close(fd) != 0) Fail("cannot close", path, errno);
}

std::vector<char> MakePool(std::uint64_t seed) {
  std::vector<char> pool(kPoolSize);
  Random random(seed ^ 0x5EEDF00DCAFEull);
  for (std::size_t i = 0; i < pool.size(); i += 8) {
    std::uint64_t word = random.Next();
    std::memcpy(pool.data() + i, &word, sizeof word);
  }
  return pool;
}

}  // namespace

bool PresetShape(const std::string& name, TreeShape* shape) {
  TreeShape preset;
  preset.seed = shape->seed;
  if (name == "smoke") {
    // A few hundred small files, one empty file and one above the engine's
    // read-ahead threshold, so the smoke run passes through every file path.
    preset.files = 400;
    preset.maxSize = 16u << 10;
    preset.filesPerDir = 20;
    preset.fanout = 4;
    preset.extraSizes = {0, 6u << 20};
  } else if (name == "small") {
    preset.files = 100000;
    preset.maxSize = 8u << 10;
    preset.filesPerDir = 100;
    preset.fanout = 10;
  } else if (name == "large") {
    preset.files = 1000;
    preset.maxSize = 2u << 20;
    preset.filesPerDir = 10;
    preset.fanout = 10;
  } else if (name == "million") {
    // A million small files: memory use must not follow the number of files.
    preset.files = 1000000;
    preset.maxSize = 1u << 10;
    preset.filesPerDir = 1000;
    preset.fanout = 10;
  } else if (name == "huge") {
    // One file close to SQLite's 1,000,000,000-byte value limit: memory use
    // must not follow the largest file.
    preset.files = 100;
    preset.maxSize = 8u << 10;
    preset.filesPerDir = 10;
    preset.fanout = 10;
    preset.extraSizes = {900000000};
  } else {
    return false;
  }
  *shape = preset;
  return true;
}

std::string DescribeShape(const TreeShape& shape) {
  std::ostringstream out;
  out << "tree_gen v1 files=" << shape.files << " size=" << shape.minSize << "-"
      << shape.maxSize << " per-dir=" << shape.filesPerDir << " fanout=" << shape.fanout
      << " seed=" << shape.seed << " extra=";
  for (std::size_t i = 0; i < shape.extraSizes.size(); ++i) {
    out << (i == 0 ? "" : ",") << shape.extraSizes[i];
  }
  return out.str();
}

std::string FilePath(const TreeShape& shape, std::uint64_t index) {
  return DirPath(shape, index / shape.filesPerDir) + "/" + FileName(index);
}

TreeStats WriteTree(const std::string& root, const TreeShape& shape) {
  CheckShape(shape);
  PrepareRoot(root);
  const std::vector<char> pool = MakePool(shape.seed);
  Random random(shape.seed);
  TreeStats stats;

  std::uint64_t currentDir = ~std::uint64_t{0};
  std::string dirPath;  // root + "/" + DirPath(shape, currentDir)
  for (std::uint64_t i = 0; i < shape.files; ++i) {
    const std::uint64_t dir = i / shape.filesPerDir;
    if (dir != currentDir) {
      // Create each missing level below root; only the first file of a
      // directory does this.
      dirPath = root + "/" + DirPath(shape, dir);
      stats.dirs += MakeDirs(dirPath, root.size() + 1);
      currentDir = dir;
    }
    const std::uint64_t size = random.Between(shape.minSize, shape.maxSize);
    const std::size_t offset = static_cast<std::size_t>(random.Next() % pool.size());
    WriteFile(dirPath + "/" + FileName(i), pool, offset, size);
    ++stats.files;
    stats.bytes += size;
  }
  for (std::size_t i = 0; i < shape.extraSizes.size(); ++i) {
    const std::size_t offset = static_cast<std::size_t>(random.Next() % pool.size());
    WriteFile(root + "/big" + std::to_string(i) + ".bin", pool, offset, shape.extraSizes[i]);
    ++stats.files;
    stats.bytes += shape.extraSizes[i];
  }
  return stats;
}

}  // namespace bench
}  // namespace blobloader
