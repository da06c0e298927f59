#include "restore.h"

#include <cstring>
#include <memory>
#include <string>

#include "comparingstream.h"
#include "convert.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "mapwriter.h"
#include "platform.h"
#include "prokvxfile.h"

namespace vorbel {

namespace {

// Closes both object files on every way out of a comparison.
struct ObjectFilesGuard {
  ObjectFilesGuard() = default;
  ObjectFilesGuard(const ObjectFilesGuard&) = delete;
  ObjectFilesGuard& operator=(const ObjectFilesGuard&) = delete;
  ~ObjectFilesGuard() {
    NewFile.reset();
    OldFile.reset();
  }
};

// The backup of the named file, or an empty text when it has none: only a
// regular file that begins "KVX0" can be one, since the conversion moves
// nothing else to a backup name and never changes a backup afterwards.
// Anything else under that name is some other program's, and is left
// alone. A name that is its own backup name (x.bak) has none.
std::string BackupOf(const std::string& file_name) {
  const std::string backup = BackupPath(file_name);
  if (backup == file_name) return {};
  FileSystem& fs = CurrentFileSystem();
  if (fs.KindOf(backup) != NameKind::kFile) return {};
  char probe[4] = {};
  const int64_t n = fs.Open(backup, OpenMode::kRead)->Read(probe, sizeof probe);
  if (n != 4 || std::memcmp(probe, "KVX0", 4) != 0) return {};
  return backup;
}

// Returns true when the file still holds the bytes it held at first: the
// same file, of the same size, its bytes not written since.
bool Unchanged(const FileIdentity& first, const FileIdentity& now) {
  return first.SameFile(now) && first.size == now.size && first.modified_ns == now.modified_ns;
}

// The error for a backup that cannot go back under the file's name: taken
// when something else has taken the name meanwhile.
EFileError CannotRenameBack(const std::string& file_name, const std::string& backup, bool taken) {
  return EFileError(
      "Cannot restore " + file_name + ": its backup " + backup +
      (taken ? " stays, since something else has taken the name meanwhile" : " cannot be renamed"));
}

bool Taken(const std::string& name) { return CurrentFileSystem().KindOf(name) != NameKind::kNone; }

// Moves the file to a free name beside it, in one step that never
// replaces anything, and returns that name.
std::string MoveAside(const std::string& file_name) {
  const size_t slash = file_name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = file_name.substr(0, base) + "." + file_name.substr(base) + ".restoring";
  FileSystem& fs = CurrentFileSystem();
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    const std::string aside = i == 0 ? stem : stem + "-" + std::to_string(i);
    if (fs.RenameNoReplace(file_name, aside)) return aside;
  }
  throw EFileError("Cannot restore " + file_name + ": no free name beside it to move it to");
}

// Puts the original back in place of the converted file, whose open
// stream is converted and whose identity was compared is compared.
void PutBack(const std::string& file_name, const std::string& backup, FileStream& converted,
             const FileIdentity& compared) {
  FileSystem& fs = CurrentFileSystem();
  if (fs.Exchange(backup, file_name)) {
    // The original is in place; the converted file has the backup's name.
    // One that was written to since it was compared is swapped back: it
    // is someone's work.
    if (!Unchanged(compared, converted.Identity())) {
      fs.Exchange(backup, file_name);
      throw EFileError(file_name + " changed while it was being restored; it is kept");
    }
    if (!fs.Remove(backup, compared)) {
      throw EFileError(file_name + " is restored, but " + backup +
                       " is no longer its converted file and is kept");
    }
    return;
  }
  // The long way: the converted file moves to a free name first, so that
  // the original can go back under a name that nothing has.
  const std::string aside = MoveAside(file_name);
  if (!fs.RenameNoReplace(backup, file_name)) {
    const bool taken = Taken(file_name);
    if (!taken && fs.RenameNoReplace(aside, file_name)) {
      throw CannotRenameBack(file_name, backup, false);
    }
    throw EFileError("Cannot restore " + file_name + ": the original is kept as " + backup +
                     " and the converted file as " + aside);
  }
  if (!fs.Remove(aside, compared)) {
    throw EFileError(file_name + " is restored, but its converted file is kept as " + aside);
  }
}

}  // namespace

bool MatchesConversion(FileStream& existing, const std::string& backup) {
  ObjectFilesGuard guard;
  try {
    OldFile = std::make_shared<TKVXFile>(backup, false, OpenMode::kRead);
    NewFile = std::make_unique<TProKVXFile>(std::make_unique<ComparingStream>(existing));
    LoadOldMap();
    WriteNewMap();
    NewFile->Close();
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

VerifyOutcome VerifyFile(const std::string& file_name) {
  const std::string backup = BackupOf(file_name);
  if (backup.empty()) {
    Log("- " + file_name + " has no backup.");
    return VerifyOutcome::kNoBackup;
  }
  FileSystem& fs = CurrentFileSystem();
  const bool matches = fs.KindOf(file_name) == NameKind::kFile &&
                       MatchesConversion(*fs.Open(file_name, OpenMode::kRead), backup);
  if (!matches) {
    Log("- " + file_name + " does not match its backup.");
    return VerifyOutcome::kDiffers;
  }
  Log(" " + file_name + " matches its backup.");
  return VerifyOutcome::kMatches;
}

RestoreOutcome RestoreFile(const std::string& file_name) {
  Log(" Restoring " + file_name);
  const std::string backup = BackupOf(file_name);
  if (backup.empty()) {
    Log("- " + file_name + " has no backup.");
    return RestoreOutcome::kNoBackup;
  }
  FileSystem& fs = CurrentFileSystem();
  const NameKind kind = fs.KindOf(file_name);
  if (kind == NameKind::kNone) {
    // Nothing to keep: the original goes back where it came from.
    if (!fs.RenameNoReplace(backup, file_name)) {
      throw CannotRenameBack(file_name, backup, Taken(file_name));
    }
  } else {
    // The converted file stays open, and so held, from the comparison to
    // its removal.
    std::unique_ptr<FileStream> converted;
    if (kind == NameKind::kFile) converted = fs.Open(file_name, OpenMode::kRead);
    const FileIdentity compared = converted ? converted->Identity() : FileIdentity{};
    if (!converted || !MatchesConversion(*converted, backup) ||
        !Unchanged(compared, converted->Identity())) {
      Log("- " + file_name + " was changed after its conversion; it is kept.");
      return RestoreOutcome::kKept;
    }
    PutBack(file_name, backup, *converted, compared);
  }
  Log(" " + file_name + " restored.");
  return RestoreOutcome::kRestored;
}

}  // namespace vorbel
