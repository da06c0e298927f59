// The platform layer: a file stream and the few file-system calls the
// conversion needs. Everything above this header speaks only to FileSystem
// and FileStream, so tests can put a disk that fails on demand in place of
// the real one (see SetFileSystem). Each system's implementation lives in
// a file of its own (platform_posix.cpp, platform_win.cpp); names are UTF-8
// on every system.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorbel {

// The error of the file stream and the file system. It carries only its
// message, e.g. "Cannot open file map.vbl: Permission denied".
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

// Returns the error "Cannot <verb> file <name>: <reason>" for a name that
// is taken, with the system's words for it ("File exists").
EFileError NameTakenError(const char* verb, const std::string& name);

// Returns the id of the user whom the process acts for (the effective
// user), or none where the system keeps no such number (Windows).
std::optional<uint32_t> ProcessUser();

// The characters that end a directory in a file name: '/' everywhere, and
// on Windows also the backslash and the ':' of a drive ("C:map.vbl").
#ifdef _WIN32
inline constexpr std::string_view kDirSeparators = "/\\:";
#else
inline constexpr std::string_view kDirSeparators = "/";
#endif

// Returns the length of the folder part of name, with its last separator:
// 0 for a bare name.
inline size_t FolderLength(std::string_view name) {
  const size_t end = name.find_last_of(kDirSeparators);
  return end == std::string_view::npos ? 0 : end + 1;
}

// Returns the folder part of name, with its last separator, or "" for a
// bare name.
inline std::string FolderOf(std::string_view name) {
  return std::string(name.substr(0, FolderLength(name)));
}

// The separator that the program puts between a folder and a name in it,
// the system's own.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// What tells an open file from every other, and the last change of its
// bytes. Two names of one file give the same device and inode; a write
// changes the size or the modification time; any change of the file, its
// attributes included, changes the change time. (On Windows the device is
// the volume's serial number, the inode the file's index on the volume.)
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
  // Windows: the file's owner, group and access control list, as the
  // system's self-relative security descriptor (empty where the file
  // system keeps none). Windows has no permission bits: permissions stand
  // for the read-only attribute there, 0444 when it is set, else 0666.
  std::string security_descriptor;
};

// Returns the permission bits that a file given access has until its
// extended attributes are set (FileStream::SetAccess): the bits, or where
// access has extended attributes only their owner's part, since an access
// control list among them may shut out some whom the bits alone let in.
inline uint32_t BitsBeforeAttributes(const FileAccess& access, uint32_t bits) {
  return access.attributes.empty() ? bits : bits & 0700;
}

// What a name stands for: nothing, a regular file, a folder, a symbolic
// link (on Windows also a junction), or something else (a FIFO, a device).
enum class NameKind { kNone, kFile, kDirectory, kLink, kOther };

// What has a name, as FileSystem::Look finds it.
struct NameFacts {
  NameKind kind = NameKind::kNone;
  int64_t size = 0;         // bytes, of a regular file
  int64_t modified_ns = 0;  // last change of its bytes (of a folder: its names), ns since 1970
};

// One entry of a folder, as FileSystem::ListFolder gives it.
struct FolderEntry {
  std::string name;                     // the entry's own name, without the folder
  NameKind kind = NameKind::kNone;      // the entry itself: kLink for a link
  NameKind leads_to = NameKind::kNone;  // for a link what it leads to, else kind
  int64_t size = 0;  // bytes of the regular file it is or leads to, when asked for
};

