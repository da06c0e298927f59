#include "platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

// The POSIX implementation of the platform layer. A Windows port adds its
// own FileStream and FileSystem here (CreateFile with no sharing for the
// lock, MoveFileEx without MOVEFILE_REPLACE_EXISTING for the rename) and
// nothing above this file changes.

namespace vorbel {

EFileError SystemFileError(const char* verb, const std::string& name, int err) {
  std::string message = "Cannot ";
  message += verb;
  message += " file ";
  message += name;
  message += ": ";
  message += std::strerror(err);
  return EFileError(message);
}

void FileStream::WriteZeros(int64_t n) {
  static const uint8_t kZeros[64 * 1024] = {};
  while (n > 0) {
    const int64_t k = std::min<int64_t>(n, sizeof kZeros);
    Write(kZeros, k);
    n -= k;
  }
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  id.changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

bool FileSystem::Remove(const std::string& name, const FileIdentity& file) {
  return SystemFileSystem().Remove(name, file);
}

NameKind FileSystem::KindOf(const std::string& name) { return SystemFileSystem().KindOf(name); }

bool FileSystem::Exchange(const std::string& a, const std::string& b) {
  return SystemFileSystem().Exchange(a, b);
}

namespace {

// The buffers of the streams. A batch opens three streams per map; the two
// that are open at once during a conversion take the pool's own buffers,
// which live as long as the program, so no stream costs an allocation (with
// its system calls and page faults) of its own. Further streams get one
// from the heap. The bytes of a buffer are never read before they are
// written, so they are not zeroed.
class BufferPool {
 public:
  static constexpr int64_t kSize = 256 * 1024;

  uint8_t* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < kCount; ++i) {
        if (!used_[i]) {
          used_[i] = true;
          return storage_[i];
        }
      }
    }
    return new uint8_t[kSize];
  }

  void Give(uint8_t* buffer) {
    if (buffer == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kCount; ++i) {
      if (buffer == storage_[i]) {
        used_[i] = false;
        return;
      }
    }
    delete[] buffer;
  }

 private:
  static constexpr int kCount = 2;
  std::mutex mutex_;
  bool used_[kCount] = {};
  alignas(64) uint8_t storage_[kCount][kSize] = {};
};

constinit BufferPool g_buffers;

// A file held with an exclusive flock. Since no other opener holds it, its
// size is tracked here instead of asked of the system. Small reads and
// writes go through one buffer of kBufferSize bytes, so walking the headers
// of a file costs one system call per buffer, not one per header; large
// ones go straight to pread/pwrite.
class PosixFileStream final : public FileStream {
 public:
  static constexpr int64_t kBufferSize = BufferPool::kSize;
  // A write of this size or more that does not continue the buffer goes
  // straight to the file: a copy into the buffer would gain nothing.
  static constexpr int64_t kDirectWrite = 64 * 1024;

  PosixFileStream(int fd, std::string name, int64_t size, uint32_t mode)
      : fd_(fd), name_(std::move(name)), size_(size), mode_(mode) {}

  ~PosixFileStream() override {
    // The destructor runs on paths where an error is already on its way,
    // or after Close; a write error here has nobody left to tell.
    if (fd_ >= 0) {
      try {
        Flush();
      } catch (const EFileError&) {
      }
      ::close(fd_);
    }
    g_buffers.Give(buf_);
  }

  int64_t Read(void* buf, int64_t n) override {
    auto* dst = static_cast<uint8_t*>(buf);
    int64_t done = 0;
    // Nothing else changes the file, so nothing past its end is asked for:
    // a short read needs no second call to confirm the end of the file.
    n = std::min(n, size_ - pos_);
    while (n > 0) {
      if (InBuffer(pos_)) {
        const int64_t k = std::min(n, buf_start_ + buf_len_ - pos_);
        std::memcpy(dst, buf_ + (pos_ - buf_start_), k);
        dst += k, pos_ += k, n -= k, done += k;
        continue;
      }
      Flush();
      if (n >= kBufferSize) {
        const int64_t k = PreadFull(dst, n, pos_);
        pos_ += k, done += k;
        break;
      }
      EnsureBuffer();
      buf_start_ = pos_;
      buf_len_ = PreadFull(buf_, std::min(kBufferSize, size_ - pos_), pos_);
      if (buf_len_ == 0) break;  // the end of the file
    }
    return done;
  }

  void Write(const void* buf, int64_t n) override {
    const auto* src = static_cast<const uint8_t*>(buf);
    while (n > 0) {
      if (buf_ && pos_ >= buf_start_ && pos_ <= buf_start_ + buf_len_ &&
          pos_ - buf_start_ < kBufferSize) {
        const int64_t at = pos_ - buf_start_;
        const int64_t k = std::min(n, kBufferSize - at);
        std::memcpy(buf_ + at, src, k);
        dirty_lo_ = std::min(dirty_lo_, at);
        dirty_hi_ = std::max(dirty_hi_, at + k);
        buf_len_ = std::max(buf_len_, at + k);
        src += k, pos_ += k, n -= k;
        size_ = std::max(size_, pos_);
        continue;
      }
      Flush();
      if (n >= kDirectWrite) {
        PwriteFull(src, n, pos_);
        pos_ += n;
        size_ = std::max(size_, pos_);
        return;
      }
      EnsureBuffer();
      buf_start_ = pos_;
      buf_len_ = 0;
    }
  }

