#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bufferedstream.h"
#include "platform.h"
#include "platform_win.h"
#include "stop.h"

// The Windows implementation of the platform layer: a file opened with no
// sharing at all (share mode 0), so that no other opener holds it while we
// do; a new file made with CREATE_NEW and an access control list of its
// owner's alone; a rename that never replaces (MoveFileExW without
// MOVEFILE_REPLACE_EXISTING); removal through a handle whose file was
// checked; the links of the system followed; the console's events as the
// stop signals. Names are UTF-8 in the program and UTF-16 at the system;
// every message is the one of the POSIX layer, with Windows' own reason.

namespace vorbel {

std::wstring WidenUtf8(std::string_view text, bool* ok) {
  if (ok) *ok = true;
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    if (ok) *ok = false;
    return {};
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
  return wide;
}

std::string NarrowToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
}

std::string WindowsReason(unsigned long code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* text = nullptr;
  // In English, as the rest of every message is, where the system has the
  // English texts; otherwise in its own language.
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    if (::FormatMessageW(kFlags, nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0,
                         nullptr) != 0) {
      break;
    }
    text = nullptr;
  }
  std::string reason;
  if (text != nullptr) {
    reason = NarrowToUtf8(text);
    ::LocalFree(text);
  }
  // The system's texts end in a full stop and a line break; the C library's
  // texts, which the messages are made for, end in neither.
  while (!reason.empty() &&
         (std::isspace(static_cast<unsigned char>(reason.back())) || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "Windows error " + std::to_string(code);
  return reason;
}

EFileError WindowsFileError(const char* verb, const std::string& name, unsigned long code) {
  return FileErrorWithReason(verb, name, WindowsReason(code));
}

bool SystemPath(const std::string& name, std::wstring* path) {
  bool ok = false;
  *path = WidenUtf8(name, &ok);
  if (!ok) return false;
  if (path->starts_with(L"\\\\?\\") || path->starts_with(L"\\\\.\\")) return true;
  // A name too long for the plain form goes to the system whole and with
  // the \\?\ prefix, which lifts the limit of MAX_PATH; the prefix also turns
  // off the system's clean-up of the name, so it is made absolute and clean
  // here first. Shorter names stay as they are, so that they mean what they
  // mean to every other program. The limit is the one of a directory's
  // name, which leaves room for a file's 8.3 name inside it.
  constexpr DWORD kPlainLimit = MAX_PATH - 12;
  const DWORD need = ::GetFullPathNameW(path->c_str(), 0, nullptr, nullptr);  // with the zero
  if (need == 0 || need <= kPlainLimit) return true;  // the system says what is wrong
  std::wstring full(need, L'\0');
  const DWORD n = ::GetFullPathNameW(path->c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return true;
  full.resize(n);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    *path = full;
  } else if (full.starts_with(L"\\\\")) {
    *path = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    *path = L"\\\\?\\" + full;
  }
  return true;
}

namespace {

// Words that Windows' own would mislead in: it refuses to open a
// directory as "Access is denied". (The reasons it has no words for are
// the platform's, kHeld and kNotRegular.)
constexpr const char* kIsDirectory = "Is a directory";

// The largest count that one ReadFile or WriteFile call is given.
constexpr int64_t kMaxCall = int64_t{1} << 30;

OVERLAPPED At(int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return where;
}

// Makes the file size bytes long, as ftruncate does.
bool SetEnd(HANDLE handle, int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Sets the file's attributes. "Normal" stands only for no other attribute
// at all, and a zero would mean "leave them as they are".
bool SetAttributes(HANDLE handle, DWORD attributes) {
  attributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// The permission bits that stand for the attributes of a file.
uint32_t BitsOf(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u; }

// Nanoseconds since 1970 of a file time (100 ns since 1601).
int64_t Nanoseconds(int64_t file_time) { return (file_time - 116444736000000000) * 100; }

// What the system tells of an open file: its identity, and its attributes.
struct FileFacts {
  FileIdentity identity;
  DWORD attributes = 0;
};

// Asks the system for the facts of the file; false (with the error in
// GetLastError) when it cannot tell.
bool FactsOf(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  FileIdentity& id = facts->identity;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  id.modified_ns = Nanoseconds(basic.LastWriteTime.QuadPart);
  id.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  facts->attributes = info.dwFileAttributes;
  return true;
}

// True for the failures of a security call that mean the file system keeps
// no security descriptors, or that this process may not set that part.
bool SecurityOutOfReach(DWORD code) {
  return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD ||
         code == ERROR_INVALID_OWNER || code == ERROR_INVALID_PRIMARY_GROUP;
}

// A file opened with share mode 0: no other opener can hold it at the same
// time, whatever sharing it asks for, so its size is tracked by the
// buffering. Reads and writes carry their offset (OVERLAPPED on a
// synchronous handle), as pread and pwrite do.
class WindowsFileStream final : public BufferedFileStream {
 public:
  // may_secure: the handle may set the file's security descriptor.
  WindowsFileStream(HANDLE handle, std::string name, const FileFacts& opened, bool may_secure)
      : BufferedFileStream(std::move(name), opened.identity.size),
        handle_(handle),
        opened_(opened),
        attributes_(opened.attributes),
        may_secure_(may_secure) {}

  ~WindowsFileStream() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      if (publish_to_.empty()) FlushQuietly();
      DiscardUnnamed();
      ::CloseHandle(handle_);
    }
  }

  // Makes this the stream of a file of Folder::CreateUnnamed, hidden under
  // a name of its own until Publish gives it the name full_target (a full
  // name), and removed when it is closed without.
  void MakeUnnamed(std::wstring full_target) { publish_to_ = std::move(full_target); }

  bool Publish() override {
    if (publish_to_.empty()) return FileStream::Publish();
    Flush();
    // The name comes through the handle, which holds the file throughout;
    // the hidden attribute goes first.
    const DWORD shown = attributes_ & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    if (shown != attributes_) {
      if (!SetAttributes(handle_, shown))
        throw WindowsFileError("create", name(), ::GetLastError());
      attributes_ = shown;
    }
    const size_t bytes = sizeof(FILE_RENAME_INFO) + publish_to_.size() * sizeof(wchar_t);
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[bytes / 8 + 1]());
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    // Zero: an existing file of the name is never replaced.
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(publish_to_.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, publish_to_.data(), publish_to_.size() * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(handle_, FileRenameInfo, rename, static_cast<DWORD>(bytes))) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
      throw WindowsFileError("create", name(), code);
    }
    publish_to_.clear();
    return true;
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    DiscardUnnamed();
    const HANDLE handle = handle_;
    try {
      Flush();
    } catch (...) {
      handle_ = INVALID_HANDLE_VALUE;
      ::CloseHandle(handle);
      throw;
    }
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) throw WindowsFileError("close", name(), ::GetLastError());
  }

  void Sync() override {
    Flush();
    if (!::FlushFileBuffers(handle_)) throw WindowsFileError("write", name(), ::GetLastError());
  }

  FileIdentity Identity() const override { return opened_.identity; }

  FileIdentity IdentityNow() const override {
    FileFacts now;
    if (!FactsOf(handle_, &now)) throw WindowsFileError("read", name(), ::GetLastError());
    return now.identity;
  }

  bool ChangedSinceOpen() const override { return !(IdentityNow() == opened_.identity); }

  void SetModified(int64_t modified_ns) override {
    Flush();
    // The other times and the attributes stay: zero leaves them as they are.
    FILE_BASIC_INFO info{};
    info.LastWriteTime.QuadPart = modified_ns / 100 + 116444736000000000;
    if (!::SetFileInformationByHandle(handle_, FileBasicInfo, &info, sizeof info)) {
      throw WindowsFileError("set the modification time of", name(), ::GetLastError());
    }
  }

  FileAccess Access() const override {
    FileAccess access;
    access.permissions = BitsOf(opened_.attributes);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = ::GetSecurityInfo(
        handle_, SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (code == ERROR_SUCCESS) {
      const auto* bytes = static_cast<const char*>(descriptor);
      access.security_descriptor.assign(bytes, ::GetSecurityDescriptorLength(descriptor));
      ::LocalFree(descriptor);
    } else if (code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION) {
      throw WindowsFileError("read", name(), code);
    }
    return access;
  }

  void SetAccess(const FileAccess& access) override {
    if (!access.security_descriptor.empty() && may_secure_) {
      SetSecurity(access.security_descriptor);
    }
    // The read-only attribute last; the handle keeps the write access it
    // was opened with.
    if (access.permissions) {
      const bool read_only = (*access.permissions & 0222) == 0;
      if (read_only != ((attributes_ & FILE_ATTRIBUTE_READONLY) != 0)) {
        const DWORD attributes = read_only ? attributes_ | FILE_ATTRIBUTE_READONLY
                                           : attributes_ & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (!SetAttributes(handle_, attributes)) {
          throw WindowsFileError(kSetAccess, name(), ::GetLastError());
        }
        attributes_ = attributes;
      }
    }
  }

 protected:
  int64_t ReadAt(uint8_t* dst, int64_t n, int64_t at) override {
    if (at < 0) return 0;
    int64_t done = 0;
    while (done < n) {
      OVERLAPPED where = At(at + done);
      DWORD got = 0;
      if (!::ReadFile(handle_, dst + done, static_cast<DWORD>(std::min(n - done, kMaxCall)), &got,
                      &where)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        throw WindowsFileError("read", name(), err);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  void WriteAt(const uint8_t* src, int64_t n, int64_t at) override {
    int64_t done = 0;
    while (done < n) {
      OVERLAPPED where = At(at + done);
      DWORD put = 0;
      if (!::WriteFile(handle_, src + done, static_cast<DWORD>(std::min(n - done, kMaxCall)), &put,
                       &where)) {
        throw WindowsFileError("write", name(), ::GetLastError());
      }
      if (put == 0) throw WindowsFileError("write", name(), ERROR_DISK_FULL);
      done += put;
    }
  }

  void Resize(int64_t size) override {
    if (!SetEnd(handle_, size)) throw WindowsFileError("write", name(), ::GetLastError());
  }

 private:
  static constexpr const char* kSetAccess = "set the access of";

  // Gives the file the owner, group and access control list of the
  // self-relative security descriptor given. The owner and group only
  // where the process may set them (another user's only with the restore
  // privilege); where it may not, the file keeps the process's own. The
  // list keeps the original's protection: an original that takes entries
  // from its folder has the new file take them from the same folder.
  void SetSecurity(const std::string& bytes) {
    // The descriptor's bytes may lie anywhere; the calls want them aligned.
    std::unique_ptr<uint64_t[]> copy(new uint64_t[bytes.size() / 8 + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    const PSECURITY_DESCRIPTOR descriptor = copy.get();
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL list = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::IsValidSecurityDescriptor(descriptor) ||
        !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !::GetSecurityDescriptorGroup(descriptor, &group, &defaulted) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) ||
        !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
      throw WindowsFileError(kSetAccess, name(), ERROR_INVALID_SECURITY_DESCR);
    }
    if (owner != nullptr || group != nullptr) {
      SECURITY_INFORMATION parts =
          (owner ? OWNER_SECURITY_INFORMATION : 0) | (group ? GROUP_SECURITY_INFORMATION : 0);
      DWORD code =
          ::SetSecurityInfo(handle_, SE_FILE_OBJECT, parts, owner, group, nullptr, nullptr);
      if (code != ERROR_SUCCESS && group != nullptr && SecurityOutOfReach(code)) {
        // The group alone may still be the original's.
        code = ::SetSecurityInfo(handle_, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr,
                                 group, nullptr, nullptr);
      }
      if (code != ERROR_SUCCESS && !SecurityOutOfReach(code)) {
        throw WindowsFileError(kSetAccess, name(), code);
      }
    }
    // An original without a list of its own is taken to have its folder's.
    const bool inherits = !present || (control & SE_DACL_PROTECTED) == 0;
    ACL empty{};
    if (!present) {
      ::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
      list = &empty;
    }
    const SECURITY_INFORMATION parts =
        DACL_SECURITY_INFORMATION |
        (inherits ? UNPROTECTED_DACL_SECURITY_INFORMATION : PROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD code =
        ::SetSecurityInfo(handle_, SE_FILE_OBJECT, parts, nullptr, nullptr, list, nullptr);
    if (code != ERROR_SUCCESS && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION) {
      throw WindowsFileError(kSetAccess, name(), code);
    }
  }

  // Has a file of CreateUnnamed that never got its name removed as its
  // handle closes (a read-only one too).
  void DiscardUnnamed() {
    if (publish_to_.empty()) return;
    SetAttributes(handle_, FILE_ATTRIBUTE_HIDDEN);
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition);
    publish_to_.clear();
  }

  HANDLE handle_;
  const FileFacts opened_;  // as at the open
  DWORD attributes_;        // as since set here
  const bool may_secure_;
  std::wstring publish_to_;  // the full name that Publish gives, until it does
};

// Returns the reason of a failed open or create of name: Windows' own,
// with the words of the POSIX layer for another opener's hold and for a
// directory.
std::string OpenFailure(const std::wstring& path, DWORD code) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return kHeld;
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return kIsDirectory;
    }
  }
  return WindowsReason(code);
}

