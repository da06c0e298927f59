#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "bufferedstream.h"
#include "platform.h"

// The POSIX implementation of the platform layer: a file held with an
// exclusive flock, and a rename that never replaces (renameat2 with
// RENAME_NOREPLACE).

namespace vorbel {

namespace {

// A file held with an exclusive flock. Since no other opener holds it, its
// size is tracked by the buffering instead of asked of the system; large
// reads and writes go straight to pread/pwrite.
class PosixFileStream final : public BufferedFileStream {
 public:
  PosixFileStream(int fd, std::string name, int64_t size, uint32_t mode)
      : BufferedFileStream(std::move(name), size), fd_(fd), mode_(mode) {}

  ~PosixFileStream() override {
    if (fd_ >= 0) {
      FlushQuietly();
      ::close(fd_);
    }
  }

  void Close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    try {
      Flush();
    } catch (...) {
      fd_ = -1;
      ::close(fd);
      throw;
    }
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw SystemFileError("close", name(), errno);
  }

  // The bits come from the fstat of the open; nobody else holds the file.
  std::optional<uint32_t> Permissions() const override { return mode_; }

  void SetPermissions(uint32_t bits) override {
    bits &= 0777;
    if (bits == mode_) return;
    if (::fchmod(fd_, static_cast<mode_t>(bits)) != 0) {
      throw SystemFileError("change the permissions of", name(), errno);
    }
    mode_ = bits;
  }

 protected:
  int64_t ReadAt(uint8_t* dst, int64_t n, int64_t at) override {
    if (at < 0) return 0;
    int64_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, dst + done, static_cast<size_t>(n - done), at + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SystemFileError("read", name(), errno);
      }
      if (r == 0) break;
      done += r;
    }
    return done;
  }

  void WriteAt(const uint8_t* src, int64_t n, int64_t at) override {
    int64_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd_, src + done, static_cast<size_t>(n - done), at + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SystemFileError("write", name(), errno);
      }
      if (r == 0) throw SystemFileError("write", name(), ENOSPC);
      done += r;
    }
  }

  void Resize(int64_t size) override {
    if (::ftruncate(fd_, size) != 0) throw SystemFileError("write", name(), errno);
  }

 private:
  int fd_;
  uint32_t mode_;  // permission bits
};

// Opens with O_NONBLOCK so that a FIFO or device under a map's name cannot
// hang the open; the flag is cleared again for the regular file (with one
// call: of the flags given here only O_NONBLOCK is a status flag).
int OpenRegular(const std::string& name, int flags, int64_t* size, uint32_t* mode) {
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *size = st.st_size;
  *mode = static_cast<uint32_t>(st.st_mode & 0777);
  return fd;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    int64_t size = 0;
    uint32_t bits = 0;
    const int fd = OpenRegular(name, mode == OpenMode::kRead ? O_RDONLY : O_RDWR, &size, &bits);
    if (fd < 0) throw EFileError("Cannot open file " + name);
    return std::make_unique<PosixFileStream>(fd, name, size, bits);
  }

  std::unique_ptr<FileStream> Create(const std::string& name) override {
    // The lock comes before the emptying, so a file that another opener
    // holds is never emptied.
    int64_t size = 0;
    uint32_t bits = 0;
    const int fd = OpenRegular(name, O_RDWR | O_CREAT | O_NOFOLLOW, &size, &bits);
    if (fd < 0) throw EFileError("Cannot create file " + name);
    if (size != 0 && ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      throw EFileError("Cannot create file " + name);
    }
    return std::make_unique<PosixFileStream>(fd, name, 0, bits);
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces either,
    // and the old name goes only once the new one exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
      ::unlink(to.c_str());
      return false;
    }
    return true;
  }

  bool Remove(const std::string& name) override { return ::unlink(name.c_str()) == 0; }

  bool Exists(const std::string& name) override {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace vorbel
