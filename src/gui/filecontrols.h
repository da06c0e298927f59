// The four file controls of the window, built on Qt: the drive box, the
// folder list, the file list and the filter box. Each draws what the
// window layer's WindowModel holds and hands the user's choices to it; the
// links between them (drive box to folder list to file list, filter box
// to file list) are the model's. Names and paths are kept as the bytes the
// file system gave (see paths.h); what the controls show is their decoded
// text.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QComboBox>
#include <QIcon>
#include <QList>
#include <QListWidget>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <vector>

#include "drives.h"
#include "filestate.h"
#include "folder.h"
#include "paths.h"

namespace vorbel {

class WindowModel;

// A list that draws a frame round itself while it has the keyboard's
// focus, whatever the style draws: kFocusFrame pixels wide, in a colour
// that stands out at least 3 : 1 from the window and from the list.
class FramedList : public QListWidget {
 public:
  static constexpr int kFocusFrame = 2;

  explicit FramedList(QWidget* parent = nullptr);

  // The colour of the focus frame in palette.
  static QColor FocusFrameColour(const QPalette& palette);

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Frame;

  // Leaves room for the focus frame between the style's border and the
  // lines.
  void makeRoom();

  Frame* frame_ = nullptr;  // a child of the list
};

// The list of files: the names of the shown folder's files that match the
// mask, sorted, without pictures, with extended selection. Each line shows
// what a conversion would make of its file: a file that would not be
// converted is drawn in the disabled text colour (it stays selectable), and
// its tooltip tells why. Those states are read off the window's thread, the
// visible lines first. The tooltip of a map shows its picture beside those
// words, drawn off the window's thread too; it shows for the line under
// the mouse, and a moment after the keyboard has moved to a line, for that
// line.
class FileListBox : public FramedList {
  Q_OBJECT
 public:
  explicit FileListBox(QWidget* parent = nullptr);

  // The model whose files the list shows.
  void setWindowModel(WindowModel* model) { model_ = model; }

  // Shows the model's files anew, standing at place.
  void showFiles(const ListPlace& place);
  // Returns where the list stands: its selection, current and top line.
  ListPlace place() const;

  // The name of the file on a line, as the file system gave it.
  QByteArray fileName(int row) const;
  // Returns the line of a name, or -1.
  int rowOf(const QByteArray& name) const;
  // The selected lines, from the top down, and their names.
  std::vector<int> selectedRows() const;
  QList<QByteArray> selectedNames() const;
  // Selects exactly the lines of these names and makes the first of them
  // current and visible.
  void selectNames(const QList<QByteArray>& names);

  // The state of a line's file, or null while it is not read yet.
  const FileState* state(int row) const;
  // Returns true when the conversion would not convert the line's file.
  bool refused(int row) const;
  // Returns the tooltip's text of a line's state, or an empty text.
  QString stateText(int row) const;

  // The largest side of a tooltip's picture, in the list's own pixels.
  static constexpr int kTipPictureSide = 128;
  // Shows the tooltip of a line at globalPos, for as long as the pointer
  // stays in rect (the viewport's), or hides the one shown when the line
  // has nothing to tell. Returns true when a tooltip shows.
  bool showTip(int row, const QPoint& globalPos, const QRect& rect);
  // Returns the tooltip of a line: the whole name when the line cuts it
  // off, the words of its state, and beside them the map's picture once it
  // is drawn (rich text then); an empty text when there is nothing to
  // tell. A picture not yet drawn is asked for.
  QString tipText(int row);
  // The picture of a line's map is drawn: a tooltip of that line that
  // shows now shows it.
  void pictureShown(int row);

  // The fixed height of one line, in pixels.
  int itemHeight() const { return itemHeight_; }
  void setItemHeight(int height);

  // Tells the model which lines show, so that their states are read first.
  void preferVisible();

  // What a screen reader tells of a line's file: what a conversion would
  // make of it.
  QString description(int row) const;
  // The files' states are read or changed: the lines are drawn again, and a
  // screen reader hears the current line's new description (its state read
  // after the line was reached, or changed by a batch).
  void statesShown();

