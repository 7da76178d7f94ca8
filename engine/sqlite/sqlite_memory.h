// The memory SQLite allocates, served from per-thread caches of freed
// blocks. An import inserts one row per file, and for each SQLite allocates
// the row's record (up to the file's size) and frees it when the statement
// ends; through malloc that is a walk of the arena's bins under its lock,
// which the reader threads take too (the process has one arena, see
// LimitMallocArenas). Here a freed block of up to 64 KiB waits in the
// freeing thread's cache for the next allocation of its size class.
//
// Thread-safety: UseCachingAllocator may be called any number of times; it
// takes effect only before SQLite is first initialised, and that first call
// must not race another thread's first use of SQLite. The programs call it in
// main before any thread starts; the write-behind VFS's name (whose first
// call starts SQLite) and the first connection opened call it too, for
// programs (tests) that did not. The allocator's functions may be called from any thread; a block
// may be freed by another thread than the one that allocated it.
#ifndef BLOBLOADER_ENGINE_SQLITE_MEMORY_H_
#define BLOBLOADER_ENGINE_SQLITE_MEMORY_H_

#include <cstddef>

namespace blobloader {
namespace sqlite {

// Installs the caching allocator and turns SQLite's memory statistics off
// (they take a global mutex around every allocation). Returns true when
// SQLite accepted both, false when SQLite was already initialised (it then
// keeps its own allocator: nothing else changes).
bool UseCachingAllocator();

// The allocator's functions, for tests. Allocate returns null when the
// memory is exhausted; Size gives the usable size (at least the size asked
// for); Reallocate keeps min(old usable size, size) bytes; Free takes null.
void* Allocate(int size);
void Free(void* block);
void* Reallocate(void* block, int size);
int Size(void* block);

}  // namespace sqlite
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_SQLITE_MEMORY_H_
