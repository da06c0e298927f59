// The main window: the drive box, the directory and file lists, the filter
// box, the button that converts the selected files, and the log.
#pragma once

#include <QFont>
#include <QWidget>

#include "convert.h"

class QPlainTextEdit;
class QPushButton;

namespace vorbel {

class DirectoryListBox;
class DriveComboBox;
class FileListBox;
class FilterComboBox;

class Tfrmmain : public QWidget {
  Q_OBJECT
 public:
  // Builds the window on the process's current directory and routes the
  // conversion's log into MmoLog. The first window made becomes frmmain.
  explicit Tfrmmain(QWidget* parent = nullptr);
  ~Tfrmmain() override;

  // The controls, in the order in which they are made; each control's
  // object name is its member name.
  DirectoryListBox* DirectoryListBox1;
  FilterComboBox* FilterComboBox1;
  DriveComboBox* DriveComboBox1;
  FileListBox* LstFiles;
  QPushButton* BtnConvert;
  QPlainTextEdit* MmoLog;

  // Clears the log and converts every selected file of LstFiles, from the
  // top down. An exception of the conversion ends the batch and leaves this
  // function. Sender is not used.
  void BtnConvertClick(QObject* Sender);

  // Returns true while a batch runs.
  bool converting() const { return converting_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class Batch;

  LogSink previousSink_;
  bool converting_ = false;
  bool closeRequested_ = false;
};

// The program's one main window.
extern Tfrmmain* frmmain;

// Returns the window's font: "MS Sans Serif" at 8 points (11 pixels) where
// the system has it, else the system's sans-serif at the same size.
QFont WindowFont();

}  // namespace vorbel
