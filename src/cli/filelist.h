// The files of a batch: the FILE arguments of the command line, with the
// folders among them opened up when the batch is recursive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace vorbel {

// A folder that a recursive listing went through. The work on its files
// opens it again from its parent (the listed argument's folder is held
// open from the start), never through a link, and only while it is still
// the folder that was listed: a folder on the way that is swapped for a
// link or another folder since changes nothing outside it. It is held open
// from the first of its files taken to the last.
class ListedFolder {
 public:
  // The folder of an argument, open.
  explicit ListedFolder(std::shared_ptr<Folder> open);
  // The folder entry of parent, as it was listed.
  ListedFolder(std::shared_ptr<ListedFolder> parent, std::string entry, const FolderFacts& listed);
  ListedFolder(const ListedFolder&) = delete;
  ListedFolder& operator=(const ListedFolder&) = delete;

  // Counts one more file, or folder with files, below it that is to be
  // taken.
  void Expect();

  // Returns the place of its entry for the work on that file, opening the
  // folder where it is not open. Throws EFileError "Cannot open folder
  // NAME: REASON" ("Is a symbolic link", "It is no longer the folder that
  // was listed").
  FilePlace Take(const std::string& entry);

  // Returns the folder for a look at its files before the work, which
  // takes none of them: the argument's folder, which is open, or this one
  // opened from parent_open, its parent's folder, as Take opens it. Holds
  // nothing of what it opens. Throws as Take.
  std::shared_ptr<Folder> OpenToLook(const std::shared_ptr<Folder>& parent_open);

  // The folder it was found in; none for an argument's folder.
  const std::shared_ptr<ListedFolder>& parent() const { return parent_; }

 private:
  // Returns the folder open for one file or folder below it, opening it
  // (and its parents) where needed. REQUIRES: the tree's lock is held.
  std::shared_ptr<Folder> AcquireLocked();

  // Opens it from its parent's folder, and only where it is still the
  // folder that was listed.
  std::shared_ptr<Folder> OpenBelow(Folder& parent) const;

  const std::shared_ptr<std::mutex> mutex_;  // one for the folders of one listing
  const std::shared_ptr<ListedFolder> parent_;
  const std::string entry_;
  const FolderFacts listed_;
  std::shared_ptr<Folder> open_;  // while files below it remain to be taken
  int64_t remaining_ = 0;
};

// One file of a batch.
struct BatchFile {
  std::string name;     // as given, or as formed from a folder: "maps/sub/a.vbl"
  int64_t size = 0;     // its bytes when the list was made (0 when unknown), for progress
  bool folder = false;  // a FILE argument that is a folder, left as it is (not recursive)
  // For a file that a recursive listing found: the folder it was found in,
  // and its name there; none for a FILE argument, which stands for itself.
  std::shared_ptr<ListedFolder> in = nullptr;
  std::string entry = {};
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
// files; each folder below it is opened from its parent, never through a
// link, and its files keep it (BatchFile::in). Throws EFileError "Cannot open folder NAME: REASON"
// when a folder cannot be read; nothing has been done then.
std::vector<BatchFile> ListBatch(const std::vector<std::string>& arguments,
                                 const ListOptions& options);

}  // namespace vorbel