// The access control list of a new file until its access is set: its user
// alone may do anything with it, and nothing comes from the folder. Made
// once; nullptr when the process's user cannot be known.
SECURITY_ATTRIBUTES* PrivateCreation() {
  struct Private {
    alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    alignas(8) unsigned char list[256];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    bool made = false;
  };
  static Private* const made = [] {
    auto* p = new Private{};
    HANDLE token = nullptr;
    DWORD size = 0;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return p;
    const bool known = ::GetTokenInformation(token, TokenUser, p->user, sizeof p->user, &size);
    ::CloseHandle(token);
    if (!known) return p;
    const PSID user = reinterpret_cast<TOKEN_USER*>(p->user)->User.Sid;
    auto* list = reinterpret_cast<ACL*>(p->list);
    p->made = ::InitializeAcl(list, sizeof p->list, ACL_REVISION) &&
              ::AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) &&
              ::InitializeSecurityDescriptor(&p->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              ::SetSecurityDescriptorDacl(&p->descriptor, TRUE, list, FALSE) &&
              ::SetSecurityDescriptorControl(&p->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    p->attributes = {sizeof(SECURITY_ATTRIBUTES), &p->descriptor, FALSE};
    return p;
  }();
  return made->made ? &made->attributes : nullptr;
}

// Opens path only to look at it (its attributes, identity or link),
// shared with every other opener; a folder too. With follow, a link is
// followed to the end of its chain, as an open of the name follows it;
// without, the link itself is opened.
HANDLE OpenToLook(const std::wstring& path, bool follow) {
  return ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// The rights to set a file's security descriptor.
constexpr DWORD kSecurityRights = WRITE_DAC | WRITE_OWNER;

// How OpenPlain opens or creates a file.
struct OpenWay {
  const char* verb;  // "open" or "create", for the messages
  DWORD access;
  DWORD disposition;
  bool no_links;  // a link under the name is refused, not followed
  // CreateNew's: the access of the file made, and the rights to set it,
  // which are given up where they are refused (a share that grants the
  // changing of files but not of their access); then the file is made as
  // any other in its folder, and *secured is set to false.
  bool secure = false;
  bool* secured = nullptr;
  DWORD share = 0;  // what other openers may do meanwhile: nothing, unless kReadShared's
};

// How an existing file opens in mode (no_links as in OpenWay): kReadShared
// lets every other opener read, write, rename and remove it meanwhile.
OpenWay OpenWayOf(OpenMode mode, bool no_links) {
  OpenWay way{"open", mode == OpenMode::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
              OPEN_EXISTING, no_links};
  if (mode == OpenMode::kReadShared) {
    way.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  return way;
}

// Opens or creates name with the sharing of way (none unless it says) and
// checks that it is a plain file on a disk (no device, pipe or directory,
// and with no_links no link either); stores what the system tells of it in
// facts. Throws "Cannot VERB file NAME: REASON". at is the name as the
// system takes it, where it differs from the name that messages show.
HANDLE OpenPlain(const std::string& name, const OpenWay& way, FileFacts* facts,
                 const std::string* at = nullptr) {
  std::wstring path;
  if (!SystemPath(at != nullptr ? *at : name, &path))
    throw WindowsFileError(way.verb, name, ERROR_NO_UNICODE_TRANSLATION);
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (way.no_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  SECURITY_ATTRIBUTES* security = way.secure ? PrivateCreation() : nullptr;
  const DWORD access = way.access | (way.secure ? kSecurityRights : 0);
  HANDLE handle =
      ::CreateFileW(path.c_str(), access, way.share, security, way.disposition, flags, nullptr);
  DWORD code = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  if (way.secure) *way.secured = handle != INVALID_HANDLE_VALUE;
  if (way.secure && code == ERROR_ACCESS_DENIED &&
      ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    handle = ::CreateFileW(path.c_str(), way.access, 0, nullptr, way.disposition, flags, nullptr);
    code = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    throw FileErrorWithReason(way.verb, name, OpenFailure(path, code));
  }
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  if (!disk || !FactsOf(handle, facts)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!disk) throw FileErrorWithReason(way.verb, name, kNotRegular);
    throw WindowsFileError(way.verb, name, error);
  }
  if (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::CloseHandle(handle);
    throw FileErrorWithReason(way.verb, name, kIsDirectory);
  }
  if (way.no_links && (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(handle);
    throw FileErrorWithReason(way.verb, name, kNotRegular);
  }
  return handle;
}

// The name as the messages show a name that the system gave: without the
// "\\?\" that the system puts before it.
std::string Shown(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path = L"\\\\" + path.substr(8);
  } else if (path.starts_with(L"\\\\?\\")) {
    path = path.substr(4);
  }
  return NarrowToUtf8(path);
}

// The reparse data of a symbolic link or a junction, as
// FSCTL_GET_REPARSE_POINT gives it (the system's headers for programs hold
// no declaration of it).
struct LinkData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset, substitute_length;
  USHORT print_offset, print_length;
  // A symbolic link has its flags here, a junction its path buffer.
};
constexpr ULONG kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

}  // namespace

bool LinkTargetOf(std::string_view data, const std::string& link, std::string* target) {
  LinkData head{};
  if (data.size() < sizeof head) return false;
  std::memcpy(&head, data.data(), sizeof head);
  size_t path_buffer = sizeof head;
  bool relative = false;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags = 0;
    if (data.size() < path_buffer + sizeof flags) return false;
    std::memcpy(&flags, data.data() + path_buffer, sizeof flags);
    relative = (flags & kSymlinkRelative) != 0;
    path_buffer += sizeof flags;
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  auto text = [&](USHORT offset, USHORT length) {
    if (path_buffer + offset + length > data.size()) return std::wstring();
    std::wstring s(length / sizeof(wchar_t), L'\0');
    std::memcpy(s.data(), data.data() + path_buffer + offset, s.size() * sizeof(wchar_t));
    return s;
  };
  std::wstring path = text(head.print_offset, head.print_length);
  if (path.empty()) {
    path = text(head.substitute_offset, head.substitute_length);
    if (path.starts_with(L"\\??\\")) path[1] = L'\\';  // \??\C:\x is \\?\C:\x
  }
  if (path.empty()) return false;
  *target = relative ? FolderOf(link) + Shown(path) : Shown(path);
  return true;
}

namespace {

// Returns the target of the link that handle (opened on the link itself)
// holds, as LinkTargetOf gives it.
bool LinkTarget(HANDLE handle, const std::string& link, std::string* target) {
  alignas(8) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got,
                         nullptr)) {
    return false;
  }
  return LinkTargetOf(std::string_view(reinterpret_cast<const char*>(buffer), got), link, target);
}

