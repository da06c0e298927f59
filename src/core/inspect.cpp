/*
 * Sorts a file into one FileKind through a chain of early returns: first its four leading bytes,
 * then the backup name, then the map's size, so a later check can rely on the earlier ones.
 */
#include "inspect.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "convert.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "platform.h"

namespace vorbel {

namespace {

FileState Kind(FileKind kind) {
  FileState state;
  state.kind = kind;
  return state;
}

}  // namespace

FileState InspectFile(const std::string& file_name) {
  try {
    // A link stands for the file it leads to, as in the conversion.
    const std::string target = CurrentFileSystem().ResolveLinks(file_name);
    uint8_t probe[4] = {};
    int64_t n;
    {
      // Closed at the end of this block, since TKVXFile below opens the same target unshared.
      std::unique_ptr<FileStream> stream = CurrentFileSystem().Open(target, OpenMode::kRead);
      n = stream->Read(probe, sizeof probe);
    }
    // A file of three bytes "KVX" is kNotAMap too, so probe[3] below was really read.
    if (n < 4 || probe[0] != 'K' || probe[1] != 'V' || probe[2] != 'X') {
      return Kind(FileKind::kNotAMap);
    }
    if (probe[3] == '1') return Kind(FileKind::kConverted);
    if (probe[3] != '0') return Kind(FileKind::kHigherVersion);
    // Looked for beside the link's target, not beside the link.
    if (CurrentFileSystem().Exists(BackupPath(target))) return Kind(FileKind::kBackupExists);

    TKVXFile file(target, false, OpenMode::kRead);
    NewMapShape shape;
    if (OldMapTooLarge(file, &shape)) return Kind(FileKind::kTooLarge);
    FileState state = Kind(FileKind::kOldMap);
    state.width = shape.W;
    state.height = shape.H;
    state.properties = shape.P;
    return state;
  } catch (const std::exception& e) {
    FileState state = Kind(FileKind::kUnreadable);
    state.reason = e.what();
    return state;
  }
}

}  // namespace vorbel
