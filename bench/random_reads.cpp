// random_reads: reads COUNT pieces of 4 KiB at offsets spread over FILE
// (a fixed pseudo-random sequence from SEED, each piece aligned to 4 KiB)
// and prints "READS reads in SECONDS s: RATE reads/s". The mount benchmark
// runs it on a file through the mount and on the same file on disk, with
// the same sequence.
//
//   random_reads FILE COUNT [SEED]
//
// Exit status: 0 done, 1 the file could not be read, 2 bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: random_reads FILE COUNT [SEED]\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  std::uint64_t state = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (count <= 0) {
    std::fprintf(stderr, "random_reads: COUNT must be positive\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 4096) {
    std::fprintf(stderr, "random_reads: %s: %s\n", argv[1],
                 fd < 0 ? std::strerror(errno) : "shorter than 4096 bytes");
    return 1;
  }
  const std::uint64_t pieces = static_cast<std::uint64_t>(st.st_size) / 4096;
  char buffer[4096];
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    // splitmix64
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    const off_t offset = static_cast<off_t>((z % pieces) * 4096);
    if (::pread(fd, buffer, sizeof buffer, offset) != static_cast<ssize_t>(sizeof buffer)) {
      std::fprintf(stderr, "random_reads: %s: a read at %lld failed\n", argv[1],
                   static_cast<long long>(offset));
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld reads in %.3f s: %.0f reads/s\n", count, seconds,
              static_cast<double>(count) / seconds);
  ::close(fd);
  return 0;
}
