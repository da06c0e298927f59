#include "drives.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>

#include "paths.h"

namespace vorbel {

namespace {

bool IsUnder(const QString& path, const QString& dir) {
  return path == dir || path.startsWith(dir + u'/');
}

bool IsUnderAny(const QString& path, const QStringList& dirs) {
  return std::any_of(dirs.begin(), dirs.end(), [&](const QString& d) { return IsUnder(path, d); });
}

// Folders of the system itself, whose mounts hold no user's files.
const QStringList& SystemDirs() {
  static const QStringList dirs = {QStringLiteral("/boot"), QStringLiteral("/dev"),
                                   QStringLiteral("/efi"),  QStringLiteral("/etc"),
                                   QStringLiteral("/proc"), QStringLiteral("/run"),
                                   QStringLiteral("/snap"), QStringLiteral("/sys"),
                                   QStringLiteral("/usr"),  QStringLiteral("/var")};
  return dirs;
}

const QStringList& MediaDirs() {
  static const QStringList dirs = {QStringLiteral("/media"), QStringLiteral("/run/media")};
  return dirs;
}

// File systems of shares over the network.
bool IsNetworkFileSystem(const QString& type) {
  static const QStringList kTypes = {
      QStringLiteral("nfs"),  QStringLiteral("nfs4"),  QStringLiteral("cifs"),
      QStringLiteral("smb3"), QStringLiteral("smbfs"), QStringLiteral("ncpfs"),
      QStringLiteral("afs"),  QStringLiteral("ceph"),  QStringLiteral("glusterfs"),
      QStringLiteral("9p"),   QStringLiteral("davfs")};
  return kTypes.contains(type);
}

// FUSE file systems hold files (sshfs, rclone, a desktop's network
// mounts), except these, which serve programs and the system.
bool IsFileHoldingFuse(const QString& type) {
  static const QStringList kSystemFuse = {
      QStringLiteral("fuse.portal"),     QStringLiteral("fuse.xdg-document-portal"),
      QStringLiteral("fuse.lxcfs"),      QStringLiteral("fuse.snapfuse"),
      QStringLiteral("fuse.squashfuse"), QStringLiteral("fuse.squashfuse_ll"),
      QStringLiteral("fuse.appimage"),   QStringLiteral("fuse.fuse-overlayfs")};
  if (!type.startsWith(u"fuse.")) return false;
  return !kSystemFuse.contains(type, Qt::CaseInsensitive);
}

enum Group { kRoot, kRemovable, kNetwork, kOther };

struct Found {
  Group group;
  DriveEntry entry;
};

// The group of a mount, or -1 for a mount that is no drive.
int GroupOf(const MountEntry& m, const QString& root) {
  if (root == u"/") return kRoot;
  const bool device = m.device.startsWith(u"/dev/");
  if (IsNetworkFileSystem(m.fileSystem) || IsFileHoldingFuse(m.fileSystem)) {
    // A desktop's own network mounts lie under /run/user; other shares in
    // the system's folders are left out like any mount there.
    const bool outside = IsUnderAny(root, MediaDirs()) || !IsUnderAny(root, SystemDirs());
    return outside || m.fileSystem == u"fuse.gvfsd-fuse" ? kNetwork : -1;
  }
  if (IsUnderAny(root, MediaDirs())) return device ? kRemovable : -1;
  if (IsUnderAny(root, SystemDirs())) return -1;
  static const QStringList kImageFileSystems = {QStringLiteral("squashfs"),
                                                QStringLiteral("iso9660"), QStringLiteral("erofs")};
  if (!device || m.device.startsWith(u"/dev/loop") || kImageFileSystems.contains(m.fileSystem))
    return -1;
  return kOther;
}

}  // namespace

QList<DriveEntry> DrivesFromMounts(const QList<MountEntry>& mounts) {
  QList<Found> found;
  found.append({kRoot, {QStringLiteral("/"), QStringLiteral("/")}});
  for (const MountEntry& m : mounts) {
    const QString root = QDir::cleanPath(m.rootPath);
    const int group = GroupOf(m, root);
    if (group <= kRoot) continue;
    if (std::any_of(found.begin(), found.end(),
                    [&](const Found& f) { return f.entry.rootPath == root; }))
      continue;
    const QString text = m.label.isEmpty() ? ShownName(LastPart(NameBytes(root))) : m.label;
    found.append({static_cast<Group>(group), {root, text}});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.group != b.group ? a.group < b.group : a.entry.rootPath < b.entry.rootPath;
  });
  QList<DriveEntry> drives;
  for (const Found& f : found) drives.append(f.entry);
  return drives;
}

QList<DriveEntry> MountedDrives() {
#ifdef Q_OS_WIN
  QList<DriveEntry> drives;
  for (const QFileInfo& drive : QDir::drives()) {
    const QString root = drive.absolutePath();
    const QString letter = root.left(2).toLower();
    const QStorageInfo volume(root);
    if (!volume.isReady()) continue;  // a drive without its disc
    const QString label = volume.name();
    drives.append({root, label.isEmpty() ? letter : QStringLiteral("%1 [%2]").arg(letter, label)});
  }
  return drives;
#else
  QList<MountEntry> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    // Bind mounts of single files (as containers have) are no drives, and
    // a mount that the user cannot enter (another user's stick) is none
    // of theirs.
    const QFileInfo root(volume.rootPath());
    if (!volume.isValid() || !root.isDir() || !root.isExecutable()) continue;
    mounts.append({QString::fromLocal8Bit(volume.device()), volume.rootPath(),
                   QString::fromLatin1(volume.fileSystemType()), volume.name()});
  }
  return DrivesFromMounts(mounts);
#endif
}

}  // namespace vorbel
