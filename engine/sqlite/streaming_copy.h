// A copy for bytes that another thread reads next. The write-behind VFS
// copies every page SQLite writes into its queue, and its writer thread, on
// another core, hands them to the kernel. With ordinary stores each line of
// the queue is first read into the copying core's cache (from the core that
// read it last) only to be overwritten, and the copy pushes SQLite's own
// pages out of that cache; streaming (non-temporal) stores write whole lines
// without reading them and leave the cache alone.
//
// Thread-safety: may be called from any thread; the caller owns both ranges
// for the duration of the call.
#ifndef BLOBLOADER_ENGINE_STREAMING_COPY_H_
#define BLOBLOADER_ENGINE_STREAMING_COPY_H_

#include <cstddef>

namespace blobloader {

// Copies below this size are plain memcpy: a few lines gain nothing from
// bypassing the cache.
constexpr std::size_t kMinStreamingCopy = 4096;

// Copies size bytes from src to dst, as memcpy does (the ranges must not
// overlap). From kMinStreamingCopy bytes on, the whole cache lines of dst
// are written with streaming stores and the partial lines at either end by
// memcpy; a store fence ends the copy, so that the bytes are ordered before
// the caller's later stores (the lock that publishes them). Where the target
// has no streaming stores (not x86-64), it is memcpy.
void StreamingCopy(void* dst, const void* src, std::size_t size);

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_STREAMING_COPY_H_
