// The main window on Windows, made of the system's own controls: the drive
// box, the directory and file lists, the filter box, the button that
// converts the selected files, and the log. It is a view of the window
// layer (WindowModel): it draws what the model holds and hands it the
// user's events; what the lists hold and what a batch does are the
// model's.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formids.h"
#include "layout.h"
#include "marks.h"
#include "tippicture.h"
#include "window.h"

namespace vorbel {

class Tfrmmain : private WindowView {
 public:
  // Makes the window (not shown yet) at the designed place, scaled to the
  // density of its screen, on the first folder: the files or the folder
  // given (as the command line gives them), or else the process's current
  // folder (from home: the folder shown last). The first window made
  // becomes frmmain. Throws std::runtime_error when the window cannot be
  // made or not even the root can be shown.
  explicit Tfrmmain(const std::vector<std::string>& arguments = {});
  ~Tfrmmain() override;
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
  // How far a batch is, under the button, while one runs.
  HWND LblProgress = nullptr;
  // The file list's menu, the log's, and the tooltip of the file list's
  // lines.
  HMENU PopFiles = nullptr;
  HMENU PopLog = nullptr;
  HWND TipFiles = nullptr;

  // Converts every selected file of LstFiles, from the top down (the
  // button, a double click in the file list, Enter there); during a batch
  // the button stops it.
  void BtnConvertClick();
  // The file list's menu: the dry run of the selected files, and the
  // restore of their originals.
  void MnuCheckClick();
  void MnuRestoreClick();

  // Reads both lists again (F5).
  void Refresh();

  // Shows the window, whole on its screen.
  void Show(int show_command);

  // The window layer that this window shows.
  WindowModel& Model() { return *model_; }

  // The density the window is laid out for, in pixels per inch, and the
  // form's scale at it.
  int Dpi() const { return dpi_; }
  Scale FormScale() const { return scale_; }

  // The tooltip's text for a line of the file list: its whole name when
  // the line cuts it off, then what a conversion would make of the file.
  std::wstring TipOf(int row) const;
  // The largest side of the map's picture in a line's tooltip, at 96
  // pixels per inch; it grows with the density.
  static constexpr int kTipPictureSide = 128;

  // Shows message in the program's error box, titled "Vorbel Converter".
  void ShowError(const std::string& message);

  // Returns true while a batch runs.
  bool Converting() const { return busy_; }

 private:
  void Make(const std::vector<std::string>& arguments);

  // WindowView.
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

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                      DWORD_PTR self);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  // The controls' messages that the window takes: the lists' keys and
  // mouse, the log's menu, and every control's accessible texts.
  LRESULT HandleControl(HWND control, UINT message, WPARAM w, LPARAM l);
  // Runs an event's handler; an error that it lets out shows in the error
  // box, and the window goes on.
  void Run(const std::function<void()>& handler);
  void Command(int id, int code, HWND control);
  // Enter: what it does depends on the control that has the focus.
  void EnterPressed();
  void ShowFilesMenu(POINT at, bool from_keyboard);
  // The log's menu: Copy, Select All, Only problems, Save log as..., Open
  // log file.
  void ShowLogMenu(POINT at, bool from_keyboard);
  void SaveLogAs();
  // The size and place the window had when it was last closed, and
  // keeping them at its close.
  void PlaceAsLastClosed();
  void KeepPlace();
  void Dropped(HDROP drop);
  // Returns the accessible name (or description) of a control's child
  // (CHILDID_SELF: the control itself), or empty for the system's own.
  std::wstring AccessibleTextOf(HWND control, long child, bool description) const;
  // Hides the file list's tooltip, either tool's.
  void HideTips();
  // Shows the tooltip of the file list's current line below it.
  void ShowKeyTip();
  // The tooltip is about to show text for row (-1: none): it takes the
  // map's picture, drawn or asked for, and makes room for it left of the
  // text.
  void PrepareTip(int row, const std::wstring& text);
  void RunTasks();

  // Makes the fonts and icons for dpi and lays every control out again.
  void ApplyDpi(int dpi);
  void LayOutControls();
  void MeasureItem(MEASUREITEMSTRUCT* item) const;
  void DrawItem(const DRAWITEMSTRUCT* item) const;
  void DrawDirectoryLine(const DRAWITEMSTRUCT* item) const;
  // Where a line of the folder list at level (0: the root) begins, before
  // the shift below.
  int FolderIndent(int level) const;
  // Sets folder_shift_ for the shown folder and the list's width.
  void FitFolderLines();
  void DrawFileLine(const DRAWITEMSTRUCT* item) const;
  // A line of the drive box (with the drive's picture) or of the filter box.
  void DrawBoxLine(const DRAWITEMSTRUCT* item) const;
  // While list has the focus, draws the frame that shows it over the
  // list's border, into dc (the list's whole window), or into the list on
  // the screen when dc is null.
  void DrawFocusFrame(HWND list, HDC dc) const;
  // The drive box offers the drives ready now.
  void ReadDrives();
  // The selected lines of the file list, from the top down.
  std::vector<int> SelectedRows() const;
  // Tells the model which lines of the file list show, when that changed.
  void PreferVisible();
  // Returns true when the text of a file line does not fit its line.
  bool CutOff(int row) const;
  // Returns the width of text in the form's font, in pixels.
  int TextWidth(HWND control, const std::wstring& text) const;

  std::unique_ptr<WindowModel> model_;
  int dpi_ = 96;
  Scale scale_;
  HFONT font_ = nullptr;
  HICON folder_open_ = nullptr, folder_closed_ = nullptr, drive_ = nullptr;
  int icon_size_ = 16;
  // The folder list's lines move left by this many pixels, so that on a
  // deep path the shown folder's line is in view.
  int folder_shift_ = 0;
  HBRUSH log_brush_ = nullptr;
  bool busy_ = false;
  bool maximized_ = false;  // to show maximized, as it was last closed
  int quit_status_ = -1;    // a quit that came during a batch, for its end
  std::wstring button_caption_;
  int tip_row_ = -1;           // the line the pointer's tooltip is for
  int key_tip_row_ = -1;       // the line whose tooltip a key showed, while it shows
  LPARAM last_move_ = -1;      // where the pointer last moved over the file list
  PictureBitmap tip_picture_;  // the picture it shows, if any
  RECT tip_margin_ = {};       // its margins without a picture
  int preferred_top_ = -1, preferred_count_ = -1;
  std::vector<std::wstring> drive_texts_;  // the drive box's lines, as shown
  // The tasks that Post() hands to the window's thread, and whether the
  // window is still there to take them.
  struct Tasks {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    HWND window = nullptr;
  };
  std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
};

// The program's one main window.
extern Tfrmmain* frmmain;

// Handles message when it is one of the window's keys: F5, and the keys of
// a dialog (Tab between the controls, Enter, the arrows). Returns true when
// it has, and the message is done with.
bool TakeKeys(Tfrmmain& form, MSG& message);

// Runs the message loop until the main window is gone; returns the exit
// status.
int RunMessageLoop(Tfrmmain& form);

// Returns text (UTF-8) in UTF-16; bytes that are no UTF-8 show as
// replacement characters.
std::wstring ShownText(std::string_view text);

}  // namespace vorbel