// An open file, held exclusively (unless opened with kReadShared): no
// other opener that locks holds it at the same time, so its size does not
// change under us. (A program that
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

  // Reads as Read does, but takes no more of the file than these n bytes:
  // a stream that buffers gives what its buffer holds of them and reads
  // the rest alone, nothing ahead (the default is Read). For a look at a
  // file's first bytes, and for reads of which the bytes that follow are
  // read already or not wanted.
  virtual int64_t ReadNoMore(void* buf, int64_t n) { return Read(buf, n); }

  // Reads up to n bytes at offset pos into buf, as ReadNoMore at pos
  // would, and leaves the position where it was. It may be called from
  // several threads at once while nothing writes to the stream, each call
  // standing alone: the file is read where it is (a positional read), not
  // through the stream's buffer. The default takes turns, seeking and
  // reading, for streams that cannot do better.
  virtual int64_t ReadFrom(int64_t pos, void* buf, int64_t n);

  // Writes n bytes from buf. Throws EFileError "Cannot write file NAME:
  // REASON" when the write fails or the disk takes only part of it.
  virtual void Write(const void* buf, int64_t n) = 0;

  // Writes n zero bytes, as Write of a zero-filled buffer would.
  virtual void WriteZeros(int64_t n);

  // Writes the na bytes at a and then the nb bytes at b, as Write of each
  // in turn would (the default), but where it can with one call to the
  // system, so that it sees one write of na + nb bytes.
  virtual void WriteTwo(const void* a, int64_t na, const void* b, int64_t nb);

  // Sets aside the disk space of the n bytes at pos, which lie within the
  // file's size, so that writing them later allocates nothing; their
  // contents, the size and the position stay as they are. Throws EFileError
  // "Cannot write file NAME: REASON" when the disk has no room for them.
  // Does nothing where the platform or the file system cannot (the
  // default).
  virtual void Reserve(int64_t pos, int64_t n);

  // Gives back the disk space of the n bytes at pos, which lie within the
  // file's size and which nothing has written since Reserve set them aside:
  // they become a hole again, and still read as zero. Never fails; does
  // nothing where the platform or the file system cannot (the default).
  virtual void Unreserve(int64_t pos, int64_t n);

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
  // extended attributes gives none. (On Windows: the read-only attribute as
  // at the open, and the security descriptor now.) Throws EFileError
  // "Cannot read file NAME: REASON".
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
  // NAME: REASON", the file then left as far as it got. (On Windows: the
  // owner and group of the security descriptor where the process may set
  // them, then its access control list, inherited from the folder where
  // the original's was, then the read-only attribute.)
  virtual void SetAccess(const FileAccess& access) = 0;

  // Returns the identity of the file as the system has it now (buffered
  // writes not counted). A rename of the file changes its change time but
  // nothing else. Throws EFileError "Cannot read file NAME: REASON".
  virtual FileIdentity IdentityNow() const = 0;

  // Flushes, then gives the file the modification time modified_ns (ns
  // since 1970); a later write would change it again. Throws EFileError.
  virtual void SetModified(int64_t modified_ns) = 0;

  // For a file that Folder::CreateUnnamed made: gives it the name it was
  // made for, only where nothing has that name yet, and returns true; from
  // then on it is a file like any other. Returns false, having changed
  // nothing, when the name is taken. A file that is destroyed without a
  // name is gone with it. Throws EFileError "Cannot create file NAME:
  // REASON" for any other failure. Any other stream refuses (the default).
  virtual bool Publish();

 private:
  std::mutex read_from_;  // the turns of the default ReadFrom
};

// How FileSystem::Open and Folder::Open open a file: for reading or for
// reading and writing, held against every other opener that locks; or
// (kReadShared) for reading only and held against no one. A file opened
// so takes no lock, so it opens while another opener holds the file and
// keeps no other opener out meanwhile; on Windows it lets every other
// opener read, write, rename and remove the file, though an opener that
// shares nothing, as kRead and kReadWrite do there, still cannot open a
// file that it has open. For a reader that only looks at a map, such as
// its picture, and must never keep a conversion from it: a conversion
// never changes the bytes of a file it holds, so such a reader still sees
// them whole. Its stream's Size() is the file's size at the open.
enum class OpenMode { kRead, kReadWrite, kReadShared };

// What a folder is, as the system had it when the folder was first asked.
struct FolderFacts {
  uint64_t device = 0;  // the file system that holds it
  uint64_t inode = 0;   // the folder within that file system
  // The owning user's id (none where the system keeps no such number).
  std::optional<uint32_t> owner;
  // Everyone may add names to it, but only a name's owner or the folder's
  // may take one away (a sticky folder writable by all, as /tmp).
  bool shared = false;
};

