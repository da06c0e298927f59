#include "paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>
#endif

namespace vorbel {

#ifdef Q_OS_WIN
// The core's names are UTF-8 on Windows, whatever the ANSI code page.
QString ShownName(const QByteArray& name) { return QString::fromUtf8(name); }

QByteArray NameBytes(const QString& text) { return text.toUtf8(); }
#else
QString ShownName(const QByteArray& name) { return QFile::decodeName(name); }

QByteArray NameBytes(const QString& text) { return QFile::encodeName(text); }
#endif

#ifdef Q_OS_UNIX

QByteArray CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return QByteArray(buffer.data());
}

bool EnterDirectory(const QByteArray& path) { return ::chdir(path.constData()) == 0; }

bool IsDirectory(const QByteArray& path) {
  struct stat st;
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const QByteArray& path) {
  struct stat st;
  return ::lstat(path.constData(), &st) == 0;
}

QByteArray CanonicalPath(const QByteArray& path) {
  char* resolved = ::realpath(path.constData(), nullptr);
  if (resolved == nullptr) return {};
  QByteArray result(resolved);
  ::free(resolved);
  return result;
}

DirectoryEntries ReadEntries(const QByteArray& dir) {
  DirectoryEntries entries;
  DIR* d = ::opendir(dir.constData());
  if (d == nullptr) return entries;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool isFile = e->d_type == DT_REG;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), name, &st, 0) != 0) continue;
      isFile = S_ISREG(st.st_mode);
      isDir = S_ISDIR(st.st_mode);
    }
    if (isFile) {
      entries.files.append(QByteArray(name));
    } else if (isDir) {
      entries.dirs.append(QByteArray(name));
    }
  }
  ::closedir(d);
  return entries;
}

DirectoryStamp StampOf(const QByteArray& dir) {
  struct stat st;
  if (::stat(dir.constData(), &st) != 0) return {};
  return {static_cast<qint64>(st.st_dev), static_cast<qint64>(st.st_ino),
          static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

#else

QByteArray CurrentDirectory() { return NameBytes(QDir::currentPath()); }

bool EnterDirectory(const QByteArray& path) { return QDir::setCurrent(ShownName(path)); }

bool IsDirectory(const QByteArray& path) { return QFileInfo(ShownName(path)).isDir(); }

bool PathExists(const QByteArray& path) {
  const QFileInfo info(ShownName(path));
  return info.exists() || info.isSymLink();
}

QByteArray CanonicalPath(const QByteArray& path) {
  return NameBytes(QFileInfo(ShownName(path)).canonicalFilePath());
}

DirectoryEntries ReadEntries(const QByteArray& dir) {
  DirectoryEntries entries;
  QDirIterator it(ShownName(dir), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isFile()) {
      entries.files.append(NameBytes(info.fileName()));
    } else if (info.isDir()) {
      entries.dirs.append(NameBytes(info.fileName()));
    }
  }
  return entries;
}

DirectoryStamp StampOf(const QByteArray& dir) {
  const QFileInfo info(ShownName(dir));
  if (!info.isDir()) return {};
  return {0, 0, info.lastModified().toMSecsSinceEpoch()};
}

#endif

int RootLength(const QByteArray& path) {
  if (path.startsWith('/')) return 1;
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) return 3;
  return 0;
}

QByteArray AbsolutePath(const QByteArray& path) {
  const QByteArray full = RootLength(path) > 0 ? path : JoinPath(CurrentDirectory(), path);
  const int root = RootLength(full);
  QList<QByteArray> parts;
  for (const QByteArray& part : full.mid(root).split('/')) {
    if (part.isEmpty() || part == ".") continue;
    if (part == "..") {
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    parts.append(part);
  }
  QByteArray clean = full.left(root);
  if (root == 3) clean[2] = '/';
  clean += parts.join('/');
  return clean;
}

QByteArray ParentPath(const QByteArray& path) {
  const int root = RootLength(path);
  if (path.size() <= root) return {};
  const qsizetype slash = path.lastIndexOf('/');
  return slash < root ? path.left(root) : path.left(slash);
}

QByteArray LastPart(const QByteArray& path) {
  const int root = RootLength(path);
  if (path.size() <= root) return path;
  return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray JoinPath(const QByteArray& dir, const QByteArray& name) {
  if (dir.endsWith('/')) return dir + name;
  return dir + '/' + name;
}

}  // namespace vorbel
