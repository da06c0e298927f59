#include "filelist.h"

#include <sys/stat.h>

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

// Adds the files below folder to files, in order.
void AddFolder(const std::string& folder, const ListOptions& options,
               std::vector<BatchFile>& files) {
  auto size_of = [&](const fs::directory_entry& entry) -> int64_t {
    if (!options.sizes) return 0;
    std::error_code ec;
    const uintmax_t size = entry.file_size(ec);
    return ec ? 0 : static_cast<int64_t>(size);
  };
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
      items.push_back({name, false, size_of(entry)});
      stems.insert(Stem(name));
    }
  }
  if (options.kind == FolderFiles::kMapsAndBackups) {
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
      if (stems.count(stem) == 0) items.push_back({stem + ".vbl", false, size_of(entry)});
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
    struct stat st;
    if ((!options.recursive && !options.sizes && !options.folders) ||
        ::stat(argument.c_str(), &st) != 0) {
      files.push_back({argument, 0, false});
    } else if (S_ISDIR(st.st_mode) && options.recursive) {
      AddFolder(argument, options, files);
    } else {
      files.push_back({argument, S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0,
                       S_ISDIR(st.st_mode)});
    }
  }
  return files;
}

}  // namespace vorbel
