/*
 * Runs a two-buffer pipeline between a helper thread, which reads the file, and the consumer
 * calling Next. Counters under one mutex decide who may touch which buffer, while the reads
 * themselves happen unlocked. A chunk of size 0 travels the same way and ends both sides.
 */
#include "engine/tree/chunk_reader.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>

#include "engine/base/posix_io.h"

namespace blobloader {

ChunkReader::ChunkReader(int fd, std::uint64_t size, std::size_t chunkSize)
    : m_fd(fd),
      m_size(size),
      m_chunkSize(chunkSize),
      m_buffers{ContentBuffer(chunkSize), ContentBuffer(chunkSize)},
      m_thread([this] { ReaderMain(); }) {
  ::pthread_setname_np(m_thread.native_handle(), "blob-reader");
}

ChunkReader::~ChunkReader() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so that the helper cannot miss the wakeup between testing its condition
    // and going to sleep.
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

ChunkReader::Chunk ChunkReader::Next() {
  // The helper has finished by then, so waiting for another chunk would never end.
  if (m_ended) return m_end;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_released = m_taken;  // the chunk returned last is read into again
  m_changed.notify_all();
  m_changed.wait(lock, [this] { return m_read > m_taken; });
  const Chunk chunk = m_chunks[m_taken % 2];
  ++m_taken;
  if (chunk.size == 0) {
    m_ended = true;
    m_end = chunk;
  }
  return chunk;
}

void ChunkReader::ReaderMain() {
  std::uint64_t offset = 0;
  for (std::uint64_t k = 0;; ++k) {
    {
      // Chunk k goes where chunk k - 2 was: wait until that one is given back.
      std::unique_lock<std::mutex> lock(m_mutex);
      // Chunks 0 and 1 are read at once; chunk 2 waits until the second Next raises m_released to
      // 1.
      m_changed.wait(lock, [&] { return m_stop || k < m_released + 2; });
      if (m_stop) return;
    }
    Chunk chunk;
    if (offset < m_size) {
      char* const buffer = m_buffers[k % 2].data();
      // With size 10 and chunkSize 4, full reads ask for 4, 4 and 2 bytes.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkSize, m_size - offset));
      const ssize_t n = ReadAt(m_fd, buffer, want, offset);
      if (n > 0) {
        chunk.data = buffer;
        chunk.size = static_cast<std::size_t>(n);
        offset += chunk.size;
      } else {
        chunk.error = n < 0 ? errno : 0;  // a failure, or the file shrank
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_chunks[k % 2] = chunk;
      m_read = k + 1;
    }
    m_changed.notify_all();
    if (chunk.size == 0) return;
  }
}

}  // namespace blobloader
