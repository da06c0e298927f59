// The platform layer: a file stream and the few file-system calls the
// conversion needs. Everything above this header speaks only to FileSystem
// and FileStream, so tests can put a disk that fails on demand in place of
// the real one (see SetFileSystem). The POSIX implementation lives in
// platform.cpp; a Windows one would be added there and nowhere else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vorbel {

// The error of the file stream and the file system. It carries only its
// message, e.g. "Cannot open file map.vbl".
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the error "Cannot <verb> file <name>: <reason of err>", e.g.
// "Cannot write file map.vbl: No space left on device".
EFileError SystemFileError(const char* verb, const std::string& name, int err);

// What tells an open file from every other, and the last change of its
// bytes. Two names of one file give the same device and inode; a write
// changes the size or the modification time; any change of the file, its
// attributes included, changes the change time.
struct FileIdentity {
  uint64_t device = 0;      // the file system that holds the file
  uint64_t inode = 0;       // the file within that file system
  int64_t size = 0;         // bytes, as the system has them
  int64_t modified_ns = 0;  // last change of the bytes, ns since 1970
  int64_t changed_ns = 0;   // last change of the bytes or the attributes, ns since 1970

  // Returns true when both describe the same file, changed or not.
  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};

// What a name stands for, the name itself looked at (a link is not followed).
enum class NameKind { kNone, kFile, kDirectory, kLink, kOther };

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
  // or nothing where the platform has none.
  virtual std::optional<uint32_t> Permissions() const = 0;

  // Gives the file the permission bits from Permissions(); throws EFileError.
  virtual void SetPermissions(uint32_t bits) = 0;

  // Returns the identity of the open file as the system has it now
  // (buffered writes not counted). Throws EFileError "Cannot read file
  // NAME: REASON" when the system cannot tell.
  virtual FileIdentity Identity() const = 0;

  // Flushes, then gives the file the modification time modified_ns (ns
  // since 1970); a later write would change it again. Throws EFileError.
  virtual void SetModified(int64_t modified_ns) = 0;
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

  // Removes the file name (not a directory). Returns false when it cannot.
  virtual bool Remove(const std::string& name) = 0;

  // Returns true when anything (a file, a directory, a link, even a
  // dangling one) has this name.
  virtual bool Exists(const std::string& name) = 0;

  // The calls below pass to the system's file system unless a test's file
  // system has its own.

  // Removes the name when it still names the file of identity file (same
  // device and inode), looked at just before the removal; anything else
  // under the name stays. Returns false when nothing was removed.
  virtual bool Remove(const std::string& name, const FileIdentity& file);

  // Returns what has the name now, without following a link.
  virtual NameKind KindOf(const std::string& name);

  // Swaps the files of the two names in one step: neither name is ever
  // free. Returns false, having changed nothing, when the file system
  // cannot swap names (the caller then takes the long way); throws
  // EFileError "Cannot rename file A: REASON" for any other failure.
  virtual bool Exchange(const std::string& a, const std::string& b);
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
