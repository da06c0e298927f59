#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bufferedstream.h"
#include "platform.h"
#include "stop.h"

// The POSIX implementation of the platform layer: a file held with an
// exclusive flock, a rename that never replaces (renameat2 with
// RENAME_NOREPLACE), the owner, bits and extended attributes of a file,
// and the stop signals.

namespace vorbel {

namespace {

bool RenameNoReplaceAt(int dir, const std::string& from, const std::string& to);

// A file held with an exclusive flock (or, opened with kReadShared, read
// without one). Since no other opener that locks holds it, its size is
// tracked by the buffering instead of asked of the system; large reads and
// writes go straight to pread/pwrite.
class PosixFileStream final : public BufferedFileStream {
 public:
  // opened: the fstat of the open.
  PosixFileStream(int fd, std::string name, const struct stat& opened)
      : BufferedFileStream(std::move(name), opened.st_size), fd_(fd), opened_(opened) {}

  // What a file made by Folder::CreateUnnamed needs to get its name: the
  // folder (which the stream holds open meanwhile), the name, and the
  // hidden name it has until then, if any.
  struct Unnamed {
    std::shared_ptr<Folder> folder;
    int folder_fd;
    std::string entry;
    std::string hidden;  // empty for a file without any name
  };

  PosixFileStream(int fd, std::string name, const struct stat& opened, Unnamed unnamed)
      : PosixFileStream(fd, std::move(name), opened) {
    unnamed_ = std::move(unnamed);
  }

