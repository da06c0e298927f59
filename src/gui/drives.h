// The drives that the drive box offers: the mounted file systems that may
// hold a user's maps.
#pragma once

#include <QList>
#include <QString>

namespace vorbel {

// One mounted file system as the system reports it.
struct MountEntry {
  QString device;      // e.g. "/dev/sda1", "server:/export", "ann@host:"
  QString rootPath;    // e.g. "/media/ann/USB STICK"
  QString fileSystem;  // e.g. "ext4", "nfs4", "fuse.sshfs"
  QString label;       // the volume's name, may be empty
};

// One entry of the drive box: a mount point and the text that shows it.
struct DriveEntry {
  QString rootPath;
  QString text;
};

// Returns the drives to offer from a list of mounted file systems: "/"
// first, then removable media (under /media and /run/media), then network
// shares (NFS, SMB/CIFS, SSHFS and the other FUSE file systems that hold
// files), then the other file systems of real devices outside the system's
// own folders; within each group sorted by mount point, each mount point
// once. Each shows its label, or else the last part of its mount point.
QList<DriveEntry> DrivesFromMounts(const QList<MountEntry>& mounts);

// Returns the drives of this machine (on Windows its drive letters) that
// the user can enter.
QList<DriveEntry> MountedDrives();

}  // namespace vorbel
