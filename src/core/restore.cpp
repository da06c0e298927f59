#include "restore.h"

#include <memory>
#include <string>

#include "comparingstream.h"
#include "convert.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "mapwriter.h"
#include "platform.h"
#include "prokvxfile.h"
#include "stop.h"

namespace vorbel {

namespace {

// Returns true when the file still holds the bytes it held at first: the
// same file, of the same size, its bytes not written since. (A rename
// changes only its change time.)
bool Unchanged(const FileIdentity& first, const FileIdentity& now) {
  return first.device == now.device && first.inode == now.inode && first.size == now.size &&
         first.modified_ns == now.modified_ns;
}

// The error for a backup that cannot go back under the file's name: taken
// when something else has taken the name meanwhile.
EFileError CannotRenameBack(const std::string& file_name, const std::string& backup, bool taken) {
  return EFileError(
      "Cannot restore " + file_name + ": its backup " + backup +
      (taken ? " stays, since something else has taken the name meanwhile" : " cannot be renamed"));
}

// A file's place and its backup's, as a restore or a verify finds them:
// the folder at the end of the name's links, the file's entry and its
// backup's there, and the backup open, when it is one.
struct Pair {
  FilePlace end;
  std::string backup;                  // empty when the name is its own backup name
  std::unique_ptr<FileStream> opened;  // the backup, a version-0 map; null when it is none
  FileKind backup_kind = FileKind::kNotAMap;
};

Pair FindPair(const FilePlace& place) {
  Pair pair;
  pair.end = place.folder->FollowLinks(place.entry);
  pair.backup = BackupEntry(pair.end.entry);
  Folder& folder = *pair.end.folder;
  if (pair.backup.empty() || folder.Look(pair.backup).kind != NameKind::kFile) return pair;
  std::unique_ptr<FileStream> backup = folder.Open(pair.backup, OpenMode::kRead);
  pair.backup_kind = ProbeStream(*backup);
  if (pair.backup_kind == FileKind::kOldMap) pair.opened = std::move(backup);
  return pair;
}

// Returns true when another file of the folder than entry, whose backup
// name is the same, is exactly the conversion of that backup: the backup
// is that file's, not entry's.
bool AnotherIsItsConversion(Folder& folder, const std::string& entry, const std::string& backup) {
  for (const FolderEntry& other : folder.List(false)) {
    if (other.kind != NameKind::kFile || other.name == entry || other.name == backup ||
        BackupEntry(other.name) != backup) {
      continue;
    }
    try {
      std::unique_ptr<FileStream> file = folder.Open(other.name, OpenMode::kRead);
      if (CompareWithConversion(*file, folder.Open(backup, OpenMode::kRead)) == Comparison::kSame) {
        return true;
      }
    } catch (const EFileError&) {
      // A file that cannot be read claims nothing.
    }
  }
  return false;
}

// Returns true when the backup may be restored by this process: it is the
// process's user's, or the owner's of the file it would go back over (or,
// where that file is missing, the folder's owner's). Another user's
// backup may have been planted in a folder that several users share.
// Where the system keeps no owners, every backup may.
bool MayRestore(FileStream& backup, FileStream* converted, Folder& folder) {
  const std::optional<uint32_t> owner = backup.Access().owner;
  const std::optional<uint32_t> user = ProcessUser();
  if (!owner || !user || *owner == *user) return true;
  const std::optional<uint32_t> rightful =
      converted ? converted->Access().owner : folder.Facts().owner;
  return rightful && *owner == *rightful;
}

// Moves entry to a free name beside it, in one step that never replaces
// anything, and returns that name. shown is its name as given.
std::string MoveAside(Folder& folder, const std::string& entry, const std::string& shown) {
  const std::string stem = "." + entry + ".restoring";
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    const std::string aside = i == 0 ? stem : stem + "-" + std::to_string(i);
    if (folder.RenameNoReplace(entry, aside)) return aside;
  }
  throw EFileError("Cannot restore " + shown + ": no free name beside it to move it to");
}

// Puts the original back in place of the converted file, whose open
// stream is converted and whose identity was compared is compared. shown
// is the file's name as given.
void PutBack(Folder& folder, const std::string& entry, const std::string& backup,
             const std::string& shown, std::unique_ptr<FileStream>& converted,
             const FileIdentity& compared) {
  const std::string shown_backup = folder.PathOf(backup);
  if (folder.Exchange(backup, entry)) {
    // The original is in place; the converted file has the backup's name.
    // One that was written to since it was compared is swapped back: it
    // is someone's work.
    if (!Unchanged(compared, converted->IdentityNow())) {
      folder.Exchange(backup, entry);
      throw EFileError(shown + " changed while it was being restored; it is kept");
    }
    if (!folder.Remove(backup, compared)) {
      throw EFileError(shown + " is restored, but " + shown_backup +
                       " is no longer its converted file and is kept");
    }
    return;
  }
  // The long way: the converted file moves to a free name first, so that
  // the original can go back under a name that nothing has. A file held
  // open cannot be renamed on every system (Windows), so it is let go
  // first and looked at again once it is aside.
  converted.reset();
  const std::string aside = MoveAside(folder, entry, shown);
  bool unchanged = false;
  try {
    unchanged = Unchanged(compared, folder.Open(aside, OpenMode::kRead)->Identity());
  } catch (const EFileError&) {
    // Held by another program meanwhile: it is someone's.
  }
  if (!unchanged) {
    if (!folder.RenameNoReplace(aside, entry)) {
      throw EFileError(shown + " changed while it was being restored; it is kept as " +
                       folder.PathOf(aside));
    }
    throw EFileError(shown + " changed while it was being restored; it is kept");
  }
  if (!folder.RenameNoReplace(backup, entry)) {
    const bool taken = folder.Look(entry).kind != NameKind::kNone;
    if (!taken && folder.RenameNoReplace(aside, entry)) {
      throw CannotRenameBack(shown, shown_backup, false);
    }
    throw EFileError("Cannot restore " + shown + ": the original is kept as " + shown_backup +
                     " and the converted file as " + folder.PathOf(aside));
  }
  if (!folder.Remove(aside, compared)) {
    throw EFileError(shown + " is restored, but its converted file is kept as " +
                     folder.PathOf(aside));
  }
}

// Logs the notes and the line of the outcome for the named file through
// reporting, and returns them.
FileReport Told(const FileReporting& reporting, Outcome outcome, const std::string& file_name,
                std::vector<FileNote> notes = {}) {
  FileReport report{outcome, std::move(notes)};
  LogReport(report, file_name, Tense::kDone, reporting);
  return report;
}

// The outcome of a backup that the file under its name does not match:
// the file of another name is its conversion, the file was never
// converted, or it was changed since.
Outcome NotMatching(Folder& folder, const std::string& entry, const std::string& backup,
                    FileKind kind, Outcome otherwise) {
  if (AnotherIsItsConversion(folder, entry, backup)) return Outcome::kNoBackup;
  return kind == FileKind::kOldMap ? Outcome::kNotItsConversion : otherwise;
}

}  // namespace

