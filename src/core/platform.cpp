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
  return name.size() > 1 + kUnfinishedSuffix.size() && name.front() == '.' &&
         name.ends_with(kUnfinishedSuffix);
}

FilePlace PlaceOf(FileSystem& fs, const std::string& file_name) {
  const size_t base = FolderLength(file_name);
  const std::string folder = file_name.substr(0, base);
  try {
    return {fs.OpenFolder(folder), file_name.substr(base)};
  } catch (const EFileError& e) {
    // The file is what was asked for: the error names it, with the reason
    // that the folder gave.
    const std::string what = e.what();
    const std::string prefix = "Cannot open folder " + (folder.empty() ? "." : folder) + ": ";
    if (!what.starts_with(prefix)) throw;
    throw FileErrorWithReason("open", file_name, what.substr(prefix.size()));
  }
}

NameFacts FileSystem::Look(const std::string& name, bool follow) {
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

std::shared_ptr<Folder> FileSystem::OpenFolder(const std::string& name) {
  return SystemFileSystem().OpenFolder(name);
}

namespace {

FileSystem* g_current = nullptr;

}  // namespace

FileSystem& CurrentFileSystem() { return g_current ? *g_current : SystemFileSystem(); }

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* previous = g_current;
  g_current = fs;
  return previous;
}

namespace {

// The work folder of this thread, or null; each thread (the window's, its
// reader of states) works in a folder of its own.
thread_local const std::string* t_work_folder = nullptr;

}  // namespace

WorkFolder::WorkFolder(std::string folder) : folder_(std::move(folder)), previous_(t_work_folder) {
  if (!folder_.empty()) t_work_folder = &folder_;
}

WorkFolder::~WorkFolder() { t_work_folder = previous_; }

bool IsRelativeName(std::string_view name) {
  if (name.empty()) return true;
#ifdef _WIN32
  if (name[0] == '/' || name[0] == '\\') return false;
  return !(name.size() >= 2 && name[1] == ':');
#else
  return name[0] != '/';
#endif
}

bool MakeFolders(const std::string& path) {
  FileSystem& fs = SystemFileSystem();
  if (fs.Look(path, true).kind == NameKind::kDirectory) return true;
  const size_t end = path.find_last_of(kDirSeparators);
  if (end != std::string::npos && end > 0 && !MakeFolders(path.substr(0, end))) return false;
  return MakeFolder(path) || fs.Look(path, true).kind == NameKind::kDirectory;
}

std::string InWorkFolder(const std::string& name) {
  if (t_work_folder == nullptr || !IsRelativeName(name)) return name;
  std::string path = *t_work_folder;
  if (path.find_last_of(kDirSeparators) != path.size() - 1) path += '/';
  return path + name;
}

}  // namespace vorbel
