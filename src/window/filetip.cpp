/*
 * Puts the state of a file into words from its kind alone, without looking at the file again. The
 * name serves only to tell the backup's path.
 */
#include "filetip.h"

#include "convert.h"

namespace vorbel {

bool Refused(const FileState& state) { return state.kind != FileKind::kOldMap; }

std::string StateText(const FileState& state, const std::string& name) {
  switch (state.kind) {
    case FileKind::kOldMap: {
      // Only a count of exactly 1 takes the singular; 0 reads "0 properties".
      std::string text =
          "Version-0 map, " + std::to_string(state.width) + " x " + std::to_string(state.height) +
          " cells, " + std::to_string(state.properties) +
          (state.properties == 1 ? " property" : " properties") + ": can be converted";
      // A damaged map: the conversion leaves the cells it lacks empty.
      const int64_t cells = state.width * state.height;
      // A 64 x 64 map has 4096 cells; if the file holds 4000, the text goes on with "; it ends
      // after 4000 of 4096 cells".
      if (state.cells_held < cells) {
        text += "; it ends after " + std::to_string(state.cells_held) + " of " +
                std::to_string(cells) + " cells";
      }
      return text;
    }
    case FileKind::kConverted:
      return "Already converted (version 1)";
    case FileKind::kHigherVersion:
      return "A Vorbel file of a higher version";
    case FileKind::kNotAMap:
      return "Not a Vorbel map";
    case FileKind::kBackupExists:
      return "Its backup " + BackupPath(name) + " exists";
    case FileKind::kTooLarge:
      return "Too large to convert";
    case FileKind::kUnreadable:
      // No fixed words fit here, so the reason kept in the state is shown.
      break;
  }
  return state.reason;
}

}  // namespace vorbel