 signals:
  // A double click of the left button anywhere in the list, after the
  // selection has followed the click, or Enter.
  void dblClicked();
  // Backspace: the user asks for the parent folder.
  void parentRequested();
  // The user asks for the list's menu, to show at globalPos: a right click
  // (after the selection has followed it), the menu key or Shift+F10 (at
  // the current line).
  void menuRequested(const QPoint& globalPos);
  // The current line's description changed while it stayed current, and a
  // screen reader is told so.
  void currentDescriptionChanged(int row);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Where a menu asked for by a key shows: at the current line, or at the
  // top of the list without one.
  QPoint keyboardMenuPos() const;
  void selectRows(const std::vector<int>& rows);
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // The tooltip of the current line, shown a moment after a key moved to it.
  void showCurrentTip();
  // Tells a screen reader the current line's description when it changed
  // while the line stayed current.
  void tellCurrentLine();

  WindowModel* model_ = nullptr;
  int itemHeight_ = 13;
  // The tooltip shown last: its line, where it shows and the place in which
  // it stays.
  int tipRow_ = -1;
  QPoint tipPos_;
  QRect tipRect_;
  bool keyMoves_ = false;  // a key press is being handled
  // The current line as a screen reader last had it told: its file's name
  // and description.
  QByteArray toldName_;
  QString toldDescription_;
  bool rebuilding_ = false;  // showFiles() is making the lines anew
  QTimer keyTip_;            // the wait before the current line's tooltip
};

// The folder list in the classic look: the path from the root down to
// the shown folder, one indented line per level with an open folder, then
// the subfolders of the shown folder with a closed folder. A double click
// or Enter opens the line's folder, Backspace the parent.
class DirectoryListBox : public FramedList {
  Q_OBJECT
 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  void setWindowModel(WindowModel* model) { model_ = model; }

  QString directory() const;
  QByteArray directoryPath() const;

  // Shows dir (and its files in the file list). Throws std::runtime_error,
  // changing nothing, when the folder cannot be entered.
  void setDirectory(const QByteArray& dir);
  void setDirectory(const QString& dir) { setDirectory(NameBytes(dir)); }

  // Shows the model's folder lines anew, the shown folder's line in view.
  void showFolder();
  // Scrolls the shown folder's line into view, sideways too: a deep path
  // indents it beyond the list's width.
  void showShownLine();

  // Opens the folder of the given line. When it cannot be entered, the
  // shown folder's line is the current one again and the error passes.
  void openItem(QListWidgetItem* item);

  // The full path of a line's folder, as shown and as bytes.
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
  // Backspace: the user asks for the parent folder.
  void parentRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void markShown();

  const QIcon openIcon_, closedIcon_;  // of the lines, made once
  WindowModel* model_ = nullptr;
  int itemHeight_ = 16;
  int levelIndent_ = 8;
};

// The drive box: the drives of the model, each with its root as tooltip.
// Choosing one moves the folder list to the folder last shown on that
// drive in this run, or else to the drive's root. The drives are read
// again each time the box opens.
class DriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveComboBox(QWidget* parent = nullptr);

  void setWindowModel(WindowModel* model) { model_ = model; }

  // The root of the chosen drive.
  QString drive() const;
  // Replaces the drives offered (for tests and for a changed machine).
  void setDrives(const std::vector<DriveEntry>& drives);
  // Shows the model's drive of this index (-1: none) as chosen.
  void showDrive(int index);

  void showPopup() override;

 private:
  const QIcon icon_;  // of every drive, made once
  WindowModel* model_ = nullptr;
};

// The filter box: a drop-down list of the descriptions of the model's
// filter. Choosing one sets its pattern as the file list's mask.
class FilterComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit FilterComboBox(QWidget* parent = nullptr);

  // Shows the model's filter entries, the model's chosen one chosen.
  void setWindowModel(WindowModel* model);
  // The pattern of the chosen entry.
  QString mask() const;
  // Shows the entry of this index as chosen, telling nobody.
  void showFilter(int index);

 private:
  WindowModel* model_ = nullptr;
};

}  // namespace vorbel
