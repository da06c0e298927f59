#include "convert.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kvxfile.h"
#include "mainlib.h"
#include "mapmodel.h"
#include "mapwriter.h"
#include "platform.h"
#include "prokvxfile.h"

namespace vorbel {

thread_local std::shared_ptr<TKVXFile> OldFile;
thread_local std::unique_ptr<TProKVXFile> NewFile;

namespace {

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// Closes both object files on every way out of a conversion.
struct ObjectFilesGuard {
  ObjectFilesGuard() = default;
  ObjectFilesGuard(const ObjectFilesGuard&) = delete;
  ObjectFilesGuard& operator=(const ObjectFilesGuard&) = delete;
  ~ObjectFilesGuard() {
    NewFile.reset();
    OldFile.reset();
  }
};

// Reads the first four bytes of the file and returns the "- " line for a
// file that cannot be converted, or an empty text. Stores the file's
// permission bits in permissions when it is given. The file is closed again
// before the bytes are looked at.
std::string ProbeLine(const std::string& file_name, std::optional<uint32_t>* permissions) {
  uint8_t probe[4] = {};
  int64_t n;
  {
    std::unique_ptr<FileStream> stream = CurrentFileSystem().Open(file_name, OpenMode::kRead);
    n = stream->Read(probe, sizeof probe);
    if (permissions) *permissions = stream->Permissions();
  }
  if (n < 4 || probe[0] != 'K' || probe[1] != 'V' || probe[2] != 'X') {
    return std::string(kNotValidLine);
  }
  if (probe[3] != '0') return std::string(kHigherVersionLine);
  return {};
}

// Puts the directory back as it was before the rename: closes both files,
// removes what was created under the file's name and renames the backup
// back. Returns false, having stopped at the step that failed, when it
// cannot.
bool RollBack(const std::string& file_name, const std::string& backup, bool created) {
  NewFile.reset();
  OldFile.reset();
  FileSystem& fs = CurrentFileSystem();
  if (created && fs.Exists(file_name) && !fs.Remove(file_name)) return false;
  return fs.RenameNoReplace(backup, file_name);
}

// The error for a failure whose rollback failed too: the user must learn
// where the original map now is.
EFileError KeptInBackup(std::string_view message, const std::string& backup) {
  if (!message.empty() && message.back() == '.') message.remove_suffix(1);
  return EFileError(std::string(message) + "; the original map is kept as " + backup);
}

}  // namespace

LogSink SetLogSink(LogSink sink) { return std::exchange(Sink(), std::move(sink)); }

void Log(std::string_view line) {
  if (Sink()) Sink()(line);
}

std::string BackupName(std::string_view file_name) {
  const int pos = LastCharPos(file_name, '.');
  if (pos == -1) return std::string(file_name);
  return std::string(file_name.substr(0, static_cast<size_t>(pos - 1)));
}

std::string BackupPath(std::string_view file_name) {
  // Only the file's own name loses its extension: a dot in a directory
  // name ("maps.v2/README") is no extension.
  const size_t slash = file_name.rfind('/');
  const size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(file_name.substr(0, base)) + BackupName(file_name.substr(base)) + ".bak";
}

void ConvertFile(const std::string& file_name, const ConvertOptions& options) {
  Log(" Opening " + file_name);
  std::optional<uint32_t> permissions;
  if (std::string line = ProbeLine(file_name, &permissions); !line.empty()) {
    Log(line);
    return;
  }
  const std::string backup = BackupPath(file_name);
  if (!CurrentFileSystem().RenameNoReplace(file_name, backup)) {
    Log(kNoBackupLine);
    return;
  }

  // From here on the original lies under the backup name; every failure
  // puts it back before it is reported.
  ObjectFilesGuard guard;
  bool created = false;
  try {
    OldFile = std::make_shared<TKVXFile>(backup, false);
    // Whatever lies under the name after this point is ours to remove: the
    // name was just vacated, and a file that someone else put there in the
    // meantime is left alone (the rename back then fails and says so).
    created = !CurrentFileSystem().Exists(file_name);
    NewFile = std::make_unique<TProKVXFile>(file_name, true);
    LoadOldMap();
    WriteNewMap();
    if (permissions) NewFile->Stream().SetPermissions(*permissions);
    // The renames left the backup's modification time as the original's.
    if (options.keep_date) NewFile->Stream().SetModified(OldFile->Stream().Identity().modified_ns);
    NewFile->Close();
  } catch (const ETooLarge& e) {
    if (!RollBack(file_name, backup, created)) throw KeptInBackup(e.what(), backup);
    Log(std::string("- ") + e.what());
    return;
  } catch (const std::exception& e) {
    if (!RollBack(file_name, backup, created)) throw KeptInBackup(e.what(), backup);
    throw;
  } catch (...) {
    if (!RollBack(file_name, backup, created)) {
      throw KeptInBackup("The conversion failed", backup);
    }
    throw;
  }
  NewFile.reset();
  OldFile.reset();
  Log(" " + file_name + " converted.");
}

std::string CheckFile(const std::string& file_name) {
  if (std::string line = ProbeLine(file_name, nullptr); !line.empty()) return line;
  if (CurrentFileSystem().Exists(BackupPath(file_name))) return std::string(kNoBackupLine);
  TKVXFile file(file_name, false);
  if (OldMapTooLarge(file)) return "- " + std::string(ETooLarge().what());
  return {};
}

}  // namespace vorbel
