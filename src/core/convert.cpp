#include "convert.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparingstream.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "mapwriter.h"
#include "platform.h"
#include "prokvxfile.h"
#include "stop.h"

namespace vorbel {

namespace {

// Returns what the first n bytes read of a file make of it.
FileKind KindOf(const uint8_t* probe, int64_t n) {
  if (n < 4 || probe[0] != 'K' || probe[1] != 'V' || probe[2] != 'X') return FileKind::kNotAMap;
  if (probe[3] == '0') return FileKind::kOldMap;
  return probe[3] == '1' ? FileKind::kConverted : FileKind::kHigherVersion;
}

}  // namespace

FileKind ProbeStream(FileStream& stream) {
  uint8_t probe[4] = {};
  stream.Seek(0);
  // Only the four bytes, not a buffer's worth: a map that converts is read
  // whole afterwards, from a stream of its own.
  const int64_t n = stream.ReadNoMore(probe, sizeof probe);
  stream.Seek(0);
  return KindOf(probe, n);
}

namespace {

// Puts the folder back as it was before the rename, once both files are
// closed: removes the new file when it got the file's name and renames the
// backup back. Returns false, having stopped at the step that failed, when
// it cannot.
bool RollBack(Folder& folder, const std::string& entry, const std::string& backup,
              const std::optional<FileIdentity>& named) {
  // Only the file this conversion made is removed: a file that another
  // program put under the name meanwhile stays, and the rename back then
  // fails and says where the original is.
  if (named && folder.Look(entry).kind != NameKind::kNone && !folder.Remove(entry, *named)) {
    return false;
  }
  return folder.RenameNoReplace(backup, entry);
}

// The error for a failure whose rollback failed too: the user must learn
// where the original map now is.
ENotPutBack KeptInBackup(std::string_view message, const std::string& backup) {
  if (!message.empty() && message.back() == '.') message.remove_suffix(1);
  return ENotPutBack(std::string(message) + "; the original map is kept as " + backup);
}

// The conversion proper, from the rename on: writes the new file for entry
// from the backup, where no name shows it until it is complete and has the
// original's access, and only then gives it the name. Adds the notes of a
// damaged map (and of a leftover cleared) to notes. file_name is the name
// as given, for the messages; named receives the new file's identity once
// it has the name. Both files are closed when it returns or throws.
void WriteFromBackup(Folder& folder, const std::string& entry, const std::string& backup,
                     const std::string& file_name, const ConvertOptions& options,
                     std::optional<FileIdentity>& named, std::vector<FileNote>& notes) {
  TKVXFile old_file(folder.Open(backup, OpenMode::kRead));
  const FileAccess access = old_file.Stream().Access();
  const uint32_t bits = BitsBeforeAttributes(access, access.permissions.value_or(0600));
  std::unique_ptr<FileStream> stream;
  try {
    stream = folder.CreateUnnamed(entry, bits);
  } catch (const EFileError&) {
    // Where the new file takes a hidden name, an interrupted run may have
    // left one there.
    std::optional<FileNote> cleared = RemoveUnfinished(folder, entry);
    if (!cleared) throw;
    notes.push_back(std::move(*cleared));
    stream = folder.CreateUnnamed(entry, bits);
  }
  TProKVXFile new_file(std::move(stream));
  const OldMap model = LoadOldMap(old_file);
  WriteNewMap(model, MapCells(model, old_file), new_file, options.reporting);
  // Where the objects end is looked for once the cells are read, on from
  // where the load's lookups stopped: it reads at most the headers behind
  // them, and takes no cell out of the buffer that the writer would read
  // again.
  for (FileNote& note :
       DamageNotes(model.map ? model.map->CellsHeld : 0,
                   model.map ? int64_t{model.map->Width()} * model.map->Height() : 0,
                   old_file.WholeObjectsEnd(), old_file.FileSize())) {
    notes.push_back(std::move(note));
  }
  // The last safe point: what follows finishes the file.
  options.reporting.Checkpoint(new_file.Stream().Size(), new_file.Stream().Size());
  // Another program may write to the backup through a descriptor of its
  // own: then the new file is the conversion of neither its old bytes nor
  // its new ones. The last read of the backup is behind us.
  if (old_file.Stream().ChangedSinceOpen()) {
    throw EFileError(file_name + " changed while it was being converted");
  }
  // The renames left the backup's modification time as the original's.
  if (options.keep_date) new_file.Stream().SetModified(old_file.Stream().Identity().modified_ns);
  new_file.Stream().SetAccess(access);
  // With sync, the bytes are on the disk before the name can show them.
  if (options.sync) new_file.Stream().Sync();
  if (!new_file.Stream().Publish()) throw NameTakenError("create", folder.PathOf(entry));
  named = new_file.Stream().Identity();
  new_file.Close();
  if (options.sync) folder.Sync();
}

}  // namespace

std::string BackupEntry(const std::string& entry) {
  std::string backup = BackupName(entry) + ".bak";
  return backup == entry ? std::string() : backup;
}

FileKind ProbeFile(const std::string& file_name) {
  return ProbeStream(*CurrentFileSystem().Open(file_name, OpenMode::kRead));
}

FileKind ProbeAtEnd(const FilePlace& place, FilePlace* end) {
  PlacedStream opened = place.folder->OpenFollowing(place.entry, OpenMode::kRead);
  *end = std::move(opened.place);
  return ProbeStream(*opened.stream);
}

Comparison CompareWithConversion(FileStream& existing, std::unique_ptr<FileStream> backup,
                                 const FileReporting& reporting) {
  std::optional<TKVXFile> old_file;
  bool same = true;
  try {
    old_file.emplace(std::move(backup));
    const OldMap model = LoadOldMap(*old_file);
    CompareNewMap(model, MapCells(model, *old_file), existing, reporting);
  } catch (const EDiffers&) {
    same = false;
  } catch (const ETooLarge&) {
    same = false;
  } catch (const kvxfile::EKVXError&) {
    // The conversion of this backup fails, so nothing is its conversion.
    same = false;
  }
  // Bytes that changed under the comparison make its verdict worthless,
  // whichever it is: the last read of both files is behind us.
  if (existing.ChangedSinceOpen() || (old_file && old_file->Stream().ChangedSinceOpen())) {
    return Comparison::kChanged;
  }
  return same ? Comparison::kSame : Comparison::kDiffers;
}

std::optional<FileIdentity> FindLeftCopy(Folder& folder, const std::string& entry,
                                         const std::string& backup) {
  if (backup.empty() || folder.Look(backup).kind != NameKind::kFile) return std::nullopt;
  try {
    // Both files are let go when it returns: some systems refuse to remove
    // a file held open.
    std::unique_ptr<FileStream> copy = folder.Open(backup, OpenMode::kRead);
    if (ProbeStream(*copy) != FileKind::kConverted) return std::nullopt;
    std::unique_ptr<FileStream> map = folder.Open(entry, OpenMode::kRead);
    if (ProbeStream(*map) != FileKind::kOldMap) return std::nullopt;
    if (CompareWithConversion(*copy, std::move(map)) != Comparison::kSame) return std::nullopt;
    return copy->Identity();
  } catch (const EFileError&) {
    // Held by another program, or gone: it is not ours to clear.
    return std::nullopt;
  }
}

std::optional<FileNote> RemoveLeftCopy(Folder& folder, const std::string& entry,
                                       const std::string& backup) {
  // The removal takes it only if it is still the file compared.
  const std::optional<FileIdentity> copy = FindLeftCopy(folder, entry, backup);
  if (!copy || !folder.Remove(backup, *copy)) return std::nullopt;
  return LeftCopyNote(folder, backup);
}

FileNote LeftCopyNote(const Folder& folder, const std::string& backup) {
  return FileNote{Note::kCopyRemoved, 0, 0, folder.PathOf(backup)};
}

std::optional<FileNote> RemoveUnfinished(Folder& folder, const std::string& entry) {
  const std::string hidden = UnfinishedName(entry);
  if (folder.Look(hidden).kind != NameKind::kFile) return std::nullopt;
  try {
    // A run at work on it holds it, and the open fails.
    std::unique_ptr<FileStream> left = folder.Open(hidden, OpenMode::kRead);
    uint8_t start[4] = {};
    const int64_t n = left->Read(start, sizeof start);
    // What the conversion writes first is the magic "KVX1".
    if (std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(n)) !=
        std::string_view("KVX1", static_cast<size_t>(n))) {
      return std::nullopt;
    }
    const FileIdentity seen = left->Identity();
    left.reset();
    if (!folder.Remove(hidden, seen)) return std::nullopt;
  } catch (const EFileError&) {
    return std::nullopt;
  }
  return FileNote{Note::kUnfinishedRemoved, 0, 0, folder.PathOf(hidden)};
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
FileReport ConvertInStretch(const FilePlace& place, const std::string& file_name,
                            const ConvertOptions& options, Conversion* done) {
  StoppableStretch stretch;
  FilePlace end;
  if (const FileKind kind = ProbeAtEnd(place, &end); kind != FileKind::kOldMap) {
    return {RefusalOf(kind)};
  }
  Folder& folder = *end.folder;
  const std::string& entry = end.entry;
  const std::string backup = BackupName(entry) + ".bak";
  try {
    options.reporting.Checkpoint(0, 0);
  } catch (const EStopped& e) {
    throw EStopped(e.Signal(), "Stopped; " + file_name + " is unchanged.");
  }
  FileReport report{Outcome::kConverted};
  if (!folder.RenameNoReplace(entry, backup)) {
    // The converted copy that a restore killed after its swap left under
    // the backup's name goes first.
    std::optional<FileNote> cleared = RemoveLeftCopy(folder, entry, backup);
    if (!cleared) return {Outcome::kBackupTaken};
    report.notes.push_back(std::move(*cleared));
    if (!folder.RenameNoReplace(entry, backup)) return {Outcome::kBackupTaken, report.notes};
  }

  // From here on the original lies under the backup name; every failure
  // puts it back before it is reported, once WriteFromBackup has closed
  // both files.
  std::optional<FileIdentity> named;  // the new file, once it has the name
  const std::string shown_backup = folder.PathOf(backup);
  try {
    WriteFromBackup(folder, entry, backup, file_name, options, named, report.notes);
  } catch (const ETooLarge& e) {
    if (!RollBack(folder, entry, backup, named)) throw KeptInBackup(e.what(), shown_backup);
    // What was cleared before the load is gone all the same.
    return {Outcome::kTooLarge, std::move(report.notes)};
  } catch (const EStopped& e) {
    if (!RollBack(folder, entry, backup, named)) throw KeptInBackup(e.what(), shown_backup);
    throw EStopped(e.Signal(), "Stopped; " + file_name + " was put back as it was.");
  } catch (const std::exception& e) {
    if (!RollBack(folder, entry, backup, named)) throw KeptInBackup(e.what(), shown_backup);
    throw;
  } catch (...) {
    if (!RollBack(folder, entry, backup, named)) {
      throw KeptInBackup("The conversion failed", shown_backup);
    }
    throw;
  }
  if (done != nullptr) *done = {end, backup, *named, folder.Look(entry), options.sync};
  return report;
}

}  // namespace

