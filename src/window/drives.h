// The drive box's drives: which mounted file systems it offers, in which
// order, and the folder that choosing one shows.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorbel {

// One mounted file system as the system reports it.
struct MountEntry {
  std::string device;       // e.g. "/dev/sda1", "server:/export", "ann@host:"
  std::string root_path;    // e.g. "/media/ann/USB STICK"
  std::string file_system;  // e.g. "ext4", "nfs4", "fuse.sshfs"
  std::string label;        // the volume's name, may be empty
};

// One entry of the drive box: a mount point (on Windows a drive's root,
// "C:/") and the text that shows it.
struct DriveEntry {
  std::string root_path;
  std::string text;
  bool operator==(const DriveEntry&) const = default;
};

// Returns the drives to offer from a list of mounted file systems: "/"
// first, then removable media (under /media and /run/media), then network
// shares (NFS, SMB/CIFS, SSHFS and the other FUSE file systems that hold
// files), then the other file systems of real devices outside the system's
// own folders; within each group sorted by mount point, each mount point
// once. Each shows its label, or else the last part of its mount point.
std::vector<DriveEntry> DrivesFromMounts(const std::vector<MountEntry>& mounts);

// The drives offered and the folder last shown on each in this run.
class DriveList {
 public:
  // Replaces the drives offered (they come and go while the program runs).
  void SetDrives(std::vector<DriveEntry> drives);
  const std::vector<DriveEntry>& Drives() const { return drives_; }

  // Returns the drive that holds folder (the one with the longest root),
  // or -1.
  int DriveOf(const std::string& folder) const;

  // Notes that folder is shown; returns its drive, or -1.
  int FolderShown(const std::string& folder);

  // Returns the folder to show when the drive is chosen: the one last
  // shown on it, while it is a folder, else its root.
  std::string FolderToShow(int drive) const;

 private:
  std::vector<DriveEntry> drives_;
  std::map<std::string, std::string> last_folder_;  // drive root -> folder
};

}  // namespace vorbel