  ~PosixFileStream() override {
    if (unnamed_ && !unnamed_->hidden.empty()) {
      // Never named: the hidden name goes, unless it has come to hold
      // another file meanwhile.
      struct stat now;
      if (::fstatat(unnamed_->folder_fd, unnamed_->hidden.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
              0 &&
          now.st_dev == opened_.st_dev && now.st_ino == opened_.st_ino) {
        ::unlinkat(unnamed_->folder_fd, unnamed_->hidden.c_str(), 0);
      }
    }
    if (fd_ >= 0) {
      if (!unnamed_) FlushQuietly();  // the bytes of a file without a name go with it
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

  void Sync() override {
    Flush();
    if (::fsync(fd_) != 0) throw SystemFileError("write", name(), errno);
  }

  FileIdentity Identity() const override { return IdentityOf(opened_); }

  FileIdentity IdentityNow() const override {
    struct stat now;
    if (::fstat(fd_, &now) != 0) throw SystemFileError("read", name(), errno);
    return IdentityOf(now);
  }

  bool ChangedSinceOpen() const override { return !(IdentityNow() == IdentityOf(opened_)); }

  void SetModified(int64_t modified_ns) override {
    Flush();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(modified_ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(modified_ns % 1000000000);
    if (times[1].tv_nsec < 0) times[1].tv_sec -= 1, times[1].tv_nsec += 1000000000;
    if (::futimens(fd_, times) != 0) {
      throw SystemFileError("set the modification time of", name(), errno);
    }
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
        if (errno != EPERM || ::geteuid() == 0) throw SystemFileError(kVerb, name(), errno);
        if (gid != opened_.st_gid) {
          if (::fchown(fd_, static_cast<uid_t>(-1), gid) == 0) {
            opened_.st_gid = gid;
          } else if (errno != EPERM) {
            throw SystemFileError(kVerb, name(), errno);
          }
        }
      }
    }
    // Until the attributes are set, an access control list among them may
    // shut out some whom the bits alone let in (a group, through the list's
    // mask): the file grants no more than its owner's bits until then.
    const mode_t bits = access.permissions ? static_cast<mode_t>(*access.permissions & 0777)
                                           : (opened_.st_mode & 0777);
    const auto first_bits = static_cast<mode_t>(BitsBeforeAttributes(access, bits));
    if (first_bits != (opened_.st_mode & 0777) || chowned) SetBits(first_bits);
    for (const std::string& attr : AttributeNames(kVerb)) {
      // A security label is the system's to give, not the original's.
      if (attr.starts_with("security.")) continue;
      const bool kept = std::any_of(access.attributes.begin(), access.attributes.end(),
                                    [&](const auto& a) { return a.first == attr; });
      if (!kept && ::fremovexattr(fd_, attr.c_str()) != 0 && !AttributeOutOfReach(errno) &&
          errno != ENODATA) {
        throw SystemFileError(kVerb, name(), errno);
      }
    }
    for (const auto& [attr, value] : access.attributes) {
      if (::fsetxattr(fd_, attr.c_str(), value.data(), value.size(), 0) != 0 &&
          !AttributeOutOfReach(errno)) {
        throw SystemFileError(kVerb, name(), errno);
      }
    }
    // The bits of a file with an access control list are the list's own
    // (its mask for the group), so setting them after it changes nothing
    // in it.
    if (bits != (opened_.st_mode & 0777)) SetBits(bits);
  }

  bool Publish() override {
    if (!unnamed_) return FileStream::Publish();
    Flush();
    Unnamed& u = *unnamed_;
    bool named;
    if (u.hidden.empty()) {
      named = LinkUnnamed(u.folder_fd, u.entry);
    } else {
      named = RenameNoReplaceAt(u.folder_fd, u.hidden, u.entry);
      if (!named && errno != EEXIST) throw SystemFileError("create", name(), errno);
    }
    if (named) unnamed_.reset();
    return named;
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

  void WriteTwoAt(const uint8_t* a, int64_t na, const uint8_t* b, int64_t nb, int64_t at) override {
    iovec parts[2] = {{const_cast<uint8_t*>(a), static_cast<size_t>(na)},
                      {const_cast<uint8_t*>(b), static_cast<size_t>(nb)}};
    int first = 0;
    int64_t done = 0;
    while (first < 2) {
      const ssize_t r = ::pwritev(fd_, parts + first, 2 - first, at + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SystemFileError("write", name(), errno);
      }
      if (r == 0) throw SystemFileError("write", name(), ENOSPC);
      done += r;
      // Steps over what the disk took, which may end within a part.
      for (size_t left = static_cast<size_t>(r); first < 2 && left > 0;) {
        const size_t k = std::min(left, parts[first].iov_len);
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + k;
        parts[first].iov_len -= k;
        left -= k;
        if (parts[first].iov_len == 0) ++first;
      }
    }
  }

  void Resize(int64_t size) override {
    if (::ftruncate(fd_, size) != 0) throw SystemFileError("write", name(), errno);
  }

 public:
  // Space set aside in advance spares the file system its work per block
  // while the bytes are written, and a full disk shows before any of them
  // is. A file system that cannot do it simply allocates as it writes. One
  // that keeps its files in memory (tmpfs) would take and clear all the
  // memory at once, which costs more than the writes it spares: nothing is
  // set aside there.
  void Reserve(int64_t pos, int64_t n) override {
#if defined(__linux__)
    if (n <= 0) return;
    if (reserve_ == 0) {
      struct statfs fs;
      reserve_ = ::fstatfs(fd_, &fs) == 0 && fs.f_type == TMPFS_MAGIC ? -1 : 1;
    }
    if (reserve_ < 0) return;
    while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, pos, n) != 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) throw SystemFileError("write", name(), errno);
      return;
    }
#else
    (void)pos, (void)n;
#endif
  }

