// The file-system calls of converting a batch of maps, with none of the
// conversion: for each named file, the same calls in the same order as
// vorbelconv-cli makes them for a small map in the current folder (the
// look at the first four bytes, which follows no link, the rename to the
// backup, the open of the backup with its identity and access, the new
// file made without a name and with the original's bits, the check of the
// backup, the access given to the new file, its name given once it is
// written, the log lines), and the bytes it read written back as the new
// file. What a batch costs beyond this is the conversion's own work.
//
//   batch_floor FILE...      (in the folder of the files; log lines on stdout)

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"

namespace {

constexpr size_t kBufferSize = 256 * 1024;  // the size of the converter's stream buffer

[[noreturn]] void Fail(const char* what, const std::string& name) {
  fprintf(stderr, "batch_floor: %s %s: %s\n", what, name.c_str(), strerror(errno));
  exit(1);
}

// Opens as the converter's streams do: no link followed, non-blocking for
// the open, locked, then blocking again.
int OpenLocked(const std::string& name, int flags) {
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) Fail("open", name);
  struct stat st;
  if (::fstat(fd, &st) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) Fail("lock", name);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void LogLine(const std::string& line) {
  fputs(line.c_str(), stdout);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> buffer(kBufferSize);
  // Once for the process: can a file without a name be given one?
  if (::access("/proc/self/fd", X_OK) != 0) Fail("look at", "/proc/self/fd");
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const std::string backup = vorbel::BackupPath(name);
    LogLine(" Opening " + name + "\n");

    struct stat st;
    int fd = OpenLocked(name, O_RDONLY);
    if (::pread(fd, buffer.data(), 4, 0) < 0) Fail("read", name);  // its first four bytes
    ::close(fd);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
      Fail("rename", name);
    }
    fd = OpenLocked(backup, O_RDONLY);
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) Fail("read", backup);
    // The backup's extended attributes, for the new file.
    if (::flistxattr(fd, nullptr, 0) < 0 && errno != ENOTSUP) Fail("list", backup);
    // The new file, without a name and so reached by no one else while
    // written: it has the original's bits at once, and needs no lock.
    const int out = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (out < 0 || ::fstat(out, &st) != 0) Fail("create", name);
    // Has the backup changed? Then the original's attributes for the new
    // file, and its bytes, which the stream's buffer held so far; then its
    // name, only where the name is free.
    if (::fstat(fd, &st) != 0) Fail("look at", backup);
    if (::flistxattr(out, nullptr, 0) < 0 && errno != ENOTSUP) Fail("list", name);
    if (::pwrite(out, buffer.data(), static_cast<size_t>(n), 0) != n) Fail("write", name);
    const std::string self = "/proc/self/fd/" + std::to_string(out);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      Fail("name", name);
    }
    ::close(out);
    ::close(fd);
    LogLine(" " + name + " converted.\n");
  }
  return 0;
}
