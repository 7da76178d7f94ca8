#include "engine/sqlite/sqlite_memory.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace blobloader {
namespace sqlite {
namespace {

// Every block starts with this header; SQLite gets the bytes after it,
// aligned to 16 bytes as malloc's are.
struct Header {
  std::uint64_t usable;  // bytes after the header
  std::uint32_t sizeClass;
  std::uint32_t unused;
};
static_assert(sizeof(Header) == 16, "the header keeps malloc's alignment");

// Size classes: blocks of 2^kSmallestShift .. 2^kLargestShift bytes, header
// included. Larger blocks come from malloc and go back to it at once.
constexpr int kSmallestShift = 6;
constexpr int kLargestShift = 16;
constexpr int kClasses = kLargestShift - kSmallestShift + 1;
constexpr std::uint32_t kUncached = kClasses;
// A thread keeps at most this many bytes of freed blocks per class (and at
// least two blocks), so that idle threads hold little.
constexpr std::size_t kCachedBytesPerClass = 64u << 10;

// Trivially destructible, so that it stays usable while the thread's other
// thread_local objects are destroyed (they may free SQLite memory then).
struct Cache {
  void* head[kClasses];
  std::uint32_t count[kClasses];
  bool closed;  // the thread is ending: frees go straight to free()
};
thread_local Cache t_cache;

// Gives a thread's cached blocks back to malloc when the thread ends.
struct CacheCloser {
  ~CacheCloser() {
    t_cache.closed = true;
    for (int c = 0; c < kClasses; ++c) {
      while (t_cache.head[c] != nullptr) {
        void* block = t_cache.head[c];
        std::memcpy(&t_cache.head[c], block, sizeof(void*));
        std::free(static_cast<char*>(block) - sizeof(Header));
      }
      t_cache.count[c] = 0;
    }
  }
};
thread_local CacheCloser t_closer;

std::uint32_t MaxCached(std::uint32_t sizeClass) {
  const std::size_t blockBytes = std::size_t{1} << (sizeClass + kSmallestShift);
  const std::size_t blocks = kCachedBytesPerClass / blockBytes;
  return static_cast<std::uint32_t>(blocks < 2 ? 2 : blocks);
}

// The bytes to allocate for a request of size (SQLite may ask for 0).
std::size_t Wanted(int size) { return size > 0 ? static_cast<std::size_t>(size) : 1; }

// The class whose blocks hold size bytes after the header, or kUncached.
std::uint32_t ClassOf(std::size_t size) {
  const std::size_t total = size + sizeof(Header);
  if (total > (std::size_t{1} << kLargestShift)) return kUncached;
  int shift = kSmallestShift;
  while ((std::size_t{1} << shift) < total) ++shift;
  return static_cast<std::uint32_t>(shift - kSmallestShift);
}

std::size_t UsableOf(std::uint32_t sizeClass) {
  return (std::size_t{1} << (sizeClass + kSmallestShift)) - sizeof(Header);
}

Header* HeaderOf(void* block) {
  return reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
}

void* FromMalloc(std::size_t usable, std::uint32_t sizeClass) {
  void* raw = std::malloc(usable + sizeof(Header));
  if (raw == nullptr) return nullptr;
  Header* header = static_cast<Header*>(raw);
  header->usable = usable;
  header->sizeClass = sizeClass;
  header->unused = 0;
  return static_cast<char*>(raw) + sizeof(Header);
}

int Roundup(int size) {
  const std::size_t wanted = Wanted(size);
  const std::uint32_t sizeClass = ClassOf(wanted);
  if (sizeClass == kUncached) return static_cast<int>((wanted + 7) & ~std::size_t{7});
  return static_cast<int>(UsableOf(sizeClass));
}

int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

const sqlite3_mem_methods kMethods = {
    Allocate, Free, Reallocate, Size, Roundup, Init, Shutdown, nullptr,
};

}  // namespace

void* Allocate(int size) {
  const std::size_t wanted = Wanted(size);
  const std::uint32_t sizeClass = ClassOf(wanted);
  if (sizeClass == kUncached) return FromMalloc(wanted, kUncached);
  Cache& cache = t_cache;
  void* block = cache.head[sizeClass];
  if (block != nullptr) {
    std::memcpy(&cache.head[sizeClass], block, sizeof(void*));
    --cache.count[sizeClass];
    return block;
  }
  return FromMalloc(UsableOf(sizeClass), sizeClass);
}

void Free(void* block) {
  if (block == nullptr) return;
  const std::uint32_t sizeClass = HeaderOf(block)->sizeClass;
  Cache& cache = t_cache;
  if (sizeClass != kUncached && !cache.closed && cache.count[sizeClass] < MaxCached(sizeClass)) {
    static_cast<void>(&t_closer);  // registers the closer of this thread's cache
    std::memcpy(block, &cache.head[sizeClass], sizeof(void*));
    cache.head[sizeClass] = block;
    ++cache.count[sizeClass];
    return;
  }
  std::free(HeaderOf(block));
}

void* Reallocate(void* block, int size) {
  if (block == nullptr) return Allocate(size);
  const std::size_t wanted = Wanted(size);
  Header* header = HeaderOf(block);
  if (header->sizeClass == kUncached && ClassOf(wanted) == kUncached) {
    void* raw = std::realloc(header, wanted + sizeof(Header));
    if (raw == nullptr) return nullptr;
    static_cast<Header*>(raw)->usable = wanted;
    return static_cast<char*>(raw) + sizeof(Header);
  }
  if (wanted <= header->usable && header->sizeClass != kUncached) return block;
  void* moved = Allocate(size);
  if (moved == nullptr) return nullptr;
  const std::size_t kept = wanted < header->usable ? wanted : header->usable;
  std::memcpy(moved, block, kept);
  Free(block);
  return moved;
}

int Size(void* block) {
  if (block == nullptr) return 0;
  return static_cast<int>(HeaderOf(block)->usable);
}

bool UseCachingAllocator() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    installed = sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK &&
                sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  });
  return installed;
}

}  // namespace sqlite
}  // namespace blobloader
