/*
 * Holds the words in one switch that gives each control a fixed name and description. The texts
 * are string literals, so the views handed back stay valid for the whole run and a caller may keep
 * them without copying.
 */
#include "accessible.h"

namespace vorbel {

AccessibleWords AccessibleWordsOf(Control control) {
  switch (control) {
    case Control::kDirectoryList:
      return {"Folders",
              "The folders from the root down to the one shown, then its subfolders. Enter "
              "opens the folder of a line, Backspace the parent."};
    case Control::kFilterBox:
      return {"File filter", "The file filter: which files the file list shows."};
    case Control::kDriveBox:
      return {"Drive", "The drive box: the drive whose folders the folder list shows."};
    case Control::kFileList:
      return {"Files",
              "The files of the shown folder, each with what a conversion would make of it. "
              "Enter converts the selected files; the menu key checks them or restores their "
              "originals."};
    case Control::kButton:
      return {{},
              "Converts each selected file, keeping its original as a backup. While a batch "
              "runs it reads Stop, and stops the batch at its next safe point."};
    case Control::kLog:
      return {"Log",
              "What the last batch did, a line for each step. It can be read and copied, not "
              "typed into; its menu shows only the problems or saves the log."};
    case Control::kProgress:
      return {{}, "How far the batch is."};
  }
  // Reached only by a value that is none of the enumerators, which gets two empty texts. The
  // switch has no default label, so a compiler can warn when a new control has no case.
  return {};
}

}  // namespace vorbel