// Returns the folder of name as a name that the system opens.
std::string FolderToOpen(const std::string& name) {
  std::string folder = FolderOf(name);
  if (folder.empty() || folder.back() == ':') folder += '.';  // "C:" is C's current folder
  return folder;
}

// Opens the folder path (shown as name) and holds it, shared for reading
// and writing but not for removal, so that neither it nor a folder above it
// can be renamed or removed while it is held. Without follow a link or a
// junction under the name is refused. where is the folder as the system
// takes the names of its entries: where + entry.
std::shared_ptr<Folder> OpenWindowsFolder(const std::string& name, const std::string& path,
                                          bool follow, const std::string& where);

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    FileFacts facts;
    const HANDLE handle = OpenPlain(name, OpenWayOf(mode, false), &facts);
    return std::make_unique<WindowsFileStream>(handle, name, facts, false);
  }

  std::unique_ptr<FileStream> Create(const std::string& name) override {
    // The open without sharing comes before the emptying, so a file that
    // another opener holds is never emptied (CREATE_ALWAYS would also reset
    // the attributes of a file it may not empty in the end).
    FileFacts facts;
    const HANDLE handle =
        OpenPlain(name, {"create", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, true}, &facts);
    if (facts.identity.size != 0 && (!SetEnd(handle, 0) || !FactsOf(handle, &facts))) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(handle);
      throw WindowsFileError("create", name, code);
    }
    return std::make_unique<WindowsFileStream>(handle, name, facts, false);
  }

  std::unique_ptr<FileStream> CreateNew(const std::string& name) override {
    return CreateNewAt(name, name);
  }

  // Creates the new file at (as the system takes its name), shown as name.
  std::unique_ptr<FileStream> CreateNewAt(const std::string& at, const std::string& name) {
    // CREATE_NEW fails for anything under the name, a link included. The
    // file is its user's alone until SetAccess gives it the original's
    // access, for which the handle asks the rights to set it.
    FileFacts facts;
    bool secured = false;
    const HANDLE handle =
        OpenPlain(name, {"create", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, true, true, &secured},
                  &facts, &at);
    return std::make_unique<WindowsFileStream>(handle, name, facts, secured);
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    std::wstring wide_from, wide_to;
    if (!SystemPath(from, &wide_from) || !SystemPath(to, &wide_to)) return false;
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file, and
    // without MOVEFILE_COPY_ALLOWED it is one step on one volume. The one
    // existing name it does take is the file's own under another case
    // ("MAP.BAK" to "MAP.bak"): that is no backup of it.
    if (::GetFileAttributesW(wide_to.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), 0) != 0;
  }

  bool Remove(const std::string& name, const FileIdentity& file) override {
    std::wstring path;
    if (!SystemPath(name, &path)) return false;
    // The file under the name is opened itself (a link is not followed),
    // checked, and removed through the same handle: nothing can come
    // between the look and the removal. The right to change its attributes
    // is for a read-only file; a file whose list refuses it may still go.
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (const DWORD access : {DWORD{DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES},
                               DWORD{DELETE | FILE_READ_ATTRIBUTES}}) {
      handle = ::CreateFileW(
          path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    FileFacts facts;
    bool removed = false;
    if (FactsOf(handle, &facts) && facts.identity.device == file.device &&
        facts.identity.inode == file.inode && !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // Windows refuses to remove a read-only file, which POSIX removes
      // like any other; the attribute goes first, and comes back if the
      // removal still fails.
      const bool read_only = (facts.attributes & FILE_ATTRIBUTE_READONLY) != 0;
      if (!read_only || SetAttributes(handle, facts.attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        removed = ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                               sizeof disposition) != 0;
        if (!removed && read_only) SetAttributes(handle, facts.attributes);
      }
    }
    ::CloseHandle(handle);  // the removal takes place here
    return removed;
  }

  bool Exists(const std::string& name) override {
    std::wstring path;
    if (!SystemPath(name, &path)) return false;  // no file has a name that is no UTF-8
    // GetFileAttributesW does not follow links, so a dangling one exists.
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A name the system cannot look at (access denied, held by another
    // program) may still exist; only "not found" says it does not.
    const DWORD err = ::GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_INVALID_NAME;
  }

  std::string ResolveLinks(const std::string& name) override { return ResolveLinksAt(name, name); }

  // ResolveLinks of the name at (as the system takes it), shown as name:
  // name itself when it is no link.
  std::string ResolveLinksAt(const std::string& at, const std::string& name) {
    std::wstring path;
    if (!SystemPath(at, &path)) return name;  // the open that follows says why
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Nothing under the name, or no link: the name itself. This is the
    // one call that a name which is no link costs.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return name;
    }
    std::string target;
    {
      const HANDLE link = OpenToLook(path, /*follow=*/false);
      if (link == INVALID_HANDLE_VALUE) return name;
      const bool is_link = LinkTarget(link, name, &target);
      ::CloseHandle(link);
      if (!is_link) return name;
    }
    // The system follows the chain to its end, as it would for an open.
    const HANDLE end = OpenToLook(path, /*follow=*/true);
    if (end == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        throw FileErrorWithReason("open", name, "It links to " + target + ", which does not exist");
      }
      if (code == ERROR_CANT_RESOLVE_FILENAME) throw WindowsFileError("open", name, code);
      throw FileErrorWithReason(
          "open", name,
          "It links to " + target + ", which cannot be reached: " + WindowsReason(code));
    }
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(end, final_path.data(),
                                          static_cast<DWORD>(final_path.size()), 0);
    if (n >= final_path.size()) {
      final_path.resize(n);
      n = ::GetFinalPathNameByHandleW(end, final_path.data(), n, 0);
    }
    FileFacts facts;
    const bool plain = ::GetFileType(end) == FILE_TYPE_DISK && FactsOf(end, &facts) &&
                       !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY);
    const DWORD code = ::GetLastError();
    ::CloseHandle(end);
    if (n == 0 || n >= final_path.size()) throw WindowsFileError("open", name, code);
    final_path.resize(n);
    const std::string resolved = Shown(final_path);
    if (!plain) {
      throw FileErrorWithReason("open", name,
                                "It links to " + resolved + ", which is not a regular file");
    }
    return resolved;
  }

  void SyncFolder(const std::string& name) override { SyncFolderAt(name, name); }

  // SyncFolder of the name at (as the system takes it), shown as name.
  void SyncFolderAt(const std::string& at, const std::string& name) {
    const std::string folder = FolderToOpen(at);
    const std::string shown = FolderOf(name).empty() ? "." : FolderOf(name);
    std::wstring path;
    if (!SystemPath(folder, &path)) throw FolderError(shown, ERROR_NO_UNICODE_TRANSLATION);
    // A folder's handle flushes with the right to add files to it, which
    // the process has had to make the file.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_ADD_FILE | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw FolderError(shown, ::GetLastError());
    if (!::FlushFileBuffers(handle)) {
      const DWORD code = ::GetLastError();
      // File systems that cannot flush a folder have nothing of it to flush.
      if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED &&
          code != ERROR_INVALID_PARAMETER) {
        ::CloseHandle(handle);
        throw FolderError(shown, code);
      }
    }
    ::CloseHandle(handle);
  }

  NameFacts Look(const std::string& name, bool follow) override {
    std::wstring path;
    if (!SystemPath(name, &path)) return {};  // no file has a name that is no UTF-8
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      return {NotFound(::GetLastError()) ? NameKind::kNone : NameKind::kOther, 0};
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && follow) {
      // What the chain of links ends in, as an open of the name finds it.
      const HANDLE end = OpenToLook(path, /*follow=*/true);
      if (end == INVALID_HANDLE_VALUE) {
        return {NotFound(::GetLastError()) ? NameKind::kNone : NameKind::kOther, 0};
      }
      FileFacts facts;
      const bool known = FactsOf(end, &facts);
      ::CloseHandle(end);
      if (!known) return {NameKind::kOther, 0};
      if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return {NameKind::kDirectory, 0, facts.identity.modified_ns};
      }
      return {NameKind::kFile, facts.identity.size, facts.identity.modified_ns};
    }
    NameFacts facts =
        FactsOfAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    ULARGE_INTEGER written;
    written.LowPart = data.ftLastWriteTime.dwLowDateTime;
    written.HighPart = data.ftLastWriteTime.dwHighDateTime;
    facts.modified_ns = Nanoseconds(static_cast<LONGLONG>(written.QuadPart));
    return facts;
  }

  std::vector<FolderEntry> ListFolder(const std::string& folder, bool sizes) override {
    return ListFolderAt(folder, folder, sizes);
  }

  // ListFolder of the folder at (as the system takes it), shown as folder.
  std::vector<FolderEntry> ListFolderAt(const std::string& at, const std::string& folder,
                                        bool sizes) {
    std::wstring path;
    if (!SystemPath(at, &path)) throw OpenFolderError(folder, ERROR_NO_UNICODE_TRANSLATION);
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW((path + L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) throw OpenFolderError(folder, ::GetLastError());
    std::vector<FolderEntry> entries;
    const std::string prefix =
        at.empty() || at.find_last_of(kDirSeparators) == at.size() - 1 ? at : at + "\\";
    do {
      const std::string name = NarrowToUtf8(found.cFileName);
      if (name == "." || name == "..") continue;
      const NameFacts own =
          FactsOfAttributes(found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow);
      FolderEntry entry{name, own.kind, own.kind, sizes ? own.size : 0};
      if (own.kind == NameKind::kLink) {
        const NameFacts end = Look(prefix + name, true);
        entry.leads_to = end.kind;
        entry.size = sizes ? end.size : 0;
      }
      entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) throw OpenFolderError(folder, code);
    return entries;
  }

  std::string IdentityKey(const std::string& name) override {
    std::wstring path;
    if (!SystemPath(name, &path)) return {};
    const HANDLE handle = OpenToLook(path, /*follow=*/true);
    if (handle == INVALID_HANDLE_VALUE) return {};
    FileFacts facts;
    const bool known = FactsOf(handle, &facts);
    ::CloseHandle(handle);
    if (!known) return {};
    return std::to_string(facts.identity.device) + ":" + std::to_string(facts.identity.inode);
  }

  // Windows has no call that swaps two names in one step.
  bool Exchange(const std::string&, const std::string&) override { return false; }

  std::shared_ptr<Folder> OpenFolderAs(const std::string& path, const std::string& shown) override {
    return OpenWindowsFolder(shown, path.empty() || path.back() == ':' ? path + "." : path, true,
                             path);
  }

  // Opens an existing regular file without following a link under its
  // name: a symbolic link or a junction is refused ("Is a symbolic link");
  // any other reparse point (a file of the cloud) is the file itself.
  // at is the name as the system takes it, name as messages show it.
  std::unique_ptr<FileStream> OpenNoLink(const std::string& at, const std::string& name,
                                         OpenMode mode) {
    FileFacts facts;
    HANDLE handle = INVALID_HANDLE_VALUE;
    try {
      handle = OpenPlain(name, OpenWayOf(mode, true), &facts, &at);
    } catch (const EFileError&) {
      std::wstring path;
      const DWORD attributes =
          SystemPath(at, &path) ? ::GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw;
      }
      std::string target;
      const HANDLE link = OpenToLook(path, /*follow=*/false);
      const bool is_link = link != INVALID_HANDLE_VALUE && LinkTarget(link, name, &target);
      if (link != INVALID_HANDLE_VALUE) ::CloseHandle(link);
      if (is_link) throw FileErrorWithReason("open", name, "Is a symbolic link");
      handle = OpenPlain(name, OpenWayOf(mode, false), &facts, &at);
    }
    return std::make_unique<WindowsFileStream>(handle, name, facts, false);
  }

  // Creates the file for CreateUnnamed: hidden, under the hidden name
  // (shown as name in messages), with the right to rename and remove it
  // through its handle.
  std::unique_ptr<FileStream> CreateHidden(const std::string& hidden, const std::string& name,
                                           const std::string& target) {
    std::wstring wide_target, full(32768, L'\0');
    if (!SystemPath(target, &wide_target)) {
      throw WindowsFileError("create", name, ERROR_NO_UNICODE_TRANSLATION);
    }
    const DWORD n = ::GetFullPathNameW(wide_target.c_str(), static_cast<DWORD>(full.size()),
                                       full.data(), nullptr);
    if (n == 0 || n >= full.size()) throw WindowsFileError("create", name, ::GetLastError());
    full.resize(n);
    FileFacts facts;
    bool secured = false;
    HANDLE handle;
    try {
      handle = OpenPlain(
          hidden,
          {"create", GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, true, true, &secured},
          &facts);
    } catch (const EFileError& e) {
      // The message names the file that was to be made.
      const std::string what = e.what();
      const size_t reason = what.find(": ");
      throw FileErrorWithReason("create", name,
                                reason == std::string::npos ? what : what.substr(reason + 2));
    }
    facts.attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!SetAttributes(handle, facts.attributes)) {
      const DWORD code = ::GetLastError();
      FILE_DISPOSITION_INFO disposition{TRUE};
      ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
      ::CloseHandle(handle);
      throw WindowsFileError("create", name, code);
    }
    auto stream = std::make_unique<WindowsFileStream>(handle, name, facts, secured);
    stream->MakeUnnamed(std::move(full));
    return stream;
  }

 private:
  static bool NotFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME;
  }

  // What the attributes of a name (not followed) tell of it.
  static NameFacts FactsOfAttributes(DWORD attributes, DWORD size_high, DWORD size_low) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {NameKind::kLink, 0};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {NameKind::kDirectory, 0};
    if (attributes & FILE_ATTRIBUTE_DEVICE) return {NameKind::kOther, 0};
    return {NameKind::kFile, static_cast<int64_t>((uint64_t{size_high} << 32) | size_low)};
  }

  static EFileError OpenFolderError(const std::string& folder, DWORD code) {
    return EFileError("Cannot open folder " + folder + ": " + WindowsReason(code));
  }

  static EFileError FolderError(const std::string& folder, DWORD code) {
    return EFileError("Cannot write folder " + folder + ": " + WindowsReason(code));
  }
};