namespace {

// Logs " Opening NAME", converts the file at the place that place() gives
// (asked for after that line) and logs the report.
FileReport ConvertLogged(const std::string& file_name, const ConvertOptions& options,
                         Conversion* done, const std::function<FilePlace()>& place) {
  if (options.log) options.reporting.Line(" Opening " + file_name);
  const FileReport report = ConvertInStretch(place(), file_name, options, done);
  // A converted file's new file is complete and closed: a stop signal from
  // here on ends the program at once.
  if (options.log) LogReport(report, file_name, Tense::kDone, options.reporting);
  return report;
}

}  // namespace

FileReport ConvertFile(const FilePlace& place, const std::string& file_name,
                       const ConvertOptions& options, Conversion* done) {
  return ConvertLogged(file_name, options, done, [&] { return place; });
}

FileReport ConvertFile(const std::string& file_name, const ConvertOptions& options,
                       Conversion* done) {
  return ConvertLogged(file_name, options, done,
                       [&] { return PlaceOf(CurrentFileSystem(), file_name); });
}

void TakeBack(const Conversion& done, const std::string& file_name) {
  Folder& folder = *done.end.folder;
  const std::string& entry = done.end.entry;
  // A file of another size or time under the name is not the one it made,
  // even where the system has given it the same number.
  const NameFacts now = folder.Look(entry);
  const bool same = now.kind == NameKind::kFile && now.size == done.facts.size &&
                    now.modified_ns == done.facts.modified_ns;
  if (!same || !RollBack(folder, entry, done.backup, done.named)) {
    throw KeptInBackup("Cannot take back the conversion of " + file_name,
                       folder.PathOf(done.backup));
  }
  if (done.sync) folder.Sync();
}

}  // namespace vorbel
