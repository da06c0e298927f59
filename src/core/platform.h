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
#include <utility>
#include <vector>

namespace vorbel {

// The error of the file stream and the file system. It carries only its
// message, e.g. "Cannot open file map.vbl: Permission denied".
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

  bool operator==(const FileIdentity&) const = default;
};

// Who may do what with a file, as far as the system keeps it beside the
// bytes. A field that the platform does not have stays empty.
struct FileAccess {
  std::optional<uint32_t> owner;        // the owning user's id
  std::optional<uint32_t> group;        // the owning group's id
  std::optional<uint32_t> permissions;  // rwx bits for owner, group and others
  // The extended attributes, name and value, access control lists among
  // them.
  std::vector<std::pair<std::string, std::string>> attributes;
};

// What a name stands for, the name itself looked at (a link is not followed).
enum class NameKind { kNone, kFile, kDirectory, kLink, kOther };

// An open file, held exclusively: no other opener that locks holds it at
// the same time, so its size does not change under us. (A program that
// ignores locks may still write to it; ChangedSinceOpen tells.) Reads and
// writes act at Position() and advance it. An implementation may buffer;
// Flush() or Close() pushes every buffered write to the operating system
// and reports any failure.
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

  // Flushes, then has the system put the file's bytes and size on the disk
  // before it returns. Throws EFileError "Cannot write file NAME: REASON".
  virtual void Sync() = 0;

  // Flushes and closes the file; throws EFileError on failure. Afterwards
  // the stream may only be destroyed. The destructor closes without
  // reporting, for the paths on which an error is already on its way.
  virtual void Close() = 0;

  // Returns the identity of the file as it was when it was opened (for a
  // file that Create emptied: as it was emptied), the same for the stream's
  // whole life; asks the system nothing.
  virtual FileIdentity Identity() const = 0;

  // Returns true when the file as the system has it now differs from
  // Identity(): in its size, its modification or change time (another
  // program wrote to it through a descriptor of its own, or changed its
  // access), or its device and inode. Writes through this stream count
  // too. Throws EFileError "Cannot read file NAME: REASON" when the system
  // cannot tell.
  virtual bool ChangedSinceOpen() const = 0;

  // Returns the file's access: its owner, group and permission bits as at
  // the open (a change of them since shows in ChangedSinceOpen), and every
  // extended attribute the process can read now. A file system without
  // extended attributes gives none. Throws EFileError "Cannot read file
  // NAME: REASON".
  virtual FileAccess Access() const = 0;

  // Gives the file the access of another file (from its Access()), in this
  // order: owner and group, where the process may set them (as the
  // superuser always; another user only a group it belongs to); then the
  // permission bits; then the extended attributes, so that an access
  // control list ends up matching the bits. An extended attribute of this
  // file that access lacks is removed, unless it belongs to the system's
  // security labels. Attributes that the file system does not have, or
  // that only a privileged process may set, are left out without a word.
  // Any other failure throws EFileError "Cannot set the access of file
  // NAME: REASON", the file then left as far as it got.
  virtual void SetAccess(const FileAccess& access) = 0;

  // Returns the identity of the file as the system has it now (buffered
  // writes not counted). A rename of the file changes its change time but
  // nothing else. Throws EFileError "Cannot read file NAME: REASON".
  virtual FileIdentity IdentityNow() const = 0;

  // Flushes, then gives the file the modification time modified_ns (ns
  // since 1970); a later write would change it again. Throws EFileError.
  virtual void SetModified(int64_t modified_ns) = 0;
};

enum class OpenMode { kRead, kReadWrite };

// The file system: opening, creating, renaming and removing by name. Names
// are byte strings, resolved against the process's current directory. The
// errors of opening and creating end in the reason in plain words: the
// system's own ("Permission denied", "No such file or directory", "Is a
// directory", "File name too long", ...), "Held by another program" for a
// file that another opener holds, or "Is not a regular file".
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file, not shared with other openers, for
  // reading only or for reading and writing. A file that only grants
  // reading opens for reading. Throws EFileError "Cannot open file NAME:
  // REASON" when it does not exist, access is refused, it is no regular
  // file (a FIFO fails at once), or another opener holds it.
  virtual std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) = 0;

  // Creates a file for reading and writing, not shared, emptying an existing
  // file of that name. A file that another opener holds is never emptied.
  // Throws EFileError "Cannot create file NAME: REASON".
  virtual std::unique_ptr<FileStream> Create(const std::string& name) = 0;

  // Creates a new, empty file for reading and writing, not shared, and only
  // where nothing at all has the name (not even a dangling link): whatever
  // has it is left alone. The file grants access to its owner only until
  // SetAccess says otherwise. Throws EFileError "Cannot create file NAME:
  // REASON" ("File exists" when the name is taken).
  virtual std::unique_ptr<FileStream> CreateNew(const std::string& name) = 0;

  // Renames from to to in one step, never replacing an existing file of the
  // name to. Returns false, having changed nothing, when it cannot.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;

  // Removes the name when it still names the file of identity file (same
  // device and inode), looked at just before the removal; anything else
  // under the name stays. Returns false when nothing was removed.
  virtual bool Remove(const std::string& name, const FileIdentity& file) = 0;

  // Returns true when anything (a file, a directory, a link, even a
  // dangling one) has this name.
  virtual bool Exists(const std::string& name) = 0;

  // Returns the name of the file that name leads to: name itself when it is
  // no symbolic link (or nothing has it), else the end of its chain of
  // links, a relative link taken from the folder of the link. Throws
  // EFileError "Cannot open file NAME: REASON" when the chain ends in
  // nothing ("It links to T, which does not exist"), in something that is no
  // regular file ("It links to T, which is not a regular file") or does not
  // end.
  virtual std::string ResolveLinks(const std::string& name) = 0;

  // Has the system put the folder entry of name (its folder's list of
  // names) on the disk before it returns. Throws EFileError "Cannot write
  // folder FOLDER: REASON".
  virtual void SyncFolder(const std::string& name) = 0;

  // The calls below pass to the system's file system unless a test's file
  // system has its own.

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

// Installs handlers for the signals that ask a program to end from outside:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (on a platform without them, its own
// such events: the console's interrupt, its closing, the end of the
// session, under the nearest of these numbers). While a stoppable stretch
// runs (StoppableStretch in stop.h), such a signal asks for a stop with its
// number (RequestStop) and the program goes on to its next safe point; at
// any other time it ends the program at once, as it would have without a
// handler. A signal that the program was started with ignored stays
// ignored. Call once, before the first conversion.
void InstallStopSignals();

// Ends the program as the signal sig ends a program that has no handler for
// it, so that the shell sees the usual status; where that would not end it,
// exits with status 128 + sig. Safe to call from a signal handler.
[[noreturn]] void EndAsSignal(int sig);

}  // namespace vorbel