class Folder;

// A file's place: an open folder and the name of the file in it.
struct FilePlace {
  std::shared_ptr<Folder> folder;
  std::string entry;

  // Returns the file's name as messages show it (Folder::PathOf).
  std::string Path() const;
};

// A file's place and the file there, open.
struct PlacedStream {
  FilePlace place;
  std::unique_ptr<FileStream> stream;
};

// The reason of a folder's refusal to follow a symbolic link that another
// user left in a shared folder (FolderFacts::shared): the system follows
// such a link only for its owner or the folder's, and so does the program.
inline constexpr const char* kOthersLink =
    "It is another user's link in a shared folder, which is not followed";

// A folder opened once. Every call names an entry of it (a bare name,
// never a path) and acts in this folder whatever happens meanwhile to the
// names that led to it: a folder on the way that is renamed, or swapped
// for a link, changes nothing that is done here. No call follows a
// symbolic link unless it says so. On Windows the folder is held open so
// that no one may rename it or any folder above it while it is held, and
// an entry that is a link or a junction counts as a link.
//
// A folder may be used from several threads at once. Errors name the
// entry as PathOf gives it.
class Folder : public std::enable_shared_from_this<Folder> {
 public:
  virtual ~Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Returns the folder's name as it was given, ending in a separator ("" for
  // the current folder): what messages show before an entry's name.
  const std::string& Name() const { return name_; }

  // Returns the name of an entry as messages show it: Name() and entry.
  std::string PathOf(std::string_view entry) const { return name_ + std::string(entry); }

  // Returns the folder's own name as messages about it show it: Name()
  // without its last separator (unless that is all it is), "." for the
  // current folder.
  std::string Shown() const;

  // Returns what the folder is; the system is asked once.
  virtual FolderFacts Facts() = 0;

  // Opens the regular file entry, as FileSystem::Open does; a symbolic link
  // under the name is refused ("Is a symbolic link"), never followed.
  virtual std::unique_ptr<FileStream> Open(const std::string& entry, OpenMode mode) = 0;

  // Opens the regular file that entry leads to, as Open does the entry of
  // the place that FollowLinks gives, and returns that place and the
  // stream. Throws as the two do.
  virtual PlacedStream OpenFollowing(const std::string& entry, OpenMode mode);

  // Creates the new file entry, as FileSystem::CreateNew does.
  virtual std::unique_ptr<FileStream> CreateNew(const std::string& entry) = 0;

  // Creates a file for reading and writing that no name shows and only
  // its owner can open, made to become entry through Publish: on Linux a
  // file of the folder without a name, elsewhere (or where the file system
  // cannot) a file under the hidden name UnfinishedName(entry), which an
  // interrupted program may leave behind. A file without a name gets the
  // permission bits permissions at once (as the process's umask lets it),
  // since no one but its owner can reach it: the bits of the access it is
  // to get, as BitsBeforeAttributes gives them, spare a call to set them.
  // One under the hidden name grants its owner alone (0600). Throws
  // EFileError "Cannot create file NAME: REASON" for entry's NAME ("File
  // exists" when the hidden name is taken).
  virtual std::unique_ptr<FileStream> CreateUnnamed(const std::string& entry,
                                                    uint32_t permissions) = 0;

  // Renames from to to in one step, never replacing anything under to.
  // Returns false, having changed nothing, when it cannot.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;

  // Swaps the files of the two entries in one step, as
  // FileSystem::Exchange does.
  virtual bool Exchange(const std::string& a, const std::string& b) = 0;

  // Removes entry when it still names the file of identity file, as
  // FileSystem::Remove does.
  virtual bool Remove(const std::string& entry, const FileIdentity& file) = 0;

  // Returns what has the name entry now, the name itself (a link is
  // kLink). Never throws, as FileSystem::Look.
  virtual NameFacts Look(const std::string& entry) = 0;