bool MatchesConversion(FileStream& existing, const std::string& backup) {
  return CompareWithConversion(existing, CurrentFileSystem().Open(backup, OpenMode::kRead)) ==
         Comparison::kSame;
}

bool HasBackup(const FilePlace& place) {
  // Only a regular file that begins "KVX0" can be a backup, since the
  // conversion moves nothing else to a backup name and never changes a
  // backup afterwards. Anything else under that name is some other
  // program's, and is left alone.
  const Pair pair = FindPair(place);
  return pair.opened != nullptr;
}

FileReport VerifyFile(const FilePlace& place, const std::string& file_name,
                      const FileReporting& reporting) {
  Pair pair = FindPair(place);
  if (!pair.opened) return Told(reporting, Outcome::kNoBackup, file_name);
  Folder& folder = *pair.end.folder;
  const std::string& entry = pair.end.entry;
  std::unique_ptr<FileStream> file;
  if (folder.Look(entry).kind == NameKind::kFile) file = folder.Open(entry, OpenMode::kRead);
  const FileKind kind = file ? ProbeStream(*file) : FileKind::kNotAMap;
  const Comparison found =
      file ? CompareWithConversion(*file, std::move(pair.opened), reporting) : Comparison::kDiffers;
  if (found == Comparison::kSame) return Told(reporting, Outcome::kMatches, file_name);
  if (found == Comparison::kChanged) return Told(reporting, Outcome::kChangedMeanwhile, file_name);
  pair.opened.reset();  // the other files' comparisons open it again
  const Outcome outcome = NotMatching(folder, entry, pair.backup, kind, Outcome::kDiffers);
  // Verifying changes nothing: a map that was never converted simply does
  // not match.
  return Told(reporting, outcome == Outcome::kNotItsConversion ? Outcome::kDiffers : outcome,
              file_name);
}

FileReport VerifyFile(const std::string& file_name, const FileReporting& reporting) {
  return VerifyFile(PlaceOf(CurrentFileSystem(), file_name), file_name, reporting);
}

