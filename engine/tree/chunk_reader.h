// ChunkReader: reads an open file from its start, in order, one chunk ahead
// of its consumer on a helper thread of its own, so that what the consumer
// does with one chunk (write it into a BLOB) overlaps the read of the next.
// Each chunk is what one pread of up to chunkSize bytes returned.
//
// Memory: two buffers of chunkSize bytes (aligned for fast reads).
//
// Thread-safety: construct, call Next and destroy on one thread; the helper
// thread is internal and is joined by the destructor.
#ifndef BLOBLOADER_ENGINE_CHUNK_READER_H_
#define BLOBLOADER_ENGINE_CHUNK_READER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/base/posix_io.h"

namespace blobloader {

class ChunkReader {
 public:
  // One piece of the file, in file order.
  struct Chunk {
    const char* data = nullptr;  // valid until the next call of Next
    std::size_t size = 0;        // 0: no more bytes (see Next)
    int error = 0;               // the errno of a failed read, with size 0
  };

  // Starts reading the first `size` bytes of fd (not owned: it must stay open
  // until the reader is destroyed) in chunks of up to chunkSize bytes.
  // Throws std::bad_alloc, or std::system_error when no thread can start.
  // REQUIRES: chunkSize > 0.
  ChunkReader(int fd, std::uint64_t size, std::size_t chunkSize);
  // Stops reading (after the read under way) and joins. Never throws.
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Waits for the next chunk and returns it; the previous chunk's buffer is
  // read into again. A chunk of size 0 ends the file: `size` bytes were
  // returned, or the file ended before them (error 0), or a read failed
  // (error set); every later call returns the same.
  Chunk Next();

 private:
  void ReaderMain();

  const int m_fd;
  const std::uint64_t m_size;
  const std::size_t m_chunkSize;
  ContentBuffer m_buffers[2];

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex: chunks read and chunks given back by the consumer
  // (chunk k lies in buffer k % 2), the last chunk read, and the stop flag.
  std::uint64_t m_read = 0;
  std::uint64_t m_released = 0;
  Chunk m_chunks[2];
  bool m_stop = false;
  // The consumer's own: chunks returned by Next, and the chunk that ended
  // the file once Next has returned it.
  std::uint64_t m_taken = 0;
  bool m_ended = false;
  Chunk m_end;

  std::thread m_thread;  // last: started once everything above is set
};

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_CHUNK_READER_H_
