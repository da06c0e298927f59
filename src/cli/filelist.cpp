#include "filelist.h"

#include <algorithm>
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

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && kDirSeparators.find(folder.back()) != std::string_view::npos) {
    return folder + name;
  }
  return folder + kSeparator + name;
}

// Adds the files below folder to files, in order.
void AddFolder(const std::string& folder, const ListOptions& options,
               std::vector<BatchFile>& files) {
  const std::vector<FolderEntry> entries = CurrentFileSystem().ListFolder(folder, options.sizes);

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
    const std::string path = Join(folder, item.name);
    if (item.is_folder) {
      AddFolder(path, options, files);
    } else {
      files.push_back({path, item.size, false});
    }
  }
}

}  // namespace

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
      AddFolder(argument, options, files);
    } else {
      files.push_back({argument, facts.size, facts.kind == NameKind::kDirectory});
    }
  }
  return files;
}

}  // namespace vorbel
