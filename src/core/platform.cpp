#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "stop.h"

// The POSIX implementation of the platform layer. A Windows port adds its
// own FileStream and FileSystem here (CreateFile with no sharing for the
// lock, MoveFileEx without MOVEFILE_REPLACE_EXISTING for the rename, a
// console control handler for the stop signals) and nothing above this
// file changes.

namespace vorbel {

namespace {

// The reasons that the system has no words for.
constexpr const char* kHeld = "Held by another program";
constexpr const char* kNotRegular = "Is not a regular file";

EFileError FileError(const char* verb, const std::string& name, const std::string& reason) {
  std::string message = "Cannot ";
  message += verb;
  message += " file ";
  message += name;
  message += ": ";
  message += reason;
  return EFileError(message);
}

}  // namespace

EFileError SystemFileError(const char* verb, const std::string& name, int err) {
  return FileError(verb, name, std::strerror(err));
}

void FileStream::WriteZeros(int64_t n) {
  static const uint8_t kZeros[64 * 1024] = {};
  while (n > 0) {
    const int64_t k = std::min<int64_t>(n, sizeof kZeros);
    Write(kZeros, k);
    n -= k;
  }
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

  // opened: the fstat of the open.
  PosixFileStream(int fd, std::string name, const struct stat& opened)
      : fd_(fd), name_(std::move(name)), size_(opened.st_size), opened_(opened) {}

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

  void Sync() override {
    Flush();
    if (::fsync(fd_) != 0) throw SystemFileError("write", name_, errno);
  }

  FileIdentity Identity() const override { return IdentityOf(opened_); }

  bool ChangedSinceOpen() const override {
    struct stat now;
    if (::fstat(fd_, &now) != 0) throw SystemFileError("read", name_, errno);
    return !(IdentityOf(now) == IdentityOf(opened_));
  }

  FileAccess Access() const override {
    // The owner, group and bits of the open: a change of them since shows
    // in the change time that ChangedSinceOpen compares.
    FileAccess access;
    access.owner = static_cast<uint32_t>(opened_.st_uid);
    access.group = static_cast<uint32_t>(opened_.st_gid);
    access.permissions = static_cast<uint32_t>(opened_.st_mode & 0777);
    for (const std::string& attr : AttributeNames("read")) {
      std::string value;
      if (ReadAttribute(attr, &value)) access.attributes.emplace_back(attr, std::move(value));
    }
    return access;
  }

  void SetAccess(const FileAccess& access) override {
    constexpr const char* kVerb = "set the access of";
    // The owner, group and bits the file has are those of its open, and of
    // the changes made here since: nobody else holds the file.
    // The owner first: a change of owner may clear bits that the
    // permissions then set again.
    const uid_t uid = access.owner ? static_cast<uid_t>(*access.owner) : opened_.st_uid;
    const gid_t gid = access.group ? static_cast<gid_t>(*access.group) : opened_.st_gid;
    bool chowned = false;
    if (uid != opened_.st_uid || gid != opened_.st_gid) {
      chowned = true;
      if (::fchown(fd_, uid, gid) == 0) {
        opened_.st_uid = uid, opened_.st_gid = gid;
      } else {
        // The superuser may set any owner, so for it every failure counts.
        // A user may give its file no other owner, only a group it belongs
        // to; where it may not, the file keeps the user's own.
        if (errno != EPERM || ::geteuid() == 0) throw SystemFileError(kVerb, name_, errno);
        if (gid != opened_.st_gid) {
          if (::fchown(fd_, static_cast<uid_t>(-1), gid) == 0) {
            opened_.st_gid = gid;
          } else if (errno != EPERM) {
            throw SystemFileError(kVerb, name_, errno);
          }
        }
      }
    }
    if (access.permissions) {
      const mode_t bits = static_cast<mode_t>(*access.permissions & 0777);
      if (bits != (opened_.st_mode & 0777) || chowned) {
        if (::fchmod(fd_, bits) != 0) throw SystemFileError(kVerb, name_, errno);
        opened_.st_mode = (opened_.st_mode & ~mode_t{0777}) | bits;
      }
    }
    // The attributes last: an access control list set after the bits keeps
    // its own mask, where the bits would have rewritten it.
    for (const std::string& attr : AttributeNames(kVerb)) {
      // A security label is the system's to give, not the original's.
      if (attr.starts_with("security.")) continue;
      const bool kept = std::any_of(access.attributes.begin(), access.attributes.end(),
                                    [&](const auto& a) { return a.first == attr; });
      if (!kept && ::fremovexattr(fd_, attr.c_str()) != 0 && !AttributeOutOfReach(errno) &&
          errno != ENODATA) {
        throw SystemFileError(kVerb, name_, errno);
      }
    }
    for (const auto& [attr, value] : access.attributes) {
      if (::fsetxattr(fd_, attr.c_str(), value.data(), value.size(), 0) != 0 &&
          !AttributeOutOfReach(errno)) {
        throw SystemFileError(kVerb, name_, errno);
      }
    }
  }

  FileIdentity IdentityNow() const override {
    struct stat now;
    if (::fstat(fd_, &now) != 0) throw SystemFileError("read", name_, errno);
    return IdentityOf(now);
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
  static FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = st.st_size;
    id.modified_ns = Nanoseconds(st.st_mtim);
    id.changed_ns = Nanoseconds(st.st_ctim);
    return id;
  }

  static int64_t Nanoseconds(const timespec& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
  }

  // True for the errors of an extended attribute that the file system does
  // not have or that only a privileged process may touch.
  static bool AttributeOutOfReach(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
  }

  // Returns the names of the file's extended attributes (none where the
  // file system has none); throws EFileError "Cannot VERB file NAME".
  std::vector<std::string> AttributeNames(const char* verb) const {
    std::vector<char> list;
    for (;;) {
      const ssize_t want = ::flistxattr(fd_, nullptr, 0);
      if (want < 0) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return {};
        throw SystemFileError(verb, name_, errno);
      }
      list.resize(static_cast<size_t>(want));
      const ssize_t got = want == 0 ? 0 : ::flistxattr(fd_, list.data(), list.size());
      if (got >= 0) {
        list.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE) throw SystemFileError(verb, name_, errno);
      // The list grew between the two calls: ask again.
    }
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
      const size_t end = std::find(list.begin() + at, list.end(), '\0') - list.begin();
      if (end > at) names.emplace_back(list.data() + at, end - at);
      at = end + 1;
    }
    return names;
  }

  // Reads one extended attribute into value; false when it went meanwhile.
  bool ReadAttribute(const std::string& attr, std::string* value) const {
    for (;;) {
      const ssize_t want = ::fgetxattr(fd_, attr.c_str(), nullptr, 0);
      if (want < 0) {
        if (errno == ENODATA) return false;
        throw SystemFileError("read", name_, errno);
      }
      value->resize(static_cast<size_t>(want));
      const ssize_t got =
          want == 0 ? 0 : ::fgetxattr(fd_, attr.c_str(), value->data(), value->size());
      if (got >= 0) {
        value->resize(static_cast<size_t>(got));
        return true;
      }
      if (errno == ENODATA) return false;
      if (errno != ERANGE) throw SystemFileError("read", name_, errno);
    }
  }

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
  struct stat opened_;      // as at the open; owner, group and bits as since set here
  uint8_t* buf_ = nullptr;  // from g_buffers, given back when the file closes
  int64_t buf_start_ = 0;
  int64_t buf_len_ = 0;
  int64_t dirty_lo_ = kBufferSize, dirty_hi_ = 0;  // dirty bytes of buf_, empty when lo >= hi
};