  // Returns the text of FileSystem::IdentityKey for the file or folder
  // that entry leads to (links followed from this folder), or an empty
  // text when nothing has the name or it cannot be looked at.
  virtual std::string IdentityKey(const std::string& entry) = 0;

  // Returns the folder's entries, as FileSystem::ListFolder does (what a
  // link leads to taken from this folder). Throws EFileError "Cannot open
  // folder NAME: REASON".
  virtual std::vector<FolderEntry> List(bool sizes) = 0;

  // Opens the folder entry of this folder, never through a link (Windows:
  // nor a junction): "Cannot open folder NAME: Is a symbolic link". entry
  // must be a name in the folder, not "." or "..". Throws EFileError
  // "Cannot open folder NAME: REASON".
  virtual std::shared_ptr<Folder> OpenSubfolder(const std::string& entry) = 0;

  // Returns the place of the file that entry leads to: this folder and
  // entry itself when it is no symbolic link (or nothing has it), else
  // the end of its chain of links, in its folder opened from this one (a
  // relative link taken from the folder of the link). Throws EFileError
  // "Cannot open file NAME: REASON" as FileSystem::ResolveLinks does, and
  // with kOthersLink for a link that another user left in a shared folder
  // (neither its follower's nor the folder owner's).
  virtual FilePlace FollowLinks(const std::string& entry) = 0;

  // Has the system put the folder's list of names on the disk before it
  // returns, as FileSystem::SyncFolder does. Throws EFileError "Cannot
  // write folder NAME: REASON".
  virtual void Sync() = 0;

 protected:
  // name: the folder's name as given; a separator is added where it lacks
  // one.
  explicit Folder(std::string name);

 private:
  std::string name_;
};

// Returns the hidden name under which Folder::CreateUnnamed makes the file
// for entry where it cannot make one without a name: "." + entry +
// ".converting".
std::string UnfinishedName(std::string_view entry);

// Returns true when name has the form that UnfinishedName gives.
bool IsUnfinishedName(std::string_view name);

// The reasons of the file system's errors that the systems have no words
// for, the same on each (see FileSystem).
inline constexpr const char* kHeld = "Held by another program";
inline constexpr const char* kNotRegular = "Is not a regular file";

// The file system: opening, creating, renaming and removing by name. Names
// are byte strings, resolved against the process's current directory. The
// errors of opening and creating end in the reason in plain words: the
// system's own ("Permission denied", "No such file or directory", "Is a
// directory", "File name too long", ...), "Held by another program" for a
// file that another opener holds, or "Is not a regular file". On Windows
// the system's words are Windows' own, in English where it has them; "Is a
// directory" and the two others are the same words as here.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file, not shared with other openers, for
  // reading only or for reading and writing; with kReadShared for reading
  // only, held against no one (see OpenMode). A file that only grants
  // reading opens for reading. Throws EFileError "Cannot open file NAME:
  // REASON" when it does not exist, access is refused, it is no regular
  // file (a FIFO fails at once), or another opener holds it (for
  // kReadShared: on Windows only, one that does not share reading).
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
  // under the name stays. Returns false when nothing was removed. (On
  // Windows the look and the removal are one: the file is removed through
  // a handle that was checked; a read-only file is removed too.)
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
  // end. On Windows the links are the symbolic links and the junctions; the
  // end of the chain is the absolute name that the system gives, and T of a
  // link that leads nowhere is the link's own target.
  virtual std::string ResolveLinks(const std::string& name) = 0;

  // Has the system put the folder entry of name (its folder's list of
  // names) on the disk before it returns. Throws EFileError "Cannot write
  // folder FOLDER: REASON". A file system that cannot flush a folder (on
  // Windows: any but those that flush a folder's handle, as NTFS does) has
  // nothing of its own to flush, and is left so.
  virtual void SyncFolder(const std::string& name) = 0;

  // The calls below pass to the system's file system unless a test's file
  // system has its own.

  // Returns what has the name now: the name itself, or with follow the end
  // of its chain of links (kNone when that is nothing). Never throws: what
  // cannot be looked at is kNone when nothing has the name, else kOther.
  virtual NameFacts Look(const std::string& name, bool follow = false);

  // Returns the entries of the folder (not "." and ".."), in no particular
  // order, with the sizes of its files when sizes is true. Throws EFileError
  // "Cannot open folder NAME: REASON" when it cannot be read.
  virtual std::vector<FolderEntry> ListFolder(const std::string& folder, bool sizes);

  // Returns a text that is the same for two names of one file or folder
  // (links followed) and differs for two different ones, or an empty text
  // when nothing has the name or it cannot be looked at.
  virtual std::string IdentityKey(const std::string& name);

  // Swaps the files of the two names in one step: neither name is ever
  // free. Returns false, having changed nothing, when the file system
  // cannot swap names (the caller then takes the long way); throws
  // EFileError "Cannot rename file A: REASON" for any other failure.
  virtual bool Exchange(const std::string& a, const std::string& b);

  // Opens the folder name once (links on its way followed: the name is the
  // user's); "" is the current folder. Throws EFileError "Cannot open
  // folder NAME: REASON".
  std::shared_ptr<Folder> OpenFolder(const std::string& name) { return OpenFolderAs(name, name); }

  // Opens the folder path as OpenFolder does, under the name shown: the
  // folder's Name() and every message about it or its entries show shown,
  // not path ("" names the entries by their bare names, as a window that
  // shows the folder does). Throws EFileError "Cannot open folder SHOWN:
  // REASON" ("." for an empty shown).
  virtual std::shared_ptr<Folder> OpenFolderAs(const std::string& path, const std::string& shown);
};