namespace {

FileReport RestoreInStretch(const FilePlace& place, const std::string& file_name, Restoration* done,
                            const FileReporting& reporting) {
  Pair pair = FindPair(place);
  Folder& folder = *pair.end.folder;
  const std::string& entry = pair.end.entry;
  const std::string& backup = pair.backup;
  if (!pair.opened) {
    // A restore killed after its swap left the original under the name and
    // its conversion under the backup's: the restore is done once that goes.
    if (pair.backup_kind == FileKind::kConverted) {
      if (std::optional<FileNote> cleared = RemoveLeftCopy(folder, entry, backup)) {
        return Told(reporting, Outcome::kRestored, file_name, {std::move(*cleared)});
      }
    }
    return Told(reporting, Outcome::kNoBackup, file_name);
  }
  const NameKind kind = folder.Look(entry).kind;
  if (kind == NameKind::kNone) {
    if (!MayRestore(*pair.opened, nullptr, folder))
      return Told(reporting, Outcome::kOthersBackup, file_name);
    pair.opened.reset();
    // A lone backup comes back only where no other file of the folder is
    // its conversion: else it is that file's.
    if (AnotherIsItsConversion(folder, entry, backup))
      return Told(reporting, Outcome::kNoBackup, file_name);
    // Nothing to keep: the original goes back where it came from.
    if (!folder.RenameNoReplace(backup, entry)) {
      throw CannotRenameBack(file_name, folder.PathOf(backup),
                             folder.Look(entry).kind != NameKind::kNone);
    }
    if (done != nullptr) *done = {pair.end, backup, folder.Look(entry), false};
    // A conversion killed while it wrote may have left its unfinished file.
    std::vector<FileNote> notes;
    if (std::optional<FileNote> cleared = RemoveUnfinished(folder, entry)) {
      notes.push_back(std::move(*cleared));
    }
    return Told(reporting, Outcome::kRestored, file_name, std::move(notes));
  }
  // The converted file stays open, and so held, from the comparison to its
  // removal.
  std::unique_ptr<FileStream> converted;
  if (kind == NameKind::kFile) converted = folder.Open(entry, OpenMode::kRead);
  if (!MayRestore(*pair.opened, converted.get(), folder)) {
    return Told(reporting, Outcome::kOthersBackup, file_name);
  }
  const FileKind converted_kind = converted ? ProbeStream(*converted) : FileKind::kNotAMap;
  const FileIdentity compared = converted ? converted->Identity() : FileIdentity{};
  Comparison found = Comparison::kDiffers;
  try {
    if (converted) found = CompareWithConversion(*converted, std::move(pair.opened), reporting);
  } catch (const EStopped& e) {
    throw EStopped(e.Signal(), "Stopped; " + file_name + " is unchanged.");
  }
  if (found == Comparison::kChanged) return Told(reporting, Outcome::kChangedMeanwhile, file_name);
  if (found == Comparison::kDiffers) {
    pair.opened.reset();
    converted.reset();
    return Told(reporting, NotMatching(folder, entry, backup, converted_kind, Outcome::kKept),
                file_name);
  }
  PutBack(folder, entry, backup, file_name, converted, compared);
  if (done != nullptr) *done = {pair.end, backup, folder.Look(entry), true};
  return Told(reporting, Outcome::kRestored, file_name);
}

}  // namespace

FileReport RestoreFile(const FilePlace& place, const std::string& file_name, Restoration* done,
                       const FileReporting& reporting) {
  reporting.Line(" Restoring " + file_name);
  // A stop signal meanwhile lets the restore finish or, during the
  // comparison, leaves everything as it was.
  StoppableStretch stretch;
  return RestoreInStretch(place, file_name, done, reporting);
}

FileReport RestoreFile(const std::string& file_name, Restoration* done,
                       const FileReporting& reporting) {
  reporting.Line(" Restoring " + file_name);
  StoppableStretch stretch;
  return RestoreInStretch(PlaceOf(CurrentFileSystem(), file_name), file_name, done, reporting);
}

void TakeBack(const Restoration& done, const std::string& file_name) {
  auto cannot = [&](const std::string& reason) {
    return ENotPutBack("Cannot take back the restore of " + file_name + ": " + reason);
  };
  Folder& folder = *done.end.folder;
  const std::string& entry = done.end.entry;
  // A file of another size or time is not the original, even where the
  // system has given it the original's number.
  const NameFacts now = folder.Look(entry);
  if (now.kind != NameKind::kFile || now.size != done.original.size ||
      now.modified_ns != done.original.modified_ns) {
    throw cannot("another file is under its name now, and is left alone");
  }
  if (!done.converted) {
    if (!folder.RenameNoReplace(entry, done.backup)) {
      throw cannot("it cannot be renamed to " + folder.PathOf(done.backup));
    }
    return;
  }
  FileReport report;
  try {
    report = ConvertFile(done.end, file_name, {.log = false});
  } catch (const ENotPutBack&) {
    throw;  // it says where the original is
  } catch (const std::exception& e) {
    // The conversion puts the original back under its name when it fails.
    throw cannot(e.what());
  }
  if (report.outcome != Outcome::kConverted) {
    throw cannot(OutcomeText(report.outcome, file_name));
  }
}

}  // namespace vorbel