WindowsFileSystem& System();

// A folder of Windows: its name, and a handle that holds it in place.
// The calls name its entries to the system by the folder's path and theirs,
// which stay those of this folder while it is held; messages show them by
// the folder's name and theirs.
class WindowsFolder final : public Folder {
 public:
  // where: the folder as the system takes it, before its entries' names.
  WindowsFolder(HANDLE pin, std::string name, std::string where)
      : Folder(std::move(name)), pin_(pin), where_(std::move(where)) {
    if (!where_.empty() && kDirSeparators.find(where_.back()) == std::string_view::npos) {
      where_ += kSeparator;
    }
  }
  ~WindowsFolder() override { ::CloseHandle(pin_); }

  FolderFacts Facts() override {
    FolderFacts facts;
    FileFacts own;
    if (FactsOf(pin_, &own)) {
      facts.device = own.identity.device;
      facts.inode = own.identity.inode;
    }
    return facts;
  }

  std::unique_ptr<FileStream> Open(const std::string& entry, OpenMode mode) override {
    return System().OpenNoLink(At(entry), PathOf(entry), mode);
  }

  std::unique_ptr<FileStream> CreateNew(const std::string& entry) override {
    return System().CreateNewAt(At(entry), PathOf(entry));
  }

  // A file under a hidden name has its access only with SetAccess.
  std::unique_ptr<FileStream> CreateUnnamed(const std::string& entry, uint32_t) override {
    return System().CreateHidden(At(UnfinishedName(entry)), PathOf(entry), At(entry));
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return System().RenameNoReplace(At(from), At(to));
  }

