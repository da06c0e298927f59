// The platform layer: a file stream and the few file-system calls the
// conversion needs. Everything above this header speaks only to FileSystem
// and FileStream, so tests can put a disk that fails on demand in place of
// the real one (see SetFileSystem). Each system's implementation lives in
// a file of its own (platform_posix.cpp, platform_win.cpp); names are UTF-8
// on every system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorbel {

// The error of the file stream and the file system. It carries only its
// message, e.g. "Cannot open file map.vbl".
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the error "Cannot <verb> file <name>: <reason>", e.g. "Cannot
// write file map.vbl: No space left on device".
EFileError FileErrorWithReason(const char* verb, const std::string& name,
                               const std::string& reason);

// Returns FileErrorWithReason with the C library's text for errno err.
EFileError SystemFileError(const char* verb, const std::string& name, int err);

// The characters that end a directory in a file name: '/' everywhere, and
// on Windows also the backslash and the ':' of a drive ("C:map.vbl").
#ifdef _WIN32
inline constexpr std::string_view kDirSeparators = "/\\:";
#else
inline constexpr std::string_view kDirSeparators = "/";
#endif

// An open file, held exclusively: no other opener holds it at the same time,
// so its size cannot change under us. Reads and writes act at Position() and
// advance it. An implementation may buffer; Flush() or Close() pushes every
// buffered write to the operating system and reports any failure.
class FileStream {
 public:
  virtual ~FileStream() = default;
  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Reads up to n bytes into buf and returns how many were read: fewer at
  // the end of the file, which is not an error. Throws EFileError
  // "Cannot read file NAME: REASON" when the system reports a read error.
  virtual int64_t Read(void* buf, int64_t n) = 0;

  // Writes n bytes from buf. Throws EFileError "Cannot write file NAME:
  // REASON" when the write fails or the disk takes only part of it.
  virtual void Write(const void* buf, int64_t n) = 0;

  // Writes n zero bytes, as Write of a zero-filled buffer would.
  virtual void WriteZeros(int64_t n);

  // Moves the position to pos bytes from the start of the file (pos >= 0).
  virtual void Seek(int64_t pos) = 0;

  // Moves the position to the end of the file.
  virtual void SeekEnd() = 0;

  // Returns the current position.
  virtual int64_t Position() const = 0;

  // Returns the size of the file, including buffered writes.
  virtual int64_t Size() const = 0;

  // Pushes buffered writes to the system; throws EFileError on failure.
  virtual void Flush() = 0;

  // Flushes and closes the file; throws EFileError on failure. Afterwards
  // the stream may only be destroyed. The destructor closes without
  // reporting, for the paths on which an error is already on its way.
  virtual void Close() = 0;

  // Returns the file's permission bits (rwx for owner, group and others),
  // or nothing where the platform has none. On Windows they stand for the
  // read-only attribute: 0444 when it is set, else 0666.
  virtual std::optional<uint32_t> Permissions() const = 0;

  // Gives the file the permission bits from Permissions(); throws EFileError.
  // On Windows, bits without any write bit set the read-only attribute.
  virtual void SetPermissions(uint32_t bits) = 0;
};

enum class OpenMode { kRead, kReadWrite };

// The file system: opening, creating, renaming and removing by name. Names
// are byte strings, resolved against the process's current directory.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file, not shared with other openers. Throws EFileError
  // "Cannot open file NAME" when it does not exist, access is refused, it is
  // not a regular file, or another opener holds it.
  virtual std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) = 0;

  // Creates a file for reading and writing, not shared, emptying an existing
  // file of that name. A file that another opener holds is never emptied.
  // Throws EFileError "Cannot create file NAME".
  virtual std::unique_ptr<FileStream> Create(const std::string& name) = 0;

  // Renames from to to in one step, never replacing an existing file of the
  // name to. Returns false, having changed nothing, when it cannot.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;

  // Removes the file name (not a directory), whatever its permission bits
  // (on Windows, also when it is read-only). Returns false when it cannot.
  virtual bool Remove(const std::string& name) = 0;

  // Returns true when anything (a file, a directory, a link, even a
  // dangling one) has this name.
  virtual bool Exists(const std::string& name) = 0;
};

// The real file system of the machine.
FileSystem& SystemFileSystem();

// Returns the file system that the object files and the conversion use:
// the system's, unless a test has installed another.
FileSystem& CurrentFileSystem();

// Installs fs as the current file system (nullptr: the system's again) and
// returns the one it replaces. For tests.
FileSystem* SetFileSystem(FileSystem* fs);

}  // namespace vorbel
