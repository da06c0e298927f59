// The file-system calls of converting a batch of maps, with none of the
// conversion: for each named file, the same calls in the same order as
// vorbelconv-cli makes them for a small map (the look at the name, the look
// at the first bytes, the rename to the backup, the open of the backup with
// its identity and access, the new file made private, the check of the
// backup, the access given to the new file, the log lines), and the bytes
// it read written back as the new file. What a batch
// costs beyond this is the conversion's own work.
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

// Opens as the converter's streams do: non-blocking for the open, locked,
// then blocking again.
int OpenLocked(const std::string& name, int flags) {
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const std::string backup = vorbel::BackupPath(name);
    LogLine(" Opening " + name + "\n");

    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) Fail("look at", name);  // is it a link?
    int fd = OpenLocked(name, O_RDONLY);
    if (::pread(fd, buffer.data(), buffer.size(), 0) < 0) Fail("read", name);
    ::close(fd);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
      Fail("rename", name);
    }
    fd = OpenLocked(backup, O_RDONLY);
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) Fail("read", backup);
    // The backup's extended attributes, for the new file.
    if (::flistxattr(fd, nullptr, 0) < 0 && errno != ENOTSUP) Fail("list", backup);
    // The new file, made where the name is free, private while written: a
    // new file is regular, so it needs no O_NONBLOCK.
    const int out =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (out < 0 || ::fstat(out, &st) != 0 || ::flock(out, LOCK_EX | LOCK_NB) != 0) {
      Fail("create", name);
    }
    // Has the backup changed? Then the original's bits and attributes for
    // the new file, and its bytes, which the stream's buffer held so far.
    if (::fstat(fd, &st) != 0) Fail("look at", backup);
    if (::fchmod(out, 0644) != 0) Fail("change", name);
    if (::flistxattr(out, nullptr, 0) < 0 && errno != ENOTSUP) Fail("list", name);
    if (::pwrite(out, buffer.data(), static_cast<size_t>(n), 0) != n) Fail("write", name);
    ::close(out);
    ::close(fd);
    LogLine(" " + name + " converted.\n");
  }
  return 0;
}