  // The bytes read as zero whether or not the hole is made, so a failure
  // changes nothing that anyone reads.
  void Unreserve(int64_t pos, int64_t n) override {
#if defined(__linux__)
    if (n <= 0) return;
    while (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, pos, n) != 0 &&
           errno == EINTR) {
    }
#else
    (void)pos, (void)n;
#endif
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
        throw SystemFileError(verb, name(), errno);
      }
      list.resize(static_cast<size_t>(want));
      const ssize_t got = want == 0 ? 0 : ::flistxattr(fd_, list.data(), list.size());
      if (got >= 0) {
        list.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE) throw SystemFileError(verb, name(), errno);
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
        throw SystemFileError("read", name(), errno);
      }
      value->resize(static_cast<size_t>(want));
      const ssize_t got =
          want == 0 ? 0 : ::fgetxattr(fd_, attr.c_str(), value->data(), value->size());
      if (got >= 0) {
        value->resize(static_cast<size_t>(got));
        return true;
      }
      if (errno == ENODATA) return false;
      if (errno != ERANGE) throw SystemFileError("read", name(), errno);
    }
  }

  void SetBits(mode_t bits) {
    if (::fchmod(fd_, bits) != 0) throw SystemFileError("set the access of", name(), errno);
    opened_.st_mode = (opened_.st_mode & ~mode_t{0777}) | bits;
  }

  // Gives the file without a name (O_TMPFILE) the name entry in the folder;
  // false when the name is taken.
  bool LinkUnnamed(int folder_fd, const std::string& entry) {
    // The file's own entry in /proc may be linked by its owner; the empty
    // name of the descriptor itself only by a process that may look up any
    // name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), folder_fd, entry.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno == ENOENT && ::linkat(fd_, "", folder_fd, entry.c_str(), AT_EMPTY_PATH) == 0) {
      return true;
    }
    if (errno == EEXIST) return false;
    throw SystemFileError("create", name(), errno);
  }

  int fd_;
  struct stat opened_;              // as at the open; owner, group and bits as since set here
  std::optional<Unnamed> unnamed_;  // until Publish, for a file of CreateUnnamed
  int reserve_ = 0;  // Reserve: 1 sets space aside, -1 never (a file system in memory), 0 not known
};

// The reason of an open that O_NOFOLLOW refused.
constexpr const char* kIsLink = "Is a symbolic link";

// Opens path (relative to the folder dir, or AT_FDCWD) with flags
// (O_CREAT: with the permission bits create_mode), takes the exclusive lock
// and stores the fstat of the open in st. Opens an existing file with
// O_NONBLOCK so that a FIFO or device under a map's name cannot hang the
// open; the flag is cleared again for the regular file (with one call: of
// the flags given here only O_NONBLOCK is a status flag). A file that
// O_EXCL has just made is regular and needs neither. With links other
// than kFollow, a link under the name is not followed: kRefuse refuses it
// with kIsLink, kTell returns -1 for it. Without hold no lock is taken (a
// shared read). Throws "Cannot VERB file NAME: REASON" with name as NAME.
enum class Links { kFollow, kRefuse, kTell };
int OpenRegularAt(int dir, const std::string& path, const char* verb, const std::string& name,
                  int flags, mode_t create_mode, struct stat* st, Links links = Links::kFollow,
                  bool hold = true) {
  const bool made = (flags & O_EXCL) != 0;
  const bool no_links = links != Links::kFollow;
  const int fd =
      ::openat(dir, path.c_str(),
               flags | O_CLOEXEC | O_NOCTTY | (made ? 0 : O_NONBLOCK) | (no_links ? O_NOFOLLOW : 0),
               create_mode);
  if (fd < 0) {
    if (no_links && errno == ELOOP) {
      if (links == Links::kTell) return -1;
      throw FileErrorWithReason(verb, name, kIsLink);
    }
    throw SystemFileError(verb, name, errno);
  }
  if (::fstat(fd, st) != 0) {
    const int err = errno;
    ::close(fd);
    throw SystemFileError(verb, name, err);
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    if (S_ISDIR(st->st_mode)) throw SystemFileError(verb, name, EISDIR);
    throw FileErrorWithReason(verb, name, kNotRegular);
  }
  int locked = hold ? ::flock(fd, LOCK_EX | LOCK_NB) : 0;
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
      if (::fstatat(dir, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == st->st_dev && now.st_ino == st->st_ino) {
        ::unlinkat(dir, path.c_str(), 0);
      }
    }
    ::close(fd);
    if (err == EWOULDBLOCK) throw FileErrorWithReason(verb, name, kHeld);
    throw SystemFileError(verb, name, err);
  }
  if (!made) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int OpenRegular(const char* verb, const std::string& name, int flags, mode_t create_mode,
                struct stat* st, bool hold = true) {
  return OpenRegularAt(AT_FDCWD, name, verb, name, flags, create_mode, st, Links::kFollow, hold);
}

