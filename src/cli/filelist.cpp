#include "filelist.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "platform.h"

namespace vorbel {

namespace {

constexpr std::string_view kMapExtension = ".vbl";
constexpr std::string_view kBackupExtension =
    ".bak";  // always lower case, as the conversion makes it

// Returns true when name ends in ".vbl", in any case.
bool IsMapName(std::string_view name) {
  if (name.size() < kMapExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kMapExtension.size());
  return std::equal(tail.begin(), tail.end(), kMapExtension.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// The stem of a map name: its backup is the stem and ".bak".
std::string Stem(std::string_view map_name) {
  return std::string(map_name.substr(0, map_name.size() - kMapExtension.size()));
}

// Adds the files below the folder open (listed as listed) to files, in
// order; its subfolders are opened from it, never through a link.
void AddFolder(const std::shared_ptr<ListedFolder>& listed, Folder& open,
               const ListOptions& options, std::vector<BatchFile>& files) {
  const std::vector<FolderEntry> entries = open.List(options.sizes);

  // What a folder's entry stands for: a file of the batch, or a folder to
  // open when its turn comes.
  struct Item {
    std::string name;  // the entry's name, or for a backup the map's
    bool is_folder;
    int64_t size;
  };
  std::vector<Item> items;
  std::set<std::string> stems;  // of the maps here
  for (const FolderEntry& entry : entries) {
    if (entry.kind == NameKind::kDirectory) {
      items.push_back({entry.name, true, 0});
      continue;
    }
    // A link to a folder below is not followed; a link to a regular file
    // is taken like the file.
    if (entry.leads_to == NameKind::kFile && IsMapName(entry.name)) {
      items.push_back({entry.name, false, entry.size});
      stems.insert(Stem(entry.name));
    }
  }
  if (options.kind == FolderFiles::kMapsAndBackups) {
    for (const FolderEntry& entry : entries) {
      const std::string& name = entry.name;
      // The conversion makes backups only of regular files, and never
      // as links.
      if (entry.kind != NameKind::kFile || !name.ends_with(kBackupExtension)) continue;
      // A backup whose map is gone stands for that map.
      const std::string stem = name.substr(0, name.size() - kBackupExtension.size());
      if (stems.count(stem) == 0) items.push_back({stem + ".vbl", false, entry.size});
    }
  }
  // Names are compared as bytes (std::string compares unsigned chars).
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  for (const Item& item : items) {
    if (item.is_folder) {
      const std::shared_ptr<Folder> sub = open.OpenSubfolder(item.name);
      auto below = std::make_shared<ListedFolder>(listed, item.name, sub->Facts());
      const size_t before = files.size();
      AddFolder(below, *sub, options, files);
      if (files.size() > before) listed->Expect();
    } else {
      files.push_back({open.PathOf(item.name), item.size, false, listed, item.name});
      listed->Expect();
    }
  }
}

}  // namespace

ListedFolder::ListedFolder(std::shared_ptr<Folder> open)
    : mutex_(std::make_shared<std::mutex>()), open_(std::move(open)) {}

ListedFolder::ListedFolder(std::shared_ptr<ListedFolder> parent, std::string entry,
                           const FolderFacts& listed)
    : mutex_(parent->mutex_),
      parent_(std::move(parent)),
      entry_(std::move(entry)),
      listed_(listed) {}

void ListedFolder::Expect() {
  std::lock_guard<std::mutex> lock(*mutex_);
  ++remaining_;
}

std::shared_ptr<Folder> ListedFolder::OpenBelow(Folder& parent) const {
  std::shared_ptr<Folder> open = parent.OpenSubfolder(entry_);
  const FolderFacts now = open->Facts();
  if (now.device != listed_.device || now.inode != listed_.inode) {
    throw EFileError("Cannot open folder " + open->Shown() +
                     ": It is no longer the folder that was listed");
  }
  return open;
}

std::shared_ptr<Folder> ListedFolder::AcquireLocked() {
  if (!open_) {
    if (!parent_ || remaining_ <= 0) {
      throw EFileError("Cannot open folder " + entry_ + ": all its files were taken");
    }
    open_ = OpenBelow(*parent_->AcquireLocked());
  }
  std::shared_ptr<Folder> open = open_;
  // Once the last file below it is taken, the folder is let go: it stays
  // open as long as the work on that file holds it.
  if (--remaining_ == 0) open_.reset();
  return open;
}

std::shared_ptr<Folder> ListedFolder::OpenToLook(const std::shared_ptr<Folder>& parent_open) {
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    if (open_) return open_;
  }
  if (!parent_ || !parent_open) {
    throw EFileError("Cannot open folder " + entry_ + ": all its files were taken");
  }
  return OpenBelow(*parent_open);
}

FilePlace ListedFolder::Take(const std::string& entry) {
  // One lock for the whole tree, taken once: opening a folder takes its
  // parent's turn too.
  std::lock_guard<std::mutex> lock(*mutex_);
  return {AcquireLocked(), entry};
}

std::vector<BatchFile> ListBatch(const std::vector<std::string>& arguments,
                                 const ListOptions& options) {
  std::vector<BatchFile> files;
  for (const std::string& argument : arguments) {
    // A name that nothing asks about is not looked at: the work on it
    // finds out what it is.
    if (!options.recursive && !options.sizes && !options.folders) {
      files.push_back({argument, 0, false});
      continue;
    }
    const NameFacts facts = CurrentFileSystem().Look(argument, true);
    if (facts.kind == NameKind::kDirectory && options.recursive) {
      const std::shared_ptr<Folder> top = CurrentFileSystem().OpenFolder(argument);
      AddFolder(std::make_shared<ListedFolder>(top), *top, options, files);
    } else {
      files.push_back({argument, facts.size, facts.kind == NameKind::kDirectory});
    }
  }
  return files;
}

}  // namespace vorbel
