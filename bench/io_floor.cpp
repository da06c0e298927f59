// The floors of converting one big map: what the disk's work alone costs,
// with nothing converted, for bench/run.sh to set beside the conversion.
//
//   io_floor write FILE BYTES [SIZE]
//       creates FILE and writes BYTES bytes into it, 128 KiB at a time, then
//       extends it to SIZE bytes when SIZE is given (the write floor);
//   io_floor copy FILE BYTES [SIZE]
//       renames FILE to FILE.bak, reads that in 256 KiB pieces and writes
//       the bytes read into a new FILE, then more until BYTES are written,
//       and extends it to SIZE bytes when given (the read/write floor).
//
// The bytes written are not zero, so no file system can skip them; the
// buffers agree with the file offsets modulo the page.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kWriteSize = 128 * 1024;
constexpr int64_t kReadSize = 256 * 1024;

[[noreturn]] void Fail(const char* what, const std::string& name) {
  fprintf(stderr, "io_floor: cannot %s %s: %s\n", what, name.c_str(), strerror(errno));
  exit(1);
}

void WriteAll(int fd, const uint8_t* data, int64_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t r = ::write(fd, data, static_cast<size_t>(n));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) Fail("write", name);
    data += r;
    n -= r;
  }
}

int64_t ParseSize(const char* text) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < 0) {
    fprintf(stderr, "io_floor: not a size: %s\n", text);
    exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 ||
      (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "copy") != 0)) {
    fprintf(stderr, "usage: io_floor write|copy FILE BYTES [SIZE]\n");
    return 2;
  }
  const bool copy = std::strcmp(argv[1], "copy") == 0;
  const std::string name = argv[2];
  const int64_t bytes = ParseSize(argv[3]);
  const int64_t size = argc == 5 ? ParseSize(argv[4]) : -1;

  // One page-aligned buffer, filled with bytes that are not zero.
  const int64_t buffer_size = std::max(kWriteSize, kReadSize);
  void* raw = nullptr;
  if (::posix_memalign(&raw, 4096, static_cast<size_t>(buffer_size)) != 0) return 1;
  auto* buffer = static_cast<uint8_t*>(raw);
  for (int64_t i = 0; i < buffer_size; ++i) buffer[i] = static_cast<uint8_t>(i * 131 + 7) | 1;

  int in = -1;
  if (copy) {
    const std::string backup = name + ".bak";
    if (::rename(name.c_str(), backup.c_str()) != 0) Fail("rename", name);
    in = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("open", backup);
  }
  const int out = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) Fail("create", name);

  int64_t written = 0;
  if (copy) {
    for (;;) {
      const ssize_t r = ::read(in, buffer, kReadSize);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) Fail("read", name + ".bak");
      if (r == 0) break;
      const int64_t n = std::min<int64_t>(r, bytes - written);
      WriteAll(out, buffer, n, name);
      written += n;
    }
    ::close(in);
  }
  while (written < bytes) {
    const int64_t n = std::min(kWriteSize, bytes - written);
    WriteAll(out, buffer, n, name);
    written += n;
  }
  if (size > written && ::ftruncate(out, size) != 0) Fail("extend", name);
  if (::close(out) != 0) Fail("close", name);
  free(raw);
  return 0;
}