// The access flags of an open in mode.
int AccessOf(OpenMode mode) { return mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY; }

// Whether an open in mode holds the file.
bool Holds(OpenMode mode) { return mode != OpenMode::kReadShared; }

// Renames from to to within the folder dir, never replacing anything;
// false with errno set when it cannot.
bool RenameNoReplaceAt(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link never replaces either,
  // and the old name goes only once the new one exists.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
  if (::unlinkat(dir, from.c_str(), 0) != 0) {
    const int err = errno;
    ::unlinkat(dir, to.c_str(), 0);
    errno = err;
    return false;
  }
  return true;
}

NameKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return NameKind::kFile;
  if (S_ISDIR(mode)) return NameKind::kDirectory;
  if (S_ISLNK(mode)) return NameKind::kLink;
  return NameKind::kOther;
}

// What has the name path in dir (AT_FDCWD: the current folder).
NameFacts LookAt(int dir, const std::string& path, bool follow) {
  struct stat st;
  if (::fstatat(dir, path.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno == ENOENT || errno == ENOTDIR ? NameKind::kNone : NameKind::kOther, 0};
  }
  return {KindOfMode(st.st_mode), S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The identity key of what path in dir (AT_FDCWD: the current folder)
// leads to, links followed; empty when it cannot be looked at.
std::string KeyAt(int dir, const std::string& path) {
  struct stat st;
  if (::fstatat(dir, path.c_str(), &st, 0) != 0) return {};
  std::string key = std::to_string(st.st_dev);
  key += ':';
  key += std::to_string(st.st_ino);
  return key;
}

EFileError OpenFolderError(const std::string& folder, int err) {
  return EFileError("Cannot open folder " + folder + ": " + std::strerror(err));
}

EFileError WriteFolderError(const std::string& folder, int err) {
  return EFileError("Cannot write folder " + folder + ": " + std::strerror(err));
}

// The entries of the folder that the descriptor dir has open (which stays
// open), as ListFolder gives them; shown: the folder's name for messages.
std::vector<FolderEntry> ListAt(int dir, const std::string& shown, bool sizes) {
  // The listing reads through a descriptor of its own, which closedir
  // closes.
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* list = own < 0 ? nullptr : ::fdopendir(own);
  if (list == nullptr) {
    const int err = errno;
    if (own >= 0) ::close(own);
    throw OpenFolderError(shown, err);
  }
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(list)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{name, NameKind::kOther, NameKind::kOther, 0};
    // The entry's type comes with its name on most file systems; a look
    // at it is needed for the others, for a size, and for what a link
    // leads to.
    switch (e->d_type) {
      case DT_REG:
        entry.kind = NameKind::kFile;
        break;
      case DT_DIR:
        entry.kind = NameKind::kDirectory;
        break;
      case DT_LNK:
        entry.kind = NameKind::kLink;
        break;
      case DT_UNKNOWN:
        entry.kind = LookAt(dir, name, false).kind;
        break;
      default:
        break;
    }
    entry.leads_to = entry.kind;
    if (entry.kind == NameKind::kLink || (sizes && entry.kind == NameKind::kFile)) {
      const NameFacts end = LookAt(dir, name, true);
      if (entry.kind == NameKind::kLink) entry.leads_to = end.kind;
      entry.size = end.size;
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  const int err = errno;
  ::closedir(list);
  if (err != 0) throw OpenFolderError(shown, err);
  return entries;
}

// Whether a file without a name can ever be given one here: through the
// descriptor's entry in /proc, which the system may not have mounted.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

class PosixFolder final : public Folder {
 public:
  // fd: the folder open for reading, or (when the process may only pass
  // through it) with O_PATH, or AT_FDCWD for the process's current folder.
  // The system holds that one as it holds an open folder, and the program
  // never changes it: a rename of it or of a folder above it changes
  // nothing here either.
  PosixFolder(int fd, std::string name) : Folder(std::move(name)), fd_(fd) {}

  ~PosixFolder() override {
    if (fd_ != AT_FDCWD) ::close(fd_);
  }

  FolderFacts Facts() override {
    std::lock_guard<std::mutex> lock(facts_mutex_);
    if (!facts_known_) {
      struct stat st;
      if (::fstatat(fd_, ".", &st, 0) == 0) {
        facts_.device = static_cast<uint64_t>(st.st_dev);
        facts_.inode = static_cast<uint64_t>(st.st_ino);
        facts_.owner = static_cast<uint32_t>(st.st_uid);
        facts_.shared = (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
        facts_known_ = true;
      }
    }
    return facts_;
  }

  std::unique_ptr<FileStream> Open(const std::string& entry, OpenMode mode) override {
    struct stat st;
    const std::string name = PathOf(entry);
    const int fd = OpenRegularAt(fd_, entry, "open", name, AccessOf(mode), 0, &st, Links::kRefuse,
                                 Holds(mode));
    return std::make_unique<PosixFileStream>(fd, name, st);
  }

  PlacedStream OpenFollowing(const std::string& entry, OpenMode mode) override {
    // The open that follows no link is the look whether the name is one.
    struct stat st;
    const std::string name = PathOf(entry);
    const int fd =
        OpenRegularAt(fd_, entry, "open", name, AccessOf(mode), 0, &st, Links::kTell, Holds(mode));
    if (fd < 0) return Folder::OpenFollowing(entry, mode);
    return {{shared_from_this(), entry}, std::make_unique<PosixFileStream>(fd, name, st)};
  }

  std::unique_ptr<FileStream> CreateNew(const std::string& entry) override {
    struct stat st;
    const std::string name = PathOf(entry);
    const int fd = OpenRegularAt(fd_, entry, "create", name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                                 0600, &st);
    return std::make_unique<PosixFileStream>(fd, name, st);
  }

  std::unique_ptr<FileStream> CreateUnnamed(const std::string& entry,
                                            uint32_t permissions) override {
    const std::string name = PathOf(entry);
    struct stat st;
#ifdef O_TMPFILE
    if (CanLinkUnnamed()) {
      // Nobody else can open a file without a name, so it needs no lock,
      // and may have its bits at once.
      const int fd = ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                              static_cast<mode_t>(permissions & 0777));
      if (fd >= 0) {
        if (::fstat(fd, &st) == 0) {
          return std::make_unique<PosixFileStream>(
              fd, name, st,
              PosixFileStream::Unnamed{shared_from_this(), fd_, entry, std::string()});
        }
        const int err = errno;
        ::close(fd);
        throw SystemFileError("create", name, err);
      }
      // A file system without such files takes the hidden name.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw SystemFileError("create", name, errno);
      }
    }
#endif
    (void)permissions;
    const std::string hidden = UnfinishedName(entry);
    const int fd = OpenRegularAt(fd_, hidden, "create", name,
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, &st);
    return std::make_unique<PosixFileStream>(
        fd, name, st, PosixFileStream::Unnamed{shared_from_this(), fd_, entry, hidden});
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return RenameNoReplaceAt(fd_, from, to);
  }

  bool Exchange(const std::string& a, const std::string& b) override {
    if (::renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) return false;
    throw SystemFileError("rename", PathOf(a), errno);
  }

  bool Remove(const std::string& entry, const FileIdentity& file) override {
    // The system has no removal by identity: the look and the removal are
    // as close together as two calls can be.
    struct stat st;
    if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<uint64_t>(st.st_dev) != file.device ||
        static_cast<uint64_t>(st.st_ino) != file.inode) {
      return false;
    }
    return ::unlinkat(fd_, entry.c_str(), 0) == 0;
  }

  NameFacts Look(const std::string& entry) override { return LookAt(fd_, entry, false); }

  std::string IdentityKey(const std::string& entry) override { return KeyAt(fd_, entry); }

  std::vector<FolderEntry> List(bool sizes) override { return ListAt(fd_, Shown(), sizes); }

  std::shared_ptr<Folder> OpenSubfolder(const std::string& entry) override {
    const std::string name = PathOf(entry);
    if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos) {
      throw OpenFolderError(name, EINVAL);
    }
    int fd = ::openat(fd_, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) {
      fd = ::openat(fd_, entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
#endif
    if (fd < 0) {
      const int err = errno;
      // O_NOFOLLOW with O_DIRECTORY refuses a link as no folder.
      if ((err == ELOOP || err == ENOTDIR) && LookAt(fd_, entry, false).kind == NameKind::kLink) {
        throw EFileError("Cannot open folder " + name + ": " + kIsLink);
      }
      throw OpenFolderError(name, err);
    }
    return std::make_shared<PosixFolder>(fd, name);
  }

  FilePlace FollowLinks(const std::string& entry) override;

  void Sync() override {
    // A folder that the process may only pass through cannot be flushed
    // through its descriptor; a descriptor of its own can, where it opens.
    int fd = fd_;
    int own = -1;
    bool opened = fd_ == AT_FDCWD;
#ifdef O_PATH
    opened = opened || (::fcntl(fd_, F_GETFL) & O_PATH) != 0;
#endif
    if (opened) {
      own = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (own < 0) throw WriteFolderError(Name().empty() ? "." : Name(), errno);
      fd = own;
    }
    // Some file systems cannot flush a folder, and have nothing to flush.
    const bool failed = ::fsync(fd) != 0 && errno != EINVAL;
    const int err = errno;
    if (own >= 0) ::close(own);
    if (failed) throw WriteFolderError(Name().empty() ? "." : Name(), err);
  }

 private:
  const int fd_;
  std::mutex facts_mutex_;
  bool facts_known_ = false;
  FolderFacts facts_;
};

// Opens the folder path relative to dir (links followed), for reading, or
// only to pass through it where reading is refused. Returns the
// descriptor, or -1 with errno set.
int OpenFolderFd(int dir, const std::string& path) {
  const char* open_path = path.empty() ? "." : path.c_str();
  int fd = ::openat(dir, open_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = ::openat(dir, open_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

FilePlace PosixFolder::FollowLinks(const std::string& entry) {
  // As many links as the system itself follows in one name.
  constexpr int kMaxLinks = 40;
  const std::string shown = PathOf(entry);
  std::shared_ptr<PosixFolder> folder = std::static_pointer_cast<PosixFolder>(shared_from_this());
  std::string name = entry;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::fstatat(folder->fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (links == 0) return {folder, name};  // the open that follows says why
      const std::string why = errno == ENOENT
                                  ? std::string("does not exist")
                                  : std::string("cannot be reached: ") + std::strerror(errno);
      throw FileErrorWithReason("open", shown,
                                "It links to " + folder->PathOf(name) + ", which " + why);
    }
    if (!S_ISLNK(st.st_mode)) {
      if (links > 0 && !S_ISREG(st.st_mode)) {
        throw FileErrorWithReason(
            "open", shown, "It links to " + folder->PathOf(name) + ", which is not a regular file");
      }
      return {folder, name};
    }
    if (links == kMaxLinks) throw SystemFileError("open", shown, ELOOP);
    // The system's own rule for links in a folder where everyone may put
    // one: only the link's owner and the folder's follow it.
    const FolderFacts facts = folder->Facts();
    if (facts.shared && st.st_uid != ::geteuid() && facts.owner != st.st_uid) {
      throw FileErrorWithReason("open", shown, kOthersLink);
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n;
    while ((n = ::readlinkat(folder->fd_, name.c_str(), target.data(), target.size())) ==
           static_cast<ssize_t>(target.size())) {
      target.resize(2 * target.size());  // the link grew meanwhile
    }
    if (n < 0) throw SystemFileError("open", shown, errno);
    target.resize(static_cast<size_t>(n));
    // The link's folder part is opened from the link's folder (or from the
    // root for an absolute link), the rest is the next name to look at.
    const size_t base = FolderLength(target);
    const std::string next = target.substr(base);
    if (base > 0) {
      const std::string path = target.substr(0, base);
      const std::string shown_folder = path[0] == '/' ? path : folder->PathOf(path);
      const int fd = OpenFolderFd(folder->fd_, path);
      if (fd < 0) {
        const std::string why = errno == ENOENT || errno == ENOTDIR
                                    ? std::string("does not exist")
                                    : std::string("cannot be reached: ") + std::strerror(errno);
        throw FileErrorWithReason("open", shown,
                                  "It links to " + shown_folder + next + ", which " + why);
      }
      folder = std::make_shared<PosixFolder>(fd, shown_folder);
    }
    if (next.empty() || next == "." || next == "..") {
      throw FileErrorWithReason(
          "open", shown, "It links to " + folder->PathOf(next) + ", which is not a regular file");
    }
    name = next;
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    struct stat st;
    const int fd = OpenRegular("open", name, AccessOf(mode), 0, &st, Holds(mode));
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
    return RenameNoReplaceAt(AT_FDCWD, from, to);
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

  bool Exists(const std::string& name) override {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
  }

  NameFacts Look(const std::string& name, bool follow) override {
    return LookAt(AT_FDCWD, name, follow);
  }

  std::vector<FolderEntry> ListFolder(const std::string& folder, bool sizes) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw OpenFolderError(folder, errno);
    std::vector<FolderEntry> entries;
    try {
      entries = ListAt(fd, folder, sizes);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return entries;
  }

  std::shared_ptr<Folder> OpenFolderAs(const std::string& path, const std::string& shown) override {
    if (path.empty()) return std::make_shared<PosixFolder>(AT_FDCWD, shown);
    const int fd = OpenFolderFd(AT_FDCWD, path);
    if (fd < 0) throw OpenFolderError(shown.empty() ? "." : shown, errno);
    return std::make_shared<PosixFolder>(fd, shown);
  }

  std::string IdentityKey(const std::string& name) override { return KeyAt(AT_FDCWD, name); }

  bool Exchange(const std::string& a, const std::string& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
      return true;
    }
    if (errno == EINVAL || errno == ENOSYS) return false;
    throw SystemFileError("rename", a, errno);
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
        throw FileErrorWithReason("open", name, "It links to " + path + ", which " + why);
      }
      if (!S_ISLNK(st.st_mode)) {
        if (links > 0 && !S_ISREG(st.st_mode)) {
          throw FileErrorWithReason("open", name,
                                    "It links to " + path + ", which is not a regular file");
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
    if (fd < 0) throw WriteFolderError(folder, errno);
    // Some file systems cannot flush a folder, and have nothing to flush.
    if (::fsync(fd) != 0 && errno != EINVAL) {
      const int err = errno;
      ::close(fd);
      throw WriteFolderError(folder, err);
    }
    ::close(fd);
  }
};

}  // namespace

EFileError NameTakenError(const char* verb, const std::string& name) {
  return SystemFileError(verb, name, EEXIST);
}

std::optional<uint32_t> ProcessUser() { return static_cast<uint32_t>(::geteuid()); }

FileSystem& SystemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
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
