#include "convert.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvxfile.h"
#include "mapmodel.h"
#include "mapwriter.h"
#include "platform.h"
#include "prokvxfile.h"
#include "stop.h"

namespace vorbel {

namespace {

// Puts the directory back as it was before the rename, once both files are
// closed: removes the new file when one was created under the file's name
// and renames the backup back. Returns false, having stopped at the step
// that failed, when it cannot.
bool RollBack(const std::string& file_name, const std::string& backup,
              const std::optional<FileIdentity>& created) {
  FileSystem& fs = CurrentFileSystem();
  // Only the file this conversion made is removed: a file that another
  // program put under the name meanwhile stays, and the rename back then
  // fails and says where the original is.
  if (created && fs.Exists(file_name) && !fs.Remove(file_name, *created)) return false;
  return fs.RenameNoReplace(backup, file_name);
}

// The error for a failure whose rollback failed too: the user must learn
// where the original map now is.
EFileError KeptInBackup(std::string_view message, const std::string& backup) {
  if (!message.empty() && message.back() == '.') message.remove_suffix(1);
  return EFileError(std::string(message) + "; the original map is kept as " + backup);
}

// The conversion proper, from the rename on: writes the new file under
// target from the backup, and returns the notes of a damaged map (or none).
// file_name is the name as given, for the messages. Both files are closed
// when it returns or throws.
std::vector<FileNote> WriteFromBackup(const std::string& file_name, const std::string& target,
                                      const std::string& backup, const ConvertOptions& options,
                                      std::optional<FileIdentity>& created) {
  FileSystem& fs = CurrentFileSystem();
  TKVXFile old_file(backup, false, OpenMode::kRead);
  const FileAccess access = old_file.Stream().Access();
  // Made only where the name is free: a file that another program has put
  // there since the rename is neither emptied nor removed.
  std::unique_ptr<FileStream> stream = fs.CreateNew(target);
  created = stream->Identity();
  TProKVXFile new_file(std::move(stream));
  const OldMap model = LoadOldMap(old_file);
  WriteNewMap(model, MapCells(model, old_file), new_file);
  // Where the objects end is looked for once the cells are read, on from
  // where the load's lookups stopped: it reads at most the headers behind
  // them, and takes no cell out of the buffer that the writer would read
  // again.
  std::vector<FileNote> notes =
      DamageNotes(model.map ? model.map->CellsHeld : 0,
                  model.map ? int64_t{model.map->Width()} * model.map->Height() : 0,
                  old_file.WholeObjectsEnd(), old_file.FileSize());
  // The last safe point: what follows finishes the file.
  Checkpoint(new_file.Stream().Size(), new_file.Stream().Size());
  // Another program may write to the backup through a descriptor of its
  // own: then the new file is the conversion of neither its old bytes nor
  // its new ones. The last read of the backup is behind us.
  if (old_file.Stream().ChangedSinceOpen()) {
    throw EFileError(file_name + " changed while it was being converted");
  }
  // The renames left the backup's modification time as the original's. It
  // is set while the new file is still its owner's to change; the access
  // that follows leaves it.
  if (options.keep_date) new_file.Stream().SetModified(old_file.Stream().Identity().modified_ns);
  // The original's owner before its bits, its bits before its attributes:
  // an access control list set last keeps its own mask.
  new_file.Stream().SetAccess(access);
  if (options.sync) new_file.Stream().Sync();
  new_file.Close();
  if (options.sync) fs.SyncFolder(target);
  return notes;
}

}  // namespace

FileKind ProbeFile(const std::string& file_name) {
  uint8_t probe[4] = {};
  int64_t n;
  {
    std::unique_ptr<FileStream> stream = CurrentFileSystem().Open(file_name, OpenMode::kRead);
    n = stream->Read(probe, sizeof probe);
  }
  if (n < 4 || probe[0] != 'K' || probe[1] != 'V' || probe[2] != 'X') return FileKind::kNotAMap;
  if (probe[3] == '0') return FileKind::kOldMap;
  return probe[3] == '1' ? FileKind::kConverted : FileKind::kHigherVersion;
}

Outcome RefusalOf(FileKind kind) {
  switch (kind) {
    case FileKind::kOldMap:
      break;
    case FileKind::kConverted:
      return Outcome::kAlreadyConverted;
    case FileKind::kHigherVersion:
      return Outcome::kHigherVersion;
    case FileKind::kNotAMap:
      return Outcome::kNotAMap;
  }
  return Outcome::kConvertible;
}

std::vector<FileNote> DamageNotes(int64_t cells_held, int64_t cells, int64_t objects_end,
                                  int64_t file_size) {
  std::vector<FileNote> notes;
  if (cells_held < cells) notes.push_back({Note::kCellsMissing, cells_held, cells});
  if (objects_end < file_size) notes.push_back({Note::kObjectsLost, objects_end, 0});
  return notes;
}

std::string BackupName(std::string_view file_name) {
  return std::string(file_name.substr(0, file_name.rfind('.')));
}

std::string BackupPath(std::string_view file_name) {
  // Only the file's own name loses its extension: a dot in a directory
  // name ("maps.v2/README") is no extension.
  const size_t base = FolderLength(file_name);
  return std::string(file_name.substr(0, base)) + BackupName(file_name.substr(base)) + ".bak";
}

namespace {

// ConvertFile from its probe to the end of the new file, a stoppable
// stretch. Returns what became of the file; its lines are the caller's to
// log.
FileReport ConvertInStretch(const std::string& file_name, const ConvertOptions& options) {
  StoppableStretch stretch;
  FileSystem& fs = CurrentFileSystem();
  const std::string target = fs.ResolveLinks(file_name);
  if (const FileKind kind = ProbeFile(target); kind != FileKind::kOldMap) {
    return {RefusalOf(kind)};
  }
  const std::string backup = BackupPath(target);
  try {
    Checkpoint(0, 0);
  } catch (const EStopped& e) {
    throw EStopped(e.Signal(), "Stopped; " + file_name + " is unchanged.");
  }
  if (!fs.RenameNoReplace(target, backup)) return {Outcome::kBackupTaken};

  // From here on the original lies under the backup name; every failure
  // puts it back before it is reported, once WriteFromBackup has closed
  // both files.
  std::optional<FileIdentity> created;  // the new file, once made
  FileReport report{Outcome::kConverted};
  try {
    report.notes = WriteFromBackup(file_name, target, backup, options, created);
  } catch (const ETooLarge& e) {
    if (!RollBack(target, backup, created)) throw KeptInBackup(e.what(), backup);
    return {Outcome::kTooLarge};
  } catch (const EStopped& e) {
    if (!RollBack(target, backup, created)) throw KeptInBackup(e.what(), backup);
    throw EStopped(e.Signal(), "Stopped; " + file_name + " was put back as it was.");
  } catch (const std::exception& e) {
    if (!RollBack(target, backup, created)) throw KeptInBackup(e.what(), backup);
    throw;
  } catch (...) {
    if (!RollBack(target, backup, created)) {
      throw KeptInBackup("The conversion failed", backup);
    }
    throw;
  }
  return report;
}

}  // namespace

FileReport ConvertFile(const std::string& file_name, const ConvertOptions& options) {
  Log(" Opening " + file_name);
  const FileReport report = ConvertInStretch(file_name, options);
  // A converted file's new file is complete and closed: a stop signal from
  // here on ends the program at once.
  LogReport(report, file_name);
  return report;
}

}  // namespace vorbel
