#include "mounts.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include "paths.h"

namespace vorbel {

std::vector<DriveEntry> MountedDrives() {
#ifdef Q_OS_WIN
  std::vector<DriveEntry> drives;
  for (const QFileInfo& drive : QDir::drives()) {
    const QString root = drive.absolutePath();
    const QString letter = root.left(2).toLower();
    const QStorageInfo volume(root);
    if (!volume.isReady()) continue;  // a drive without its disc
    const QString label = volume.name();
    drives.push_back(
        {LayerName(NameBytes(root)),
         LayerName(
             NameBytes(label.isEmpty() ? letter : QStringLiteral("%1 [%2]").arg(letter, label)))});
  }
  return drives;
#else
  std::vector<MountEntry> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    // Bind mounts of single files (as containers have) are no drives, and
    // a mount that the user cannot enter (another user's stick) is none
    // of theirs.
    const QFileInfo root(volume.rootPath());
    if (!volume.isValid() || !root.isDir() || !root.isExecutable()) continue;
    mounts.push_back({volume.device().toStdString(), LayerName(NameBytes(volume.rootPath())),
                      volume.fileSystemType().toStdString(), LayerName(NameBytes(volume.name()))});
  }
  return DrivesFromMounts(mounts);
#endif
}

}  // namespace vorbel
