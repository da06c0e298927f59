// What finds the window and its controls from outside (FindWindow,
// GetDlgItem): the form's window class and the ids of its controls and
// menu items. Plain definitions, so that a test program can include them
// without the window.
#pragma once

namespace vorbel {

// The ids of the controls, in the order in which they are made (the tab
// order), and of the items of the file list's menu and the log's.
enum ControlId : int {
  kIdDirectoryListBox1 = 101,
  kIdFilterComboBox1,
  kIdDriveComboBox1,
  kIdLstFiles,
  kIdBtnConvert,
  kIdMmoLog,
};
enum MenuId : int {
  kIdMnuCheck = 201,
  kIdMnuRestore,
  kIdMnuCopy,  // the log's menu
  kIdMnuSelectAll,
  kIdMnuOnlyProblems,
  kIdMnuSaveLog,
  kIdMnuOpenLog,
};

// The window class of the form.
inline constexpr wchar_t kFormClass[] = L"VorbelConverterForm";

}  // namespace vorbel
