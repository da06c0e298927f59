// Names and paths as the file system gives them. On POSIX systems a name is
// any string of bytes, not always valid in the locale's encoding (old map
// archives often carry Latin-1 names), so the window keeps every name as its
// bytes and decodes it only to show it; opening and converting use the
// bytes. On Windows the bytes are the UTF-8 form of the system's name.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vorbel {

// Returns the text that shows a name or path (or a message of the core,
// which holds names as they are); bytes that are not valid in the locale's
// encoding (on Windows: in UTF-8) show as replacement characters.
QString ShownName(const QByteArray& name);

// Returns the bytes of a name that the user typed or that came as text.
QByteArray NameBytes(const QString& text);

// Returns the process's current directory.
QByteArray CurrentDirectory();

// Makes path the process's current directory; returns false, changing
// nothing, when it cannot be entered.
bool EnterDirectory(const QByteArray& path);

// Returns true when path names a directory (a link to one counts).
bool IsDirectory(const QByteArray& path);

// Returns true when path names anything (a link to nothing counts).
bool PathExists(const QByteArray& path);

// Returns path made absolute against the current directory, with "." and
// ".." parts and doubled separators taken out; links are not resolved.
QByteArray AbsolutePath(const QByteArray& path);

// Returns path with every link resolved, or an empty array when it does
// not exist.
QByteArray CanonicalPath(const QByteArray& path);

// Returns the directory that holds path (an absolute, clean path), or an
// empty array for a root.
QByteArray ParentPath(const QByteArray& path);

// Returns the last part of a path ("/a/b" gives "b"; a root gives itself).
QByteArray LastPart(const QByteArray& path);

// Returns dir and name joined by one separator.
QByteArray JoinPath(const QByteArray& dir, const QByteArray& name);

// Returns the length of the root at the front of an absolute path: 1 for
// "/", 3 for "C:/".
int RootLength(const QByteArray& path);

// The entries of one directory that the lists show: its files and its
// subdirectories, unsorted. Links count as what they point to; a link that
// leads nowhere, and whatever is neither a file nor a directory (a pipe, a
// socket, a device), is left out. Dot files count too, "." and ".." do not.
struct DirectoryEntries {
  QList<QByteArray> files;
  QList<QByteArray> dirs;
};

// Reads dir once for both lists. A directory that cannot be read gives no
// entries.
DirectoryEntries ReadEntries(const QByteArray& dir);

// What tells that a directory's entries have changed: its identity and the
// time of its last change; all zero when it does not exist.
struct DirectoryStamp {
  qint64 device = 0, inode = 0, changed = 0;
  friend bool operator==(const DirectoryStamp&, const DirectoryStamp&) = default;
};
DirectoryStamp StampOf(const QByteArray& dir);

}  // namespace vorbel
