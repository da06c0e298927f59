#include "filestate.h"

#include <cstdint>
#include <exception>
#include <functional>

#include "convert.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "platform.h"
#include "restore.h"

namespace vorbel {

namespace {

// The one classification of a file, in the conversion's order, of the
// file that the entry of place leads to: the first four bytes, the backup
// name, and the map's verdict and summary. Throws as the opens do.
FileState Classify(const FilePlace& place) {
  FileState state;
  FilePlace end;
  state.outcome = RefusalOf(ProbeAtEnd(place, &end));
  if (state.outcome != Outcome::kConvertible) return state;
  Folder& folder = *end.folder;
  const std::string& entry = end.entry;
  const std::string backup = BackupName(entry) + ".bak";
  if (folder.Look(backup).kind != NameKind::kNone) {
    // The converted copy that a restore killed after its swap left there
    // is what the conversion clears first.
    if (backup == entry || !FindLeftCopy(folder, entry, backup)) {
      state.outcome = Outcome::kBackupTaken;
      return state;
    }
    state.notes.push_back(LeftCopyNote(folder, backup));
  }
  TKVXFile file(folder.Open(entry, OpenMode::kRead));
  const OldMapSummary summary = SummarizeOldMap(file);
  if (summary.too_large) {
    state.outcome = Outcome::kTooLarge;
    return state;
  }
  state.width = summary.shape.W;
  state.height = summary.shape.H;
  state.properties = summary.shape.P;
  for (FileNote& note : DamageNotes(summary.cells_held, state.width * state.height,
                                    file.WholeObjectsEnd(), file.FileSize())) {
    state.notes.push_back(std::move(note));
  }
  return state;
}

}  // namespace

namespace {

FileState Failed(const std::exception& e) {
  FileState state;
  state.outcome = Outcome::kFailed;
  state.reason = e.what();
  return state;
}

}  // namespace

FileState ReadFileState(const FilePlace& place) {
  FileState state;
  // A link stands for the file it leads to, as in the conversion.
  FilePlace end;
  try {
    end = place.folder->FollowLinks(place.entry);
    state = Classify(end);
  } catch (const std::exception& e) {
    state = Failed(e);
  }
  // A file that cannot be read may still have a backup to put back; a
  // link that leads nowhere has none that is known.
  if (!end.folder) return state;
  try {
    state.has_backup = HasBackup(end);
  } catch (const std::exception&) {
    // Restore is offered only where a backup is known to be there.
  }
  return state;
}

FileState ReadFileState(const std::string& file_name) {
  try {
    return ReadFileState(PlaceOf(CurrentFileSystem(), file_name));
  } catch (const std::exception& e) {
    return Failed(e);  // its folder cannot be opened
  }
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
  return Classify(PlaceOf(CurrentFileSystem(), file_name)).Report();
}

FileReport CheckFile(const FilePlace& place) { return Classify(place).Report(); }

namespace {

// Logs the dry run's first line, checks the file at the place that place()
// gives (asked for after that line) and logs the report.
FileReport DryRunLogged(const std::string& file_name, const FileReporting& reporting,
                        const std::function<FilePlace()>& place) {
  reporting.Line(" Opening " + file_name);
  const FileReport report = CheckFile(place());
  LogReport(report, file_name, Tense::kPlanned, reporting);
  return report;
}

}  // namespace

FileReport DryRunFile(const std::string& file_name, const FileReporting& reporting) {
  return DryRunLogged(file_name, reporting,
                      [&] { return PlaceOf(CurrentFileSystem(), file_name); });
}

FileReport DryRunFile(const FilePlace& place, const std::string& file_name,
                      const FileReporting& reporting) {
  return DryRunLogged(file_name, reporting, [&] { return place; });
}

}  // namespace vorbel
