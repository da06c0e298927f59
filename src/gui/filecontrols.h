// The four file controls of the window, built on Qt: the drive box, the
// directory list, the file list and the filter box, with the links between
// them. Whatever directory the lists show is also the process's current
// directory, because the conversion opens the bare names that the file list
// gives. Names and paths are kept as the bytes the file system gave (see
// paths.h); what the lists show is their decoded text.
#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QListWidget>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "drives.h"
#include "filestate.h"
#include "paths.h"
#include "statereader.h"

namespace vorbel {

class FileListBox;
class DirectoryListBox;

// Returns true when name matches mask: one or more patterns separated by
// ';', each made of '*' (any run of characters), '?' (one character) and
// plain characters, compared without regard to letter case. "*.*" and "*"
// match every name, also one without a dot.
bool MatchesMask(const QString& name, const QString& mask);

// The order of names in both lists: by their letters without regard to
// case; names that differ only in case keep a fixed order (upper case
// first).
bool NameLess(const QString& a, const QString& b);

// Returns the text that tells what a conversion would make of the file
// name in state: the tooltip of its line in the file list.
QString StateText(const FileState& state, const QByteArray& name);

// The list of files: the names of the files in one directory that match
// the mask, sorted, without pictures, with extended selection. It reads the
// directory again whenever the directory or the mask changes, and sets the
// process's current directory to it each time. Each line shows what a
// conversion would make of its file: a file that would not be converted is
// drawn in the disabled text colour (it stays selectable), and its tooltip
// tells why. Those states are read off the window's thread, the visible
// lines first.
class FileListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit FileListBox(QWidget* parent = nullptr);
  ~FileListBox() override;

  QString directory() const { return ShownName(directory_); }
  const QByteArray& directoryPath() const { return directory_; }
  QString mask() const { return mask_; }

  // Shows the files that match mask.
  void setMask(const QString& mask);
  // Sets the current directory to the shown one and reads the list again.
  void readList();
  // Shows those of files (the names of the files of dir, an absolute path,
  // read by the caller) that match the mask, as readList would. When dir is
  // the directory shown already and keep is true, the selection, the
  // current line and the top line stay on their names, and the states read
  // so far show until they are read anew.
  void showFiles(const QByteArray& dir, const QList<QByteArray>& files, bool keep = false);

  // The name of the file on a line, as the file system gave it.
  const QByteArray& fileName(int row) const { return names_[row]; }
  // Returns the line of a name, or -1.
  int rowOf(const QByteArray& name) const;
  // The names of the selected lines, from the top down.
  QList<QByteArray> selectedNames() const;
  // Selects exactly the lines of these names and makes the first of them
  // current and visible.
  void selectNames(const QList<QByteArray>& names);

  // The state of a line's file, or null while it is not read yet.
  const FileState* state(int row) const;
  // Returns true when the conversion would not convert the line's file.
  bool refused(int row) const;
  // The reader of the states. The window pauses it during a batch.
  FileStateReader& stateReader() { return *stateReader_; }

  // The fixed height of one line, in pixels.
  int itemHeight() const { return itemHeight_; }
  void setItemHeight(int height);

 signals:
  // A double click of the left button anywhere in the list, after the
  // selection has followed the click, or Enter.
  void dblClicked();
  // Backspace: the user asks for the parent directory.
  void parentRequested();
  // The user asks for the list's menu, to show at globalPos: a right click
  // (after the selection has followed it), the menu key or Shift+F10 (at
  // the current line).
  void menuRequested(const QPoint& globalPos);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void takeStates(const QList<FileStateReader::Result>& results);
  void preferVisible();
  // Where a menu asked for by a key shows: at the current line, or at the
  // top of the list without one.
  QPoint keyboardMenuPos() const;

  QByteArray directory_;
  QString mask_ = QStringLiteral("*.vbl");
  int itemHeight_ = 13;
  QList<QByteArray> names_;  // per line
  std::vector<FileState> states_;
  std::vector<char> known_;  // per line: states_ holds its state
  FileStateReader* stateReader_;
};

// The directory list in the classic look: the path from the root down to
// the shown directory, one indented line per level with an open folder,
// then the subdirectories of the shown directory with a closed folder. A
// double click or Enter opens the line's directory, Backspace the parent.
class DirectoryListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  QString directory() const { return ShownName(directory_); }
  const QByteArray& directoryPath() const { return directory_; }

  // Makes dir the shown and the current directory and hands it on to the
  // file list. Throws std::runtime_error, changing nothing, when the
  // directory cannot be entered.
  void setDirectory(const QByteArray& dir);
  void setDirectory(const QString& dir) { setDirectory(NameBytes(dir)); }

  // Reads the shown directory again for both lists; the file list keeps
  // its selection.
  void refresh();
  // Returns true when the shown directory's entries changed since they
  // were read.
  bool changedSinceRead() const;
  // When the shown directory is gone, shows its nearest parent that can be
  // entered and returns the path of the one that is gone; else returns an
  // empty array and changes nothing.
  QByteArray leaveIfGone();

  // The file list that follows this list.
  void setFileList(FileListBox* list) { fileList_ = list; }

  // Opens the directory of the given line. When it cannot be entered, the
  // shown directory's line is the current one again and the error passes.
  void openItem(QListWidgetItem* item);
  // Opens the parent of the shown directory; nothing at the root.
  void openParent();

  // The full path of a line's directory, as shown and as bytes.
  static QString itemPath(const QListWidgetItem* item);
  static QByteArray itemPathBytes(const QListWidgetItem* item);
  // The depth of a line: 0 for the root.
  static int itemLevel(const QListWidgetItem* item);

  int itemHeight() const { return itemHeight_; }
  void setItemHeight(int height);
  // How far each level is indented, in pixels.
  int levelIndent() const { return levelIndent_; }
  void setLevelIndent(int indent);

 signals:
  void directoryChanged(const QString& dir);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Shows the path down to the shown directory and then subdirs, its
  // subdirectories.
  void readDirectory(const QList<QByteArray>& subdirs);
  void showDirectory(const QByteArray& dir, bool keep);
  void markShown();

  const QIcon openIcon_, closedIcon_;  // of the lines, made once
  QByteArray directory_;
  DirectoryStamp stamp_;  // of directory_ when it was read
  FileListBox* fileList_ = nullptr;
  int itemHeight_ = 16;
  int levelIndent_ = 8;
  int shownRow_ = -1;
};

// The drive box: the mounted file systems that hold user files, each with
// its mount point as tooltip. Choosing one moves the directory list to the
// directory last shown on that drive in this run, or else to the drive's
// root. The drives are read again each time the box opens.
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

  const QIcon icon_;  // of every drive, made once
  DirectoryListBox* dirList_ = nullptr;
  QHash<QString, QByteArray> lastDirectory_;  // drive root -> directory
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
  // Chooses the first entry whose pattern matches every one of names, when
  // the chosen one does not; returns false when none does.
  bool showAll(const QStringList& names);

  // The file list whose mask this box sets.
  void setFileList(FileListBox* list);

 private:
  QString filter_;
  QStringList masks_;
  FileListBox* fileList_ = nullptr;
};

}  // namespace vorbel
