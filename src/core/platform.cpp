/*
 * Gives the parts of the stream, folder and file-system classes that need no system call of their
 * own, built from the virtual calls that each system implements. The stream defaults reduce to
 * plain reads, writes and seeks, so a simple stream works without overriding them. A file name
 * becomes an open folder plus an entry, and later work goes through that folder. Calls that an
 * installed file system does not override fall through to the system's.
 */
#include "platform.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

// What the platform layer is on every system. The file streams, the file
// system and the stop signals of each system live in platform_posix.cpp
// and platform_win.cpp; the buffering their streams share in
// bufferedstream.cpp.

namespace vorbel {

EFileError FileErrorWithReason(const char* verb, const std::string& name,
                               const std::string& reason) {
  std::string message = "Cannot ";
  message += verb;
  message += " file ";
  message += name;
  message += ": ";
  message += reason;
  return EFileError(message);
}

EFileError SystemFileError(const char* verb, const std::string& name, int err) {
  return FileErrorWithReason(verb, name, std::strerror(err));
}

void FileStream::WriteZeros(int64_t n) {
  static const uint8_t kZeros[64 * 1024] = {};
  while (n > 0) {
    // The last piece may be short: 150000 bytes go out as 65536, 65536 and 18928. With n zero or
    // negative nothing is written.
    const int64_t k = std::min<int64_t>(n, sizeof kZeros);
    Write(kZeros, k);
    n -= k;
  }
}

void FileStream::WriteTwo(const void* a, int64_t na, const void* b, int64_t nb) {
  Write(a, na);
  Write(b, nb);
}

int64_t FileStream::ReadFrom(int64_t pos, void* buf, int64_t n) {
  // Callers share the stream's one position, so seek, read and seek back must run as one turn;
  // interleaved, a thread would read at another's offset.
  std::lock_guard<std::mutex> turn(read_from_);
  const int64_t was = Position();
  Seek(pos);
  int64_t got = 0;
  try {
    got = ReadNoMore(buf, n);
  } catch (...) {
    Seek(was);
    throw;
  }
  Seek(was);
  return got;
}

void FileStream::Reserve(int64_t, int64_t) {}
void FileStream::Unreserve(int64_t, int64_t) {}

bool FileStream::Publish() { throw EFileError("Cannot name a file that was made with a name"); }

std::string FilePlace::Path() const { return folder->PathOf(entry); }

Folder::Folder(std::string name) : name_(std::move(name)) {
  // An empty name stays empty, since a separator would turn the current folder into the root. On
  // Windows "C:" already counts as ended.
  if (!name_.empty() && kDirSeparators.find(name_.back()) == std::string_view::npos) {
    name_ += kSeparator;
  }
}

std::string Folder::Shown() const {
  if (name_.empty()) return ".";
  const size_t end = name_.size() - 1;
  if (end == 0 || kDirSeparators.find(name_[end - 1]) != std::string_view::npos ||
      name_[end] == ':' || name_[end - 1] == ':') {
    return name_;  // "/", "C:", "C:\"
  }
  return name_.substr(0, end);
}

PlacedStream Folder::OpenFollowing(const std::string& entry, OpenMode mode) {
  // Links are resolved first because Open refuses one; a link put at the end place afterwards is
  // therefore refused, not followed.
  FilePlace end = FollowLinks(entry);
  std::unique_ptr<FileStream> stream = end.folder->Open(end.entry, mode);
  return {std::move(end), std::move(stream)};
}

namespace {

constexpr std::string_view kUnfinishedSuffix = ".converting";

}  // namespace

std::string UnfinishedName(std::string_view entry) {
  return "." + std::string(entry) + std::string(kUnfinishedSuffix);
}

bool IsUnfinishedName(std::string_view name) {
  // The strict comparison demands at least one character between the dot and the suffix: 1 + 11 =
  // 12, so a name needs 13 or more.
  return name.size() > 1 + kUnfinishedSuffix.size() && name.front() == '.' &&
         name.ends_with(kUnfinishedSuffix);
}

namespace {

// Opens the folder path under the name shown for the file file_name in it:
// a folder that cannot be opened is the file's error, with the reason that
// the folder gave.
std::shared_ptr<Folder> OpenFolderOf(FileSystem& fs, const std::string& path,
                                     const std::string& shown, const std::string& file_name) {
  try {
    return fs.OpenFolderAs(path, shown);
  } catch (const EFileError& e) {
    const std::string what = e.what();
    const std::string prefix = "Cannot open folder " + (shown.empty() ? "." : shown) + ": ";
    // The reason is cut out by matching the message's exact wording; an error worded otherwise
    // passes on unchanged.
    if (!what.starts_with(prefix)) throw;
    throw FileErrorWithReason("open", file_name, what.substr(prefix.size()));
  }
}

}  // namespace

FilePlace PlaceOf(FileSystem& fs, const std::string& file_name) {
  const size_t base = FolderLength(file_name);
  const std::string folder = file_name.substr(0, base);
  return {OpenFolderOf(fs, folder, folder, file_name), file_name.substr(base)};
}

FilePlace PlaceIn(FileSystem& fs, const std::string& path, const std::string& entry) {
  return {OpenFolderOf(fs, path, "", entry), entry};
}

NameFacts FileSystem::Look(const std::string& name, bool follow) {
  // The system's own class must override this and the four forwarders below, or the call would
  // come back here endlessly.
  return SystemFileSystem().Look(name, follow);
}

std::vector<FolderEntry> FileSystem::ListFolder(const std::string& folder, bool sizes) {
  return SystemFileSystem().ListFolder(folder, sizes);
}

std::string FileSystem::IdentityKey(const std::string& name) {
  return SystemFileSystem().IdentityKey(name);
}

bool FileSystem::Exchange(const std::string& a, const std::string& b) {
  return SystemFileSystem().Exchange(a, b);
}

std::shared_ptr<Folder> FileSystem::OpenFolderAs(const std::string& path,
                                                 const std::string& shown) {
  return SystemFileSystem().OpenFolderAs(path, shown);
}

namespace {

// Not owned: whoever installs a file system keeps it alive until it is replaced.
FileSystem* g_current = nullptr;

}  // namespace

FileSystem& CurrentFileSystem() { return g_current ? *g_current : SystemFileSystem(); }

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* previous = g_current;
  g_current = fs;
  return previous;
}

bool MakeFolders(const std::string& path) {
  FileSystem& fs = SystemFileSystem();
  if (fs.Look(path, true).kind == NameKind::kDirectory) return true;
  // Parents come first: for "/a/b" this recurses into "/a", where the separator at 0 ends the
  // recursion.
  const size_t end = path.find_last_of(kDirSeparators);
  if (end != std::string::npos && end > 0 && !MakeFolders(path.substr(0, end))) return false;
  // Looking again accepts a folder that someone else made since the first look.
  return MakeFolder(path) || fs.Look(path, true).kind == NameKind::kDirectory;
}

}  // namespace vorbel
