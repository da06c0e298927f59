#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "bufferedstream.h"
#include "platform.h"
#include "platform_win.h"

// The Windows implementation of the platform layer: a file opened with no
// sharing at all (share mode 0), so that no other opener holds it while we
// do, and a rename that never replaces (MoveFileExW without
// MOVEFILE_REPLACE_EXISTING). Names are UTF-8 in the program and UTF-16 at
// the system; every message is the one of the POSIX layer, with Windows'
// own reason.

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

// The permission bits that stand for the attributes of a file.
uint32_t BitsOf(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u; }

// A file opened with share mode 0: no other opener can hold it at the same
// time, whatever sharing it asks for, so its size is tracked by the
// buffering. Reads and writes carry their offset (OVERLAPPED on a
// synchronous handle), as pread and pwrite do.
class WindowsFileStream final : public BufferedFileStream {
 public:
  WindowsFileStream(HANDLE handle, std::string name, int64_t size, DWORD attributes)
      : BufferedFileStream(std::move(name), size), handle_(handle), attributes_(attributes) {}

  ~WindowsFileStream() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      FlushQuietly();
      ::CloseHandle(handle_);
    }
  }

  void Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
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

  std::optional<uint32_t> Permissions() const override { return BitsOf(attributes_); }

  void SetPermissions(uint32_t bits) override {
    const bool read_only = (bits & 0222) == 0;
    if (read_only == ((attributes_ & FILE_ATTRIBUTE_READONLY) != 0)) return;
    // "Normal" stands only for no other attribute at all; a zero would mean
    // "leave the attributes as they are".
    DWORD attributes = attributes_ & ~DWORD{FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY};
    if (read_only) attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributes;
    if (!::SetFileInformationByHandle(handle_, FileBasicInfo, &info, sizeof info)) {
      throw WindowsFileError("change the permissions of", name(), ::GetLastError());
    }
    attributes_ = attributes;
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
  HANDLE handle_;
  DWORD attributes_;
};

// What an open refused with a system error raises. The message carries no
// reason yet, as on POSIX.
EFileError OpenError(const char* verb, const std::string& name, DWORD /*code*/) {
  return EFileError(std::string("Cannot ") + verb + " file " + name);
}

// Opens or creates name with no sharing and checks that it is a plain file
// on a disk (no device, pipe or directory, and with no_links no link
// either). Returns INVALID_HANDLE_VALUE with *code set when it fails;
// otherwise fills size and attributes.
HANDLE OpenPlain(const std::string& name, DWORD access, DWORD disposition, bool no_links,
                 int64_t* size, DWORD* attributes, DWORD* code) {
  std::wstring path;
  if (!SystemPath(name, &path)) {
    *code = ERROR_NO_UNICODE_TRANSLATION;
    return INVALID_HANDLE_VALUE;
  }
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (no_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE handle = ::CreateFileW(path.c_str(), access, /*share mode: none*/ 0, nullptr,
                                      disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *code = ::GetLastError();
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (no_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(handle);
    *code = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  *size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  *attributes = info.dwFileAttributes;
  return handle;
}

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    const DWORD access = mode == OpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    int64_t size = 0;
    DWORD attributes = 0, code = 0;
    const HANDLE handle =
        OpenPlain(name, access, OPEN_EXISTING, /*no_links=*/false, &size, &attributes, &code);
    if (handle == INVALID_HANDLE_VALUE) throw OpenError("open", name, code);
    return std::make_unique<WindowsFileStream>(handle, name, size, attributes);
  }

  std::unique_ptr<FileStream> Create(const std::string& name) override {
    // The open without sharing comes before the emptying, so a file that
    // another opener holds is never emptied (CREATE_ALWAYS would also reset
    // the attributes of a file it may not empty in the end).
    int64_t size = 0;
    DWORD attributes = 0, code = 0;
    const HANDLE handle = OpenPlain(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                                    /*no_links=*/true, &size, &attributes, &code);
    if (handle == INVALID_HANDLE_VALUE) throw OpenError("create", name, code);
    if (size != 0 && !SetEnd(handle, 0)) {
      code = ::GetLastError();
      ::CloseHandle(handle);
      throw OpenError("create", name, code);
    }
    return std::make_unique<WindowsFileStream>(handle, name, 0, attributes);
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

  bool Remove(const std::string& name) override {
    std::wstring path;
    if (!SystemPath(name, &path)) return false;
    if (::DeleteFileW(path.c_str())) return true;
    // Windows refuses to remove a read-only file, which POSIX removes like
    // any other; the attribute goes first, and comes back if the removal
    // still fails.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
    DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileAttributesW(path.c_str(), writable)) return false;
    if (::DeleteFileW(path.c_str())) return true;
    ::SetFileAttributesW(path.c_str(), attributes);
    return false;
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
};

}  // namespace

FileSystem& SystemFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace vorbel
