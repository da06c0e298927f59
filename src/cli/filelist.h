// The files of a batch: the FILE arguments of the command line, with the
// folders among them opened up when the batch is recursive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel {

// One file of a batch.
struct BatchFile {
  std::string name;     // as given, or as formed from a folder: "maps/sub/a.vbl"
  int64_t size = 0;     // its bytes when the list was made (0 when unknown), for progress
  bool folder = false;  // a FILE argument that is a folder, left as it is (not recursive)
};

// What a folder stands for in a recursive batch.
enum class FolderFiles {
  kMaps,           // the regular files whose names end in ".vbl", in any case
  kMapsAndBackups  // those, and for each ".bak" file without such a map beside it,
                   // the map it is the backup of (its stem and ".vbl")
};

// How ListBatch makes the list.
struct ListOptions {
  bool recursive = false;  // a folder stands for files below it
  FolderFiles kind = FolderFiles::kMaps;
  bool sizes = false;    // BatchFile::size is wanted (it costs a look at each file)
  bool folders = false;  // BatchFile::folder is wanted without recursive
};

// Returns the files of a batch in order. Without recursive, every argument
// stands for itself. With it, an argument that is a folder (or a link to
// one) stands for the files below it that kind selects, depth first, the
// entries of each folder in byte order of their names; links to folders
// below it are not followed, links to regular files are taken like those
// files. Throws EFileError "Cannot open folder NAME: REASON" when a folder
// cannot be read; nothing has been done then.
std::vector<BatchFile> ListBatch(const std::vector<std::string>& arguments,
                                 const ListOptions& options);

}  // namespace vorbel
