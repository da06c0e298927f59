/*
 * Turns the system's mounts into the drive box's list and remembers a folder for each drive.
 * DrivesFromMounts gives each mount a group by its path, device and file system, drops those
 * without one and sorts the rest. DriveList then finds a folder's drive by the longest matching
 * root and keeps the last folder under that root.
 */
#include "drives.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "pathnames.h"

namespace vorbel {

namespace {

// The slash after dir has to be there, so "/media2" does not count as under "/media".
bool IsUnder(std::string_view path, std::string_view dir) {
  return path == dir ||
         (path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/');
}

template <size_t N>
bool IsUnderAny(std::string_view path, const std::array<std::string_view, N>& dirs) {
  return std::any_of(dirs.begin(), dirs.end(),
                     [&](std::string_view d) { return IsUnder(path, d); });
}

// Folders of the system itself, whose mounts hold no user's files.
constexpr std::array<std::string_view, 10> kSystemDirs = {"/boot", "/dev",  "/efi", "/etc", "/proc",
                                                          "/run",  "/snap", "/sys", "/usr", "/var"};

constexpr std::array<std::string_view, 2> kMediaDirs = {"/media", "/run/media"};

template <size_t N>
bool OneOf(std::string_view value, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// File systems of shares over the network.
constexpr std::array<std::string_view, 11> kNetworkFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "davfs"};

// FUSE file systems hold files (sshfs, rclone, a desktop's network
// mounts), except these, which serve programs and the system.
constexpr std::array<std::string_view, 8> kSystemFuse = {
    "fuse.portal",     "fuse.xdg-document-portal", "fuse.lxcfs",    "fuse.snapfuse",
    "fuse.squashfuse", "fuse.squashfuse_ll",       "fuse.appimage", "fuse.fuse-overlayfs"};

// Changes only A to Z, so the result does not depend on the locale and the bytes of UTF-8 letters
// stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The dot matters: "fuseblk" is not taken here, and such a mount is judged by its device and path
// like a disk.
bool IsFileHoldingFuse(std::string_view type) {
  if (type.substr(0, 5) != "fuse.") return false;
  return !OneOf(Lower(type), kSystemFuse);
}

constexpr std::array<std::string_view, 3> kImageFileSystems = {"squashfs", "iso9660", "erofs"};

// The order of the values is the order of the groups in the drive box, since the sort compares
// them as numbers.
enum Group { kRoot, kRemovable, kNetwork, kOther };

struct Found {
  Group group;
  DriveEntry entry;
};

// The group of a mount, or -1 for a mount that is no drive.
int GroupOf(const MountEntry& m, std::string_view root) {
  if (root == "/") return kRoot;
  const bool device = m.device.rfind("/dev/", 0) == 0;
  if (OneOf(m.file_system, kNetworkFileSystems) || IsFileHoldingFuse(m.file_system)) {
    // A desktop's own network mounts lie under /run/user; other shares in
    // the system's folders are left out like any mount there.
    const bool outside = IsUnderAny(root, kMediaDirs) || !IsUnderAny(root, kSystemDirs);
    return outside || m.file_system == "fuse.gvfsd-fuse" ? kNetwork : -1;
  }
  // This test must come before the one for the system's folders: "/run/media" lies under "/run"
  // and would be dropped there. It also comes before the test for images, so a disc with iso9660
  // under "/media" is still offered.
  if (IsUnderAny(root, kMediaDirs)) return device ? kRemovable : -1;
  if (IsUnderAny(root, kSystemDirs)) return -1;
  if (!device || m.device.rfind("/dev/loop", 0) == 0 || OneOf(m.file_system, kImageFileSystems)) {
    return -1;
  }
  return kOther;
}

}  // namespace

std::vector<DriveEntry> DrivesFromMounts(const std::vector<MountEntry>& mounts) {
  std::vector<Found> found;
  // The root is put in by hand, so the list has it even when mounts is empty.
  found.push_back({kRoot, {"/", "/"}});
  for (const MountEntry& m : mounts) {
    const std::string root = AbsolutePath(m.root_path, "/");
    const int group = GroupOf(m, root);
    // Skips both -1 (no drive) and a reported "/", which is in the list already.
    if (group <= kRoot) continue;
    // When two mounts share a mount point, the first one reported gives the label and the group.
    if (std::any_of(found.begin(), found.end(),
                    [&](const Found& f) { return f.entry.root_path == root; })) {
      continue;
    }
    found.push_back(
        {static_cast<Group>(group), {root, m.label.empty() ? LastPart(root) : m.label}});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.group != b.group ? a.group < b.group : a.entry.root_path < b.entry.root_path;
  });
  std::vector<DriveEntry> drives;
  for (Found& f : found) drives.push_back(std::move(f.entry));
  return drives;
}

void DriveList::SetDrives(std::vector<DriveEntry> drives) { drives_ = std::move(drives); }

int DriveList::DriveOf(const std::string& folder) const {
  int best = -1;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const std::string& root = drives_[i].root_path;
    // A root such as "/" or "C:/" ends in a slash already; a second one would match no folder
    // below it.
    const std::string prefix = !root.empty() && root.back() == '/' ? root : root + '/';
    const bool under = folder == root || folder.rfind(prefix, 0) == 0;
    // With the roots "/" and "/media/usb", the folder "/media/usb/a" matches both and gets the
    // longer, while "/media/usb2" matches only "/".
    if (under && (best < 0 || root.size() > drives_[static_cast<size_t>(best)].root_path.size())) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

int DriveList::FolderShown(const std::string& folder) {
  const int drive = DriveOf(folder);
  // Kept by root and not by index, because SetDrives may put the same drive at another place in
  // the list.
  if (drive >= 0) last_folder_[drives_[static_cast<size_t>(drive)].root_path] = folder;
  return drive;
}

std::string DriveList::FolderToShow(int drive) const {
  if (drive < 0 || static_cast<size_t>(drive) >= drives_.size()) return {};
  const std::string& root = drives_[static_cast<size_t>(drive)].root_path;
  const auto last = last_folder_.find(root);
  // The folder may have gone since it was noted, so it is looked at again. It stays noted, and is
  // shown again once it is back.
  if (last != last_folder_.end() && IsFolder(last->second)) return last->second;
  return root;
}

}  // namespace vorbel
