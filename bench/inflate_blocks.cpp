// The reference for the log decoding benchmark: raw zlib inflate of the data blocks of an
// aggregated log file, with nothing else done to the bytes (they are counted and dropped).
// The blocks lie back to back from offset 16 (a TFile's) or START (33 for an IFile of one
// upload), each one zlib stream; the first bytes that do not start a zlib stream end the data
// (the uncompressed TFile meta block, or the IFile's index, lies there).
//
//   bench_inflate FILE [START]    prints the compressed and inflated byte counts

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zlib.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: bench_inflate FILE [START]\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  auto size = static_cast<size_t>(info.st_size);
  auto* data = static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (data == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  madvise(data, size, MADV_SEQUENTIAL);
  std::vector<unsigned char> out(64 * 1024);
  const size_t start = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 16;
  size_t at = start;
  unsigned long long inflated = 0;
  while (at + 2 <= size && (data[at] & 0x0f) == Z_DEFLATED && (data[at] * 256 + data[at + 1]) % 31 == 0) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 1;
    stream.next_in = data + at;
    stream.avail_in = static_cast<uInt>(size - at > (1u << 30) ? (1u << 30) : size - at);
    int code = Z_OK;
    while (code == Z_OK) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      code = inflate(&stream, Z_NO_FLUSH);
      inflated += out.size() - stream.avail_out;
    }
    if (code != Z_STREAM_END) {
      std::fprintf(stderr, "corrupt stream at %zu: %d\n", at, code);
      return 1;
    }
    at += stream.total_in;
    inflateEnd(&stream);
  }
  std::printf("%zu %llu\n", at - start, inflated);
  return 0;
}
