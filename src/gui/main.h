// The main window: the drive box, the directory and file lists, the filter
// box, the button that converts the selected files, and the log.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QSettings>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "controls.h"
#include "layout.h"
#include "window.h"

class QAction;
class QDragMoveEvent;
class QMenu;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vorbel {

class DirectoryListBox;
class DriveComboBox;
class FileListBox;
class FilterComboBox;

class Tfrmmain : public QWidget, public WindowView {
  Q_OBJECT
 public:
  // Builds the window and routes the conversion's log into MmoLog. The
  // window starts on the folder of the first of arguments (files or
  // folders, as the command line gives them) with those files selected, or
  // in the folder given; without arguments on the process's current
  // directory, or, when that is the user's home, on the folder shown last.
  // The first window made becomes frmmain.
  explicit Tfrmmain(const QList<QByteArray>& arguments = {}, QWidget* parent = nullptr);
  ~Tfrmmain() override;

  // The controls, in the order in which they are made; each control's
  // object name is its member name.
  DirectoryListBox* DirectoryListBox1;
  FilterComboBox* FilterComboBox1;
  DriveComboBox* DriveComboBox1;
  FileListBox* LstFiles;
  QPushButton* BtnConvert;
  QPlainTextEdit* MmoLog;
  // During a batch, under the button: how far it is.
  QLabel* LblProgress;
  // The file list's menu and its items.
  QMenu* PopFiles;
  QAction* MnuCheck;
  QAction* MnuRestore;

  // The window's behaviour without its drawing.
  WindowModel& model() { return *model_; }

 public slots:
  // Clears the log and converts every selected file of LstFiles, from the
  // top down. An exception of the conversion ends the batch and leaves this
  // function. Escape stops the batch: the file in work is put back (or
  // finished, when its last write is done), the log ends with "- Stopped;
  // the remaining files are unchanged." and later files are not touched.
  void BtnConvertClick();

  // The dry run of the selected files, from the top down: the lines that
  // the command line's -n gives, in the log (cleared first); nothing on disk
  // changes. An exception ends it as it ends a conversion.
  void MnuCheckClick();

  // Puts back the original of each selected file, from the top down, as
  // the command line's --restore does, with its lines in the log (cleared
  // first): " Restoring NAME", then " NAME restored." or the "- " line of a
  // file without a backup or changed since its conversion. An exception
  // ends it as it ends a conversion; Escape stops it as it stops one.
  void MnuRestoreClick();

 public:
  // Returns true while a batch runs.
  bool converting() const { return model_ != nullptr && model_->Busy(); }

  // For the end of the desktop's session (logout, shutdown): a batch that
  // runs stops at its next safe point, its file put back as it was, and the
  // program then quits. Without a batch, does nothing.
  void endSession();

  // Opens what paths name (absolute, or relative to the folder the program
  // started in): the first that is a folder, or else the folder of the
  // first file, with those of the files that lie in it selected; the filter
  // box then shows every file if the chosen filter hides one of them.
  // Converts nothing. Paths that do not exist are passed over. Throws as
  // DirectoryListBox::setDirectory does.
  void openPaths(const QList<QByteArray>& paths);

  // Reads both lists again (F5); a shown folder that is gone is left for
  // its nearest parent first.
  void refresh();

  // Opens the parent of the shown folder (Backspace in either list).
  Q_SLOT void openParent();

  // When the shown folder is gone, shows its nearest existing parent and
  // says so in the log. Waits for the end of a batch that runs.
  void checkFolder();

  // The factor by which the layout follows the system's font: 1 for the
  // toolkit's default font (9 points) at 96 dpi.
  double layoutScale() const { return scale_.Factor(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // WindowView: what the model tells the window.
  void ShowFolder(const ListPlace& place) override;
  void ShowFiles(const ListPlace& place) override;
  void ShowStates() override;
  void ShowPicture(int row) override;
  ListPlace FilePlace() const override;
  void FocusFiles() override;
  void ShowFilter(int index) override;
  void ShowDrive(int index) override;
  void ShowTitle(const std::string& title) override;
  void AppendLog(const std::string& lines) override;
  void ClearLog() override;
  void BatchBegins() override;
  void ShowCaption(const std::string& caption) override;
  void Pump() override;
  void BatchEnds() override;
  void Post(std::function<void()> task) override;
  void Close() override;
  void Quit() override;

  // The window's controls, each with what the window layer calls it.
  std::array<std::pair<QWidget*, Control>, kControlCount> controls() const;
  // Moves the window, when any part of it lies off its screen's available
  // area, so that it is whole; a window larger than the area shrinks to it.
  void placeOnScreen();
  // Places the controls for the window's size: the form's places at its
  // size, the lists and the log growing with it.
  void layOut();
  // The log's menu: copying, only the problems, "Save log as...", "Open
  // log file".
  void showLogMenu(const QPoint& pos);
  // "Save log as...": asks for a file, the shown folder's vorbelconv.log
  // offered, and writes the log into it.
  void saveLog();
  // Shows the file list's menu at globalPos, its items enabled for the
  // selection.
  void showFilesMenu(const QPoint& globalPos);
  // Accepts a drag that brings local files, while no batch runs.
  void takeDrag(QDragMoveEvent* event);
  // Runs the oldest task that Post() took.
  void runPosted();

  // The tasks that Post() took and that have not run yet, oldest first;
  // they outlive the model, whose reader posts until it ends.
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  std::unique_ptr<WindowModel> model_;
  QObject* inputGate_ = nullptr;  // during a batch: drops input, hands Escape to the model
  QString caption_;               // the button's own, shown again after a batch
  Scale scale_;
  bool saveFolder_ = false;  // the folder shown is remembered (not the start's)
  bool placed_ = false;      // shown once
  bool placing_ = false;     // the first placement is not over
  QTimer* placeTimer_ = nullptr;
  QTimer* folderTimer_ = nullptr;
  QSettings settings_;
};

// The program's one main window.
extern Tfrmmain* frmmain;

// Returns the window's font: "MS Sans Serif" where the system has it, else
// the system's sans-serif, pixelSize pixels high (11 pixels are 8 points at
// 96 pixels per inch).
QFont WindowFont(int pixelSize = 11);

// Returns the paths of the local files among urls (a drop, or a paste),
// as bytes.
QList<QByteArray> LocalPaths(const QList<QUrl>& urls);

}  // namespace vorbel
