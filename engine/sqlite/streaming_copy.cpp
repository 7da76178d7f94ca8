#include "engine/sqlite/streaming_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace blobloader {

#if defined(__SSE2__)

void StreamingCopy(void* dst, const void* src, std::size_t size) {
  if (size < kMinStreamingCopy) {
    std::memcpy(dst, src, size);
    return;
  }
  constexpr std::size_t kLine = 64;
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  // Up to the first line boundary of the destination by memcpy: streaming a
  // part of a line costs more than the line's read it would save.
  const std::size_t head =
      (kLine - (reinterpret_cast<std::uintptr_t>(out) & (kLine - 1))) & (kLine - 1);
  std::memcpy(out, in, head);
  out += head;
  in += head;
  size -= head;
  for (std::size_t lines = size / kLine; lines > 0; --lines) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
    out += kLine;
    in += kLine;
  }
  std::memcpy(out, in, size % kLine);
  // Streaming stores are weakly ordered: without the fence another thread
  // could see the publishing store before the copied bytes.
  _mm_sfence();
}

#else

void StreamingCopy(void* dst, const void* src, std::size_t size) { std::memcpy(dst, src, size); }

#endif

}  // namespace blobloader
