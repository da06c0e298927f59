#include "filestate.h"

#include <cstdint>
#include <exception>

#include "convert.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "platform.h"
#include "restore.h"

namespace vorbel {

namespace {

// The one classification of a file, in the conversion's order, given the
// file that its name leads to: the first four bytes, the backup name, and
// the map's verdict and summary. Throws as the opens do.
FileState Classify(const std::string& target) {
  FileSystem& fs = CurrentFileSystem();
  FileState state;
  state.outcome = RefusalOf(ProbeFile(target));
  if (state.outcome != Outcome::kConvertible) return state;
  if (fs.Exists(BackupPath(target))) {
    state.outcome = Outcome::kBackupTaken;
    return state;
  }
  TKVXFile file(target, false, OpenMode::kRead);
  const OldMapSummary summary = SummarizeOldMap(file);
  if (summary.too_large) {
    state.outcome = Outcome::kTooLarge;
    return state;
  }
  state.width = summary.shape.W;
  state.height = summary.shape.H;
  state.properties = summary.shape.P;
  state.notes = DamageNotes(summary.cells_held, state.width * state.height, file.WholeObjectsEnd(),
                            file.FileSize());
  return state;
}

}  // namespace

FileState ReadFileState(const std::string& file_name) {
  FileState state;
  // A link stands for the file it leads to, as in the conversion.
  std::string target;
  try {
    target = CurrentFileSystem().ResolveLinks(file_name);
    state = Classify(target);
  } catch (const std::exception& e) {
    state = FileState();
    state.outcome = Outcome::kFailed;
    state.reason = e.what();
  }
  // A file that cannot be read may still have a backup to put back; a
  // link that leads nowhere has none that is known.
  if (target.empty()) return state;
  try {
    state.has_backup = TargetHasBackup(target);
  } catch (const std::exception&) {
    // Restore is offered only where a backup is known to be there.
  }
  return state;
}

std::string StateTip(const FileState& state, std::string_view file_name) {
  const std::string backup = BackupPath(file_name);
  Wording wording{.name = file_name,
                  .backup = backup,
                  .reason = state.reason,
                  .width = state.width,
                  .height = state.height,
                  .properties = state.properties};
  std::string tip = Worded(WordsOf(state.outcome).tip, wording);
  for (const FileNote& note : state.notes) {
    wording.note = &note;
    tip += Worded(WordsOf(note.note).tip, wording);
  }
  return tip;
}

FileReport CheckFile(const std::string& file_name) {
  return Classify(CurrentFileSystem().ResolveLinks(file_name)).Report();
}

FileReport DryRunFile(const std::string& file_name) {
  Log(" Opening " + file_name);
  const FileReport report = CheckFile(file_name);
  LogReport(report, file_name);
  return report;
}

}  // namespace vorbel
