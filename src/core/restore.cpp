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

// The backup of the named file, or an empty text when it has none: only a
// regular file that begins "KVX0" can be one, since the conversion moves
// nothing else to a backup name and never changes a backup afterwards.
// Anything else under that name is some other program's, and is left
// alone. A name that is its own backup name (x.bak) has none.
std::string BackupOf(const std::string& file_name) {
  const std::string backup = BackupPath(file_name);
  if (backup == file_name) return {};
  FileSystem& fs = CurrentFileSystem();
  if (fs.Look(backup).kind != NameKind::kFile || ProbeFile(backup) != FileKind::kOldMap) return {};
  return backup;
}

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

bool Taken(const std::string& name) {
  return CurrentFileSystem().Look(name).kind != NameKind::kNone;
}

// Moves the file to a free name beside it, in one step that never
// replaces anything, and returns that name. shown is its name as given.
std::string MoveAside(const std::string& file_name, const std::string& shown) {
  const size_t base = FolderLength(file_name);
  const std::string stem = file_name.substr(0, base) + "." + file_name.substr(base) + ".restoring";
  FileSystem& fs = CurrentFileSystem();
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    const std::string aside = i == 0 ? stem : stem + "-" + std::to_string(i);
    if (fs.RenameNoReplace(file_name, aside)) return aside;
  }
  throw EFileError("Cannot restore " + shown + ": no free name beside it to move it to");
}

// The names of a restore: the file as given (for the messages), the file
// it leads to, and its backup.
struct RestoreNames {
  const std::string& shown;
  const std::string& target;
  const std::string& backup;
};

// Puts the original back in place of the converted file, whose open
// stream is converted and whose identity was compared is compared.
void PutBack(const RestoreNames& names, std::unique_ptr<FileStream>& converted,
             const FileIdentity& compared) {
  const std::string& file_name = names.target;
  const std::string& backup = names.backup;
  const std::string& shown = names.shown;
  FileSystem& fs = CurrentFileSystem();
  if (fs.Exchange(backup, file_name)) {
    // The original is in place; the converted file has the backup's name.
    // One that was written to since it was compared is swapped back: it
    // is someone's work.
    if (!Unchanged(compared, converted->IdentityNow())) {
      fs.Exchange(backup, file_name);
      throw EFileError(shown + " changed while it was being restored; it is kept");
    }
    if (!fs.Remove(backup, compared)) {
      throw EFileError(shown + " is restored, but " + backup +
                       " is no longer its converted file and is kept");
    }
    return;
  }
  // The long way: the converted file moves to a free name first, so that
  // the original can go back under a name that nothing has. A file held
  // open cannot be renamed on every system (Windows), so it is let go
  // first and looked at again once it is aside.
  converted.reset();
  const std::string aside = MoveAside(file_name, shown);
  bool unchanged = false;
  try {
    unchanged = Unchanged(compared, fs.Open(aside, OpenMode::kRead)->Identity());
  } catch (const EFileError&) {
    // Held by another program meanwhile: it is someone's.
  }
  if (!unchanged) {
    if (!fs.RenameNoReplace(aside, file_name)) {
      throw EFileError(shown + " changed while it was being restored; it is kept as " + aside);
    }
    throw EFileError(shown + " changed while it was being restored; it is kept");
  }
  if (!fs.RenameNoReplace(backup, file_name)) {
    const bool taken = Taken(file_name);
    if (!taken && fs.RenameNoReplace(aside, file_name)) {
      throw CannotRenameBack(shown, backup, false);
    }
    throw EFileError("Cannot restore " + shown + ": the original is kept as " + backup +
                     " and the converted file as " + aside);
  }
  if (!fs.Remove(aside, compared)) {
    throw EFileError(shown + " is restored, but its converted file is kept as " + aside);
  }
}

}  // namespace

bool MatchesConversion(FileStream& existing, const std::string& backup) {
  try {
    TKVXFile old_file(backup, false, OpenMode::kRead);
    TProKVXFile new_file(std::make_unique<ComparingStream>(existing));
    const OldMap model = LoadOldMap(old_file);
    WriteNewMap(model, MapCells(model, old_file), new_file);
    new_file.Close();
  } catch (const EDiffers&) {
    return false;
  } catch (const ETooLarge&) {
    return false;
  } catch (const kvxfile::EKVXError&) {
    // The conversion of this backup fails, so nothing is its conversion.
    return false;
  }
  return true;
}

bool TargetHasBackup(const std::string& target) { return !BackupOf(target).empty(); }

bool HasBackup(const std::string& file_name) {
  return TargetHasBackup(CurrentFileSystem().ResolveLinks(file_name));
}

namespace {

// Logs the line of the outcome for the named file, and returns it.
FileReport Told(Outcome outcome, const std::string& file_name) {
  Log(OutcomeLine(outcome, file_name));
  return {outcome};
}

}  // namespace

FileReport VerifyFile(const std::string& file_name) {
  FileSystem& fs = CurrentFileSystem();
  // A link stands for the file it leads to, whose backup lies beside it.
  const std::string target = fs.ResolveLinks(file_name);
  const std::string backup = BackupOf(target);
  if (backup.empty()) return Told(Outcome::kNoBackup, file_name);
  const bool matches = fs.Look(target).kind == NameKind::kFile &&
                       MatchesConversion(*fs.Open(target, OpenMode::kRead), backup);
  return Told(matches ? Outcome::kMatches : Outcome::kDiffers, file_name);
}

FileReport RestoreFile(const std::string& file_name) {
  Log(" Restoring " + file_name);
  // A stop signal meanwhile lets the restore finish or, during the
  // comparison, leaves everything as it was.
  StoppableStretch stretch;
  FileSystem& fs = CurrentFileSystem();
  const std::string target = fs.ResolveLinks(file_name);
  const std::string backup = BackupOf(target);
  if (backup.empty()) return Told(Outcome::kNoBackup, file_name);
  const NameKind kind = fs.Look(target).kind;
  if (kind == NameKind::kNone) {
    // Nothing to keep: the original goes back where it came from.
    if (!fs.RenameNoReplace(backup, target)) {
      throw CannotRenameBack(file_name, backup, Taken(target));
    }
  } else {
    // The converted file stays open, and so held, from the comparison to
    // its removal.
    std::unique_ptr<FileStream> converted;
    if (kind == NameKind::kFile) converted = fs.Open(target, OpenMode::kRead);
    const FileIdentity compared = converted ? converted->Identity() : FileIdentity{};
    bool matches = false;
    try {
      matches = converted && MatchesConversion(*converted, backup) &&
                Unchanged(compared, converted->IdentityNow());
    } catch (const EStopped& e) {
      throw EStopped(e.Signal(), "Stopped; " + file_name + " is unchanged.");
    }
    if (!matches) return Told(Outcome::kKept, file_name);
    PutBack({file_name, target, backup}, converted, compared);
  }
  return Told(Outcome::kRestored, file_name);
}

}  // namespace vorbel
