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
  state.kind = ProbeFile(target);
  if (state.kind != FileKind::kOldMap) return state;
  if (fs.Exists(BackupPath(target))) {
    state.kind = FileKind::kBackupExists;
    return state;
  }
  TKVXFile file(target, false, OpenMode::kRead);
  const OldMapSummary summary = SummarizeOldMap(file);
  if (summary.too_large) {
    state.kind = FileKind::kTooLarge;
    return state;
  }
  state.width = summary.shape.W;
  state.height = summary.shape.H;
  state.properties = summary.shape.P;
  state.cells_held = summary.cells_held;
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
    state.kind = FileKind::kUnreadable;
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

std::string CheckFile(const std::string& file_name, std::string* warning) {
  if (warning) warning->clear();
  const FileState state = Classify(CurrentFileSystem().ResolveLinks(file_name));
  if (state.kind != FileKind::kOldMap) return RefusalLine(state.kind);
  if (warning) *warning = DamageWarning(file_name, state.cells_held, state.width * state.height);
  return {};
}

void DryRunFile(const std::string& file_name) {
  Log(" Opening " + file_name);
  std::string damage;
  const std::string refusal = CheckFile(file_name, &damage);
  if (!damage.empty()) Log(damage);
  Log(refusal.empty() ? " " + file_name + " can be converted." : refusal);
}

}  // namespace vorbel
