// The four file controls of the window, built on Qt: the drive box, the
// directory list, the file list and the filter box, with the links between
// them. Whatever directory the lists show is also the process's current
// directory, because the conversion opens the bare names that the file list
// gives.
#pragma once

#include <QComboBox>
#include <QHash>
#include <QList>
#include <QListWidget>
#include <QString>
#include <QStringList>

namespace vorbel {

class FileListBox;
class DirectoryListBox;

// Returns true when name matches mask: one or more patterns separated by
// ';', each made of '*' (any run of characters), '?' (one character) and
// plain characters, compared without regard to letter case. "*.*" and "*"
// match every name, also one without a dot.
bool MatchesMask(const QString& name, const QString& mask);

// Sorts names by their letters without regard to case; names that differ
// only in case keep a fixed order (upper case first).
void SortNames(QStringList& names);

// One mounted file system as the system reports it.
struct MountEntry {
  QString device;      // e.g. "/dev/sda1"
  QString rootPath;    // e.g. "/media/usb"
  QString fileSystem;  // e.g. "ext4"
  QString label;       // the volume's name, may be empty
};

// One entry of the drive box: a mount point and the text that shows it.
struct DriveEntry {
  QString rootPath;
  QString text;
};

// Returns the drives to offer from a list of mounted file systems: "/"
// first, then the mount points of real devices that may hold user files,
// sorted, each once. Pseudo, loop-mounted and system file systems are left
// out.
QList<DriveEntry> DrivesFromMounts(const QList<MountEntry>& mounts);

// Returns the drives of this machine (on Windows its drive letters).
QList<DriveEntry> MountedDrives();

// The list of files: the bare names of the files in one directory that
// match the mask, sorted, without pictures, with extended selection. It
// reads the directory again whenever the directory or the mask changes,
// and sets the process's current directory to it each time.
class FileListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit FileListBox(QWidget* parent = nullptr);

  QString directory() const { return directory_; }
  QString mask() const { return mask_; }

  // Shows the files of dir (an absolute path).
  void setDirectory(const QString& dir);
  // Shows the files that match mask.
  void setMask(const QString& mask);
  // Sets the current directory to the shown one and reads the list again.
  void readList();
  // Shows those of files (the bare names of the files of dir, an absolute
  // path, read by the caller) that match the mask, as readList would.
  void showFiles(const QString& dir, const QStringList& files);

  // The fixed height of one line, in pixels.
  int itemHeight() const { return itemHeight_; }
  void setItemHeight(int height);

 signals:
  // A double click of the left button anywhere in the list, after the
  // selection has followed the click.
  void dblClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString directory_;
  QString mask_ = QStringLiteral("*.vbl");
  int itemHeight_ = 13;
};

// The directory list in the classic look: the path from the root down to
// the shown directory, one indented line per level with an open folder,
// then the subdirectories of the shown directory with a closed folder. A
// double click or Enter opens the line's directory.
class DirectoryListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  QString directory() const { return directory_; }

  // Makes dir the shown and the current directory and hands it on to the
  // file list. Throws std::runtime_error, changing nothing, when the
  // directory cannot be entered.
  void setDirectory(const QString& dir);

  // The file list that follows this list.
  void setFileList(FileListBox* list) { fileList_ = list; }

  // Opens the directory of the given line.
  void openItem(QListWidgetItem* item);

  // The full path of a line's directory.
  static QString itemPath(const QListWidgetItem* item);
  // The depth of a line: 0 for the root.
  static int itemLevel(const QListWidgetItem* item);

  int itemHeight() const { return itemHeight_; }
  void setItemHeight(int height);

 signals:
  void directoryChanged(const QString& dir);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Shows the path down to the shown directory and then subdirs, its
  // subdirectories.
  void readDirectory(QStringList subdirs);

  QString directory_;
  FileListBox* fileList_ = nullptr;
  int itemHeight_ = 16;
};

// The drive box: the mounted file systems that hold user files. Choosing
// one moves the directory list to the directory last shown on that drive
// in this run, or else to the drive's root.
class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveComboBox(QWidget* parent = nullptr);

  // The directory list that this box moves; the box follows it in turn.
  void setDirList(DirectoryListBox* list);

  // The root of the chosen drive.
  QString drive() const;
  // Replaces the drives offered (for tests and for a changed machine).
  void setDrives(const QList<DriveEntry>& drives);
  // Returns the root of the drive that holds dir, or an empty text.
  QString driveOf(const QString& dir) const;

  void showPopup() override;

 private:
  void driveChosen(int index);
  void directoryShown(const QString& dir);

  DirectoryListBox* dirList_ = nullptr;
  QHash<QString, QString> lastDirectory_;  // drive root -> directory
};

// The filter box: a drop-down list of the descriptions of a filter text
// "description|pattern|description|pattern...". Choosing one sets the
// pattern as the file list's mask.
class FilterComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit FilterComboBox(QWidget* parent = nullptr);

  void setFilter(const QString& filter);
  QString filter() const { return filter_; }
  // The pattern of the chosen entry.
  QString mask() const;

  // The file list whose mask this box sets.
  void setFileList(FileListBox* list);

 private:
  QString filter_;
  QStringList masks_;
  FileListBox* fileList_ = nullptr;
};

}  // namespace vorbel