  bool Exchange(const std::string&, const std::string&) override { return false; }

  bool Remove(const std::string& entry, const FileIdentity& file) override {
    return System().Remove(At(entry), file);
  }

  NameFacts Look(const std::string& entry) override { return System().Look(At(entry), false); }

  std::string IdentityKey(const std::string& entry) override {
    return System().IdentityKey(At(entry));
  }

  std::vector<FolderEntry> List(bool sizes) override {
    return System().ListFolderAt(where_, Shown(), sizes);
  }

  std::shared_ptr<Folder> OpenSubfolder(const std::string& entry) override {
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(kDirSeparators) != std::string::npos) {
      throw EFileError("Cannot open folder " + PathOf(entry) + ": " +
                       WindowsReason(ERROR_INVALID_NAME));
    }
    return OpenWindowsFolder(PathOf(entry), At(entry), false, At(entry));
  }

  FilePlace FollowLinks(const std::string& entry) override {
    const std::string name = PathOf(entry);
    const std::string end = System().ResolveLinksAt(At(entry), name);
    if (end == name) return {shared_from_this(), entry};
    const size_t base = FolderLength(end);
    return {System().OpenFolder(end.substr(0, base)), end.substr(base)};
  }

  void Sync() override { System().SyncFolderAt(At("x"), PathOf("x")); }

 private:
  // The name of entry as the system takes it.
  std::string At(std::string_view entry) const { return where_ + std::string(entry); }

  const HANDLE pin_;
  std::string where_;
};