// Opens name with flags (O_CREAT: with the permission bits create_mode),
// takes the exclusive lock and stores the fstat of the open in st. Opens
// an existing file with O_NONBLOCK so that a FIFO or device under a map's
// name cannot hang the open; the flag is cleared again for the regular
// file (with one call: of the flags given here only O_NONBLOCK is a status
// flag). A file that O_EXCL has just made is regular and needs neither.
// Throws "Cannot VERB file NAME: REASON".
int OpenRegular(const char* verb, const std::string& name, int flags, mode_t create_mode,
                struct stat* st) {
  const bool made = (flags & O_EXCL) != 0;
  const int fd =
      ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | (made ? 0 : O_NONBLOCK), create_mode);
  if (fd < 0) throw SystemFileError(verb, name, errno);
  if (::fstat(fd, st) != 0) {
    const int err = errno;
    ::close(fd);
    throw SystemFileError(verb, name, err);
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    if (S_ISDIR(st->st_mode)) throw SystemFileError(verb, name, EISDIR);
    throw FileError(verb, name, kNotRegular);
  }
  int locked = ::flock(fd, LOCK_EX | LOCK_NB);
  // A file system that locks by byte ranges (NFS) has no exclusive lock for
  // a file open for reading only; a shared one still keeps out every
  // writer that locks.
  if (locked != 0 && errno == EBADF && (flags & O_ACCMODE) == O_RDONLY) {
    locked = ::flock(fd, LOCK_SH | LOCK_NB);
  }
  if (locked != 0) {
    const int err = errno;
    if (made) {
      // The file is new and ours, taken by an opener in the moment between
      // its creation and the lock: it goes again, unless the name has
      // meanwhile come to hold another file.
      struct stat now;
      if (::lstat(name.c_str(), &now) == 0 && now.st_dev == st->st_dev &&
          now.st_ino == st->st_ino) {
        ::unlink(name.c_str());
      }
    }
    ::close(fd);
    if (err == EWOULDBLOCK) throw FileError(verb, name, kHeld);
    throw SystemFileError(verb, name, err);
  }
  if (!made) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Returns the folder part of name, with its last '/', or "" for a bare name.
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    struct stat st;
    const int fd = OpenRegular("open", name, mode == OpenMode::kRead ? O_RDONLY : O_RDWR, 0, &st);
    return std::make_unique<PosixFileStream>(fd, name, st);
  }

  std::unique_ptr<FileStream> Create(const std::string& name) override {
    // The lock comes before the emptying, so a file that another opener
    // holds is never emptied.
    struct stat st;
    const int fd = OpenRegular("create", name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666, &st);
    if (st.st_size != 0) {
      if (::ftruncate(fd, 0) != 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw SystemFileError("create", name, err);
      }
    }
    return std::make_unique<PosixFileStream>(fd, name, st);
  }

  std::unique_ptr<FileStream> CreateNew(const std::string& name) override {
    // O_EXCL fails for anything under the name, a dangling link included.
    struct stat st;
    const int fd = OpenRegular("create", name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &st);
    return std::make_unique<PosixFileStream>(fd, name, st);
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

  bool Remove(const std::string& name, const FileIdentity& file) override {
    // The system has no removal by identity: the look and the removal are
    // as close together as two calls can be.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != file.device ||
        static_cast<uint64_t>(st.st_ino) != file.inode) {
      return false;
    }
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

  std::string ResolveLinks(const std::string& name) override {
    // As many links as the system itself follows in one name.
    constexpr int kMaxLinks = 40;
    std::string path = name;
    for (int links = 0;; ++links) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) {
        if (links == 0) return path;  // the open that follows says why
        const std::string why = errno == ENOENT
                                    ? std::string("does not exist")
                                    : std::string("cannot be reached: ") + std::strerror(errno);
        throw FileError("open", name, "It links to " + path + ", which " + why);
      }
      if (!S_ISLNK(st.st_mode)) {
        if (links > 0 && !S_ISREG(st.st_mode)) {
          throw FileError("open", name, "It links to " + path + ", which is not a regular file");
        }
        return path;
      }
      if (links == kMaxLinks) throw SystemFileError("open", name, ELOOP);
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n;
      while ((n = ::readlink(path.c_str(), target.data(), target.size())) ==
             static_cast<ssize_t>(target.size())) {
        target.resize(2 * target.size());  // the link grew meanwhile
      }
      if (n < 0) throw SystemFileError("open", name, errno);
      target.resize(static_cast<size_t>(n));
      path = !target.empty() && target[0] == '/' ? target : FolderOf(path) + target;
    }
  }

  void SyncFolder(const std::string& name) override {
    const std::string folder = FolderOf(name).empty() ? "." : FolderOf(name);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FolderError(folder, errno);
    // Some file systems cannot flush a folder, and have nothing to flush.
    if (::fsync(fd) != 0 && errno != EINVAL) {
      const int err = errno;
      ::close(fd);
      throw FolderError(folder, err);
    }
    ::close(fd);
  }

 private:
  static EFileError FolderError(const std::string& folder, int err) {
    return EFileError("Cannot write folder " + folder + ": " + std::strerror(err));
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

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnStopSignal(int sig) {
  const int saved = errno;  // the interrupted code may be about to read it
  if (!RequestStopIfStoppable(sig)) EndAsSignal(sig);
  errno = saved;
}

}  // namespace

void InstallStopSignals() {
  for (const int sig : kStopSignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the program looks at the request at
    // its own safe points, not at every read.
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

void EndAsSignal(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  // A handler runs with its signal blocked; the signal must arrive now.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace vorbel