  void WriteZeros(int64_t n) override {
    if (n < kBufferSize || pos_ != size_) {
      FileStream::WriteZeros(n);
      return;
    }
    // At the end of the file, growing it gives the zeros without writing
    // them; the blocks are allocated (and a full disk reported) when the
    // real data is written over them.
    Flush();
    if (::ftruncate(fd_, size_ + n) != 0) throw SystemFileError("write", name_, errno);
    pos_ += n;
    size_ += n;
  }

  void Seek(int64_t pos) override { pos_ = pos; }
  void SeekEnd() override { pos_ = size_; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return size_; }

  void Flush() override {
    if (dirty_lo_ >= dirty_hi_) return;
    const int64_t lo = dirty_lo_, hi = dirty_hi_;
    // Whatever happens, these bytes are not tried a second time: a failed
    // write is reported once and the file is then abandoned.
    dirty_lo_ = kBufferSize, dirty_hi_ = 0;
    PwriteFull(buf_ + lo, hi - lo, buf_start_ + lo);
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
    if (::close(fd) != 0 && errno != EINTR) throw SystemFileError("close", name_, errno);
  }

  // The bits come from the fstat of the open; nobody else holds the file.
  std::optional<uint32_t> Permissions() const override { return mode_; }

  void SetPermissions(uint32_t bits) override {
    bits &= 0777;
    if (bits == mode_) return;
    if (::fchmod(fd_, static_cast<mode_t>(bits)) != 0) {
      throw SystemFileError("change the permissions of", name_, errno);
    }
    mode_ = bits;
  }

  FileIdentity Identity() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SystemFileError("read", name_, errno);
    return IdentityOf(st);
  }

  void SetModified(int64_t modified_ns) override {
    Flush();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(modified_ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(modified_ns % 1000000000);
    if (times[1].tv_nsec < 0) times[1].tv_sec -= 1, times[1].tv_nsec += 1000000000;
    if (::futimens(fd_, times) != 0) {
      throw SystemFileError("set the modification time of", name_, errno);
    }
  }

 private:
  bool InBuffer(int64_t pos) const { return pos >= buf_start_ && pos < buf_start_ + buf_len_; }

  void EnsureBuffer() {
    if (!buf_) buf_ = g_buffers.Take();
  }

  // Reads until n bytes or the end of the file; returns the count.
  int64_t PreadFull(uint8_t* dst, int64_t n, int64_t at) {
    if (at < 0) return 0;
    int64_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, dst + done, static_cast<size_t>(n - done), at + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SystemFileError("read", name_, errno);
      }
      if (r == 0) break;
      done += r;
    }
    return done;
  }

  // Writes all n bytes or throws; a write the disk takes only in part is an
  // error, since a full disk must never pass as a finished file.
  void PwriteFull(const uint8_t* src, int64_t n, int64_t at) {
    int64_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd_, src + done, static_cast<size_t>(n - done), at + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SystemFileError("write", name_, errno);
      }
      if (r == 0) throw SystemFileError("write", name_, ENOSPC);
      done += r;
    }
  }

  int fd_;
  std::string name_;
  int64_t pos_ = 0;
  int64_t size_;
  uint32_t mode_;           // permission bits
  uint8_t* buf_ = nullptr;  // from g_buffers, given back when the file closes
  int64_t buf_start_ = 0;
  int64_t buf_len_ = 0;
  int64_t dirty_lo_ = kBufferSize, dirty_hi_ = 0;  // dirty bytes of buf_, empty when lo >= hi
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

  bool Remove(const std::string& name, const FileIdentity& file) override {
    // The look and the removal are two calls; what another program does
    // between them cannot be told apart from what it does just after.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !IdentityOf(st).SameFile(file)) return false;
    return ::unlink(name.c_str()) == 0;
  }

  NameKind KindOf(const std::string& name) override {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return NameKind::kNone;
    if (S_ISREG(st.st_mode)) return NameKind::kFile;
    if (S_ISDIR(st.st_mode)) return NameKind::kDirectory;
    if (S_ISLNK(st.st_mode)) return NameKind::kLink;
    return NameKind::kOther;
  }

  bool Exchange(const std::string& a, const std::string& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) return false;
    throw SystemFileError("rename", a, errno);
  }

  bool Exists(const std::string& name) override {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
  }
};

FileSystem* g_current = nullptr;

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

FileSystem& CurrentFileSystem() { return g_current ? *g_current : SystemFileSystem(); }

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* previous = g_current;
  g_current = fs;
  return previous;
}

}  // namespace vorbel