std::shared_ptr<Folder> OpenWindowsFolder(const std::string& name, const std::string& path,
                                          bool follow, const std::string& where) {
  const std::string shown = name.empty() ? "." : name;
  std::wstring wide;
  if (!SystemPath(path, &wide)) {
    throw EFileError("Cannot open folder " + shown + ": " +
                     WindowsReason(ERROR_NO_UNICODE_TRANSLATION));
  }
  const HANDLE pin = ::CreateFileW(
      wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (pin == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    throw EFileError("Cannot open folder " + shown + ": " +
                     (code == ERROR_SHARING_VIOLATION ? std::string(kHeld) : WindowsReason(code)));
  }
  FileFacts facts;
  std::string refusal;
  if (!FactsOf(pin, &facts)) {
    refusal = WindowsReason(::GetLastError());
  } else if (!follow && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    refusal = "Is a symbolic link";
  } else if (!(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    refusal = WindowsReason(ERROR_DIRECTORY);
  }
  if (!refusal.empty()) {
    ::CloseHandle(pin);
    throw EFileError("Cannot open folder " + shown + ": " + refusal);
  }
  return std::make_shared<WindowsFolder>(pin, name, where);
}

}  // namespace

namespace {

WindowsFileSystem& System() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace

FileSystem& SystemFileSystem() { return System(); }

bool MakeFolder(const std::string& path) {
  std::wstring wide;
  // A new folder under the user's own folders inherits their access.
  return SystemPath(path, &wide) && ::CreateDirectoryW(wide.c_str(), nullptr) != 0;
}

std::string CurrentFolder() {
  const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return {};
  std::wstring wide(need, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(need, wide.data());
  if (n == 0 || n >= need) return {};
  wide.resize(n);
  std::string folder = NarrowToUtf8(wide);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder;
}

EFileError NameTakenError(const char* verb, const std::string& name) {
  return WindowsFileError(verb, name, ERROR_FILE_EXISTS);
}

std::optional<uint32_t> ProcessUser() { return std::nullopt; }

bool OnConsoleEvent(unsigned long event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
      sig = kSignalOfCtrlC;
      break;
    case CTRL_BREAK_EVENT:
      sig = kSignalOfCtrlBreak;
      break;
    case CTRL_CLOSE_EVENT:
      sig = kSignalOfClose;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = kSignalOfSessionEnd;
      break;
    default:
      return false;
  }
  if (!RequestStopIfStoppable(sig)) EndAsSignal(sig);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // The system ends the program as soon as this returns (or, at the
    // latest, a few seconds after the event): the rollback has that long,
    // and the program ends itself when it is done.
    for (;;) ::Sleep(INFINITE);
  }
  return true;
}

namespace {

BOOL WINAPI ConsoleHandler(DWORD event) { return OnConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

void InstallStopSignals() {
  // A Ctrl-C that the program was started to ignore never reaches a
  // handler: Windows keeps it ignored itself.
  ::SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

void EndAsSignal(int /*sig*/) {
  // As the system's own handler ends a program for each of the events.
  ::ExitProcess(kStoppedExitStatus);
}

}  // namespace vorbel