// Returns the place of a file name that may carry a folder: that folder
// opened through fs, and the name within it. Throws EFileError "Cannot
// open file NAME: REASON" when the folder cannot be opened.
FilePlace PlaceOf(FileSystem& fs, const std::string& file_name);

// Returns the place of the bare name entry in the folder path, opened
// through fs under the name "": messages name the file by entry alone.
// Throws EFileError "Cannot open file ENTRY: REASON" when the folder cannot
// be opened.
FilePlace PlaceIn(FileSystem& fs, const std::string& path, const std::string& entry);

// The real file system of the machine.
FileSystem& SystemFileSystem();

// Returns the file system that the object files and the conversion use:
// the system's, unless a test has installed another.
FileSystem& CurrentFileSystem();

// Installs fs as the current file system (nullptr: the system's again) and
// returns the one it replaces. For tests.
FileSystem* SetFileSystem(FileSystem* fs);

// Returns the process's current folder (on Windows with '/' between its
// parts), or an empty text when the system cannot tell it.
std::string CurrentFolder();

// Makes the folder path (absolute) and the folders above it that are
// missing, each new one open to its owner alone; returns true when path is
// a folder then.
bool MakeFolders(const std::string& path);

// Makes the one folder path, open to its owner alone; returns false when it
// cannot (also when something has the name already).
bool MakeFolder(const std::string& path);

// Installs handlers for the signals that ask a program to end from outside:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows, which has none of them,
// the console's events: Ctrl-C, Ctrl-Break, the closing of the console, the
// end of the session and the shut-down, under the nearest of these numbers;
// see platform_win.h). While a stoppable stretch
// runs (StoppableStretch in stop.h), such a signal asks for a stop with its
// number (RequestStop) and the program goes on to its next safe point; at
// any other time it ends the program at once, as it would have without a
// handler. A signal that the program was started with ignored stays
// ignored. Call once, before the first conversion.
void InstallStopSignals();

// Ends the program as the signal sig ends a program that has no handler for
// it, so that the shell sees the usual status; where that would not end it,
// exits with status 128 + sig. Safe to call from a signal handler. On
// Windows every such event ends a program with one status,
// STATUS_CONTROL_C_EXIT (0xC000013A), whatever sig.
[[noreturn]] void EndAsSignal(int sig);

}  // namespace vorbel
