// The main window on Windows, made of the system's own controls: the drive
// box, the directory and file lists, the filter box, the button that
// converts the selected files, and the log. The window draws and takes
// events; what the lists hold and what a batch does come from the window
// layer.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "layout.h"
#include "marks.h"

namespace vorbel {

// The ids of the controls, in the order in which they are made (the tab
// order), and of the file list's menu items; GetDlgItem finds a control by
// its id.
enum ControlId : int {
  kIdDirectoryListBox1 = 101,
  kIdFilterComboBox1,
  kIdDriveComboBox1,
  kIdLstFiles,
  kIdBtnConvert,
  kIdMmoLog,
};
enum MenuId : int { kIdMnuCheck = 201, kIdMnuRestore };

// The window class of the form, for FindWindow.
inline constexpr wchar_t kFormClass[] = L"VorbelConverterForm";

// One line of the directory list: a folder on the path from the root down
// to the shown folder (open), or one of the shown folder's subfolders.
struct DirectoryLine {
  std::wstring text;
  int level = 0;
  bool open = false;
};

// One line of the file list: its name as shown, its mark, and whether it
// is drawn dim (a file that a conversion would leave alone).
struct FileLine {
  std::wstring text;
  Mark mark = Mark::kNone;
  bool dim = false;
};

class Tfrmmain {
 public:
  // Makes the window (not shown yet) at the designed place, scaled to the
  // density of its screen. The first window made becomes frmmain.
  Tfrmmain();
  ~Tfrmmain();
  Tfrmmain(const Tfrmmain&) = delete;
  Tfrmmain& operator=(const Tfrmmain&) = delete;

  // The form itself and its controls, in the order in which they are made.
  HWND Form = nullptr;
  HWND DirectoryListBox1 = nullptr;
  HWND FilterComboBox1 = nullptr;
  HWND DriveComboBox1 = nullptr;
  HWND LstFiles = nullptr;
  HWND BtnConvert = nullptr;
  HWND MmoLog = nullptr;
  // The file list's menu.
  HMENU PopFiles = nullptr;

  // Shows the window, whole on its screen.
  void Show(int show_command);

  // The density the window is laid out for, in pixels per inch.
  int Dpi() const { return dpi_; }

  // What the lists show.
  void ShowDirectoryLines(std::vector<DirectoryLine> lines, int shown);
  void ShowFileLines(std::vector<FileLine> lines);
  const std::vector<FileLine>& FileLines() const { return file_lines_; }

  // Appends lines (UTF-8) to the log, each on a line of its own.
  void AppendLog(const std::vector<std::string>& lines);
  void ClearLog();

  // Shows message in the program's error box, titled "Vorbel Converter".
  void ShowError(const std::string& message);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                   DWORD_PTR self);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  LRESULT HandleList(HWND list, UINT message, WPARAM w, LPARAM l);

  // Makes the fonts and icons for dpi and lays every control out again.
  void ApplyDpi(int dpi);
  void LayOutControls();
  void MeasureItem(MEASUREITEMSTRUCT* item) const;
  void DrawItem(const DRAWITEMSTRUCT* item) const;
  void DrawDirectoryLine(const DRAWITEMSTRUCT* item) const;
  void DrawFileLine(const DRAWITEMSTRUCT* item) const;
  void DrawDriveLine(const DRAWITEMSTRUCT* item) const;

  int dpi_ = kDesignedDpi;
  HFONT font_ = nullptr;
  HICON folder_open_ = nullptr, folder_closed_ = nullptr, drive_ = nullptr;
  int icon_size_ = 16;
  HBRUSH log_brush_ = nullptr;
  std::vector<DirectoryLine> directory_lines_;
  std::vector<FileLine> file_lines_;
};

// The program's one main window.
extern Tfrmmain* frmmain;

// Runs the message loop until the main window is gone, with the keys of a
// dialog (Tab between the controls, Enter, the arrows); returns the exit
// status.
int RunMessageLoop(Tfrmmain& form);

}  // namespace vorbel
