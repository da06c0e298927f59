#include "filelist.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "platform.h"

namespace vorbel {

namespace {

namespace fs = std::filesystem;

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
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

EFileError CannotOpenFolder(const std::string& folder, const std::error_code& ec) {
  return EFileError("Cannot open folder " + folder + ": " + ec.message());
}

int64_t SizeOf(const fs::directory_entry& entry) {
  std::error_code ec;
  const uintmax_t size = entry.file_size(ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// Adds the files below folder to files, in order.
void AddFolder(const std::string& folder, FolderFiles kind, std::vector<BatchFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw CannotOpenFolder(folder, ec);
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) throw CannotOpenFolder(folder, ec);

  // What a folder's entry stands for: a file of the batch, or a folder to
  // open when its turn comes.
  struct Item {
    std::string name;  // the entry's name, or for a backup the map's
    bool is_folder;
    int64_t size;
  };
  std::vector<Item> items;
  std::set<std::string> stems;  // of the maps here
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) continue;  // gone meanwhile
    if (fs::is_directory(own)) {
      items.push_back({name, true, 0});
      continue;
    }
    // A link to a folder below is not followed; a link to a regular file
    // is taken like the file.
    const bool regular = fs::is_regular_file(own) ||
                         (fs::is_symlink(own) && fs::is_regular_file(entry.status(ec)) && !ec);
    if (regular && IsMapName(name)) {
      items.push_back({name, false, SizeOf(entry)});
      stems.insert(Stem(name));
    }
  }
  if (kind == FolderFiles::kMapsAndBackups) {
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (name.size() < kBackupExtension.size() ||
          name.compare(name.size() - kBackupExtension.size(), std::string::npos,
                       kBackupExtension) != 0 ||
          !fs::is_regular_file(entry.symlink_status(ec))) {
        continue;
      }
      // A backup whose map is gone stands for that map; the conversion
      // makes backups only of regular files, so a link here is none.
      const std::string stem = name.substr(0, name.size() - kBackupExtension.size());
      if (stems.count(stem) == 0) items.push_back({stem + ".vbl", false, SizeOf(entry)});
    }
  }
  // Names are compared as bytes (std::string compares unsigned chars).
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  for (const Item& item : items) {
    const std::string path = Join(folder, item.name);
    if (item.is_folder) {
      AddFolder(path, kind, files);
    } else {
      files.push_back({path, item.size, false});
    }
  }
}

}  // namespace

std::vector<BatchFile> ListBatch(const std::vector<std::string>& arguments, bool recursive,
                                 FolderFiles kind) {
  std::vector<BatchFile> files;
  for (const std::string& argument : arguments) {
    std::error_code ec;
    const fs::file_status status = fs::status(argument, ec);
    if (!ec && fs::is_directory(status)) {
      if (recursive) {
        AddFolder(argument, kind, files);
      } else {
        files.push_back({argument, 0, true});
      }
      continue;
    }
    const uintmax_t size = ec ? 0 : fs::file_size(argument, ec);
    files.push_back({argument, ec ? 0 : static_cast<int64_t>(size), false});
  }
  return files;
}

}  // namespace vorbel
