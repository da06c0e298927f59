#include "main.h"

#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "accessibility.h"
#include "pathnames.h"
#include "platform.h"
#include "resource.h"
#include "version.h"
#include "winsystem.h"

namespace vorbel {

Tfrmmain* frmmain = nullptr;

namespace {

// The designed place of the form on the screen.
constexpr int kDesignedLeft = 140;
constexpr int kDesignedTop = 170;

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

// The form's own messages: tasks that Post() handed over wait to run.
constexpr UINT kRunTasksMessage = WM_APP + 1;

// How often the window looks whether the folder it shows is still there
// (a stick pulled out, a folder deleted by another program).
constexpr UINT_PTR kFolderTimer = 1;
constexpr UINT kFolderCheckMs = 1000;
// A moment after a key moves to a line of the file list, its tooltip shows.
constexpr UINT_PTR kKeyTipTimer = 2;

// The tools of the file list's tooltip: the line under the pointer (the
// list itself, whose mouse messages the tooltip watches), and the current
// line after a key moved to it, shown at that line.
constexpr UINT_PTR kKeyTip = 1;

// What a batch puts on the screen while the session ends.
constexpr wchar_t kEndingReason[] = L"Putting the map in work back as it was";

// The title that heads the message boxes and names the program.
std::wstring Title() { return ShownText(kProgramName); }

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

// Returns true when the system has a font of this family.
bool HasFontFamily(const wchar_t* family) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  ::lstrcpynW(wanted.lfFaceName, family, LF_FACESIZE);
  bool found = false;
  HDC dc = ::GetDC(nullptr);
  ::EnumFontFamiliesExW(
      dc, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM result) -> int {
        *reinterpret_cast<bool*>(result) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ::ReleaseDC(nullptr, dc);
  return found;
}

// The form's font at dpi: the classic sans serif of Windows' forms where
// the system has it, else the system's font for messages, FontPixels
// pixels high.
HFONT MakeFont(int dpi) {
  LOGFONTW font{};
  static const bool classic = HasFontFamily(L"Microsoft Sans Serif");
  if (classic) {
    ::lstrcpynW(font.lfFaceName, L"Microsoft Sans Serif", LF_FACESIZE);
  } else {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                     static_cast<UINT>(dpi))) {
      font = metrics.lfMessageFont;
    }
  }
  font.lfHeight = -FontPixels(Scale::OfDpi(dpi));
  font.lfWidth = 0;
  font.lfWeight = FW_NORMAL;
  font.lfItalic = FALSE;
  font.lfUnderline = FALSE;
  font.lfStrikeOut = FALSE;
  font.lfCharSet = DEFAULT_CHARSET;
  return ::CreateFontIndirectW(&font);
}

// The system's picture of a folder (open or closed) or of a drive, for a
// side of size pixels: the small one up to 16 pixels, else the large one,
// which DrawIconEx scales down.
HICON ShellIcon(const wchar_t* path, DWORD attributes, UINT flags, int size) {
  SHFILEINFOW info{};
  flags |= SHGFI_ICON | (size <= 16 ? SHGFI_SMALLICON : SHGFI_LARGEICON);
  if (attributes != 0) flags |= SHGFI_USEFILEATTRIBUTES;
  if (::SHGetFileInfoW(path, attributes, &info, sizeof info, flags) == 0) return nullptr;
  return info.hIcon;
}

void FreeIcon(HICON& icon) {
  if (icon != nullptr) ::DestroyIcon(icon);
  icon = nullptr;
}

// The root of the drive that holds Windows, whose picture stands for every
// drive.
std::wstring SystemDriveRoot() {
  wchar_t folder[MAX_PATH] = L"C:\\";
  ::GetWindowsDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, std::min<size_t>(3, ::lstrlenW(folder)));
}

// Text in a line's box: left aligned, centred in height, cut off with an
// ellipsis when it does not fit.
void DrawLineText(HDC dc, const std::wstring& text, RECT box) {
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// Returns true for the messages of the keyboard and the mouse, which a
// batch drops.
bool IsInput(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) ||
         message == WM_NCMOUSEHOVER || message == WM_NCMOUSELEAVE;
}

// Drops the keyboard's and the mouse's messages that wait in the queue.
void DropInput() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&message, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
  }
}

// The folder that the window falls back on, and that the Start menu starts
// it in: the user's documents, with '/' between its parts.
std::string HomeFolder() {
  wchar_t* documents = nullptr;
  std::string path;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents))) {
    path = Narrow(documents);
  }
  ::CoTaskMemFree(documents);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::wstring ShownText(std::string_view text) {
  if (text.empty()) return {};
  // Without MB_ERR_INVALID_CHARS, bytes that are no UTF-8 become U+FFFD.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

Tfrmmain::Tfrmmain(const std::vector<std::string>& arguments) {
  try {
    Make(arguments);
  } catch (...) {
    // Half made: the window goes, and with it every message to this object.
    model_.reset();
    if (Form != nullptr) {
      ::SetWindowLongPtrW(Form, GWLP_USERDATA, 0);
      ::DestroyWindow(Form);
    }
    if (PopFiles != nullptr) ::DestroyMenu(PopFiles);
    if (PopLog != nullptr) ::DestroyMenu(PopLog);
    if (frmmain == this) frmmain = nullptr;
    throw;
  }
}

void Tfrmmain::Make(const std::vector<std::string>& arguments) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  static const ATOM form_class = [instance] {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = &Tfrmmain::WindowProc;
    form.hInstance = instance;
    form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The program's icon, in the title bar and the task bar (none in a
    // program without the resources, such as the tests).
    form.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(VORBEL_ICON_PROGRAM));
    form.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(VORBEL_ICON_PROGRAM),
                                                   IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), 0));
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    return ::RegisterClassExW(&form);
  }();
  (void)form_class;

  // Made at its designed place first, so that it is made on the screen
  // there and takes that screen's density; then sized for it.
  ::CreateWindowExW(kFormExStyle, kFormClass, ShownText(WindowTitle({})).c_str(), kFormStyle,
                    kDesignedLeft, kDesignedTop, FormWidth(Scale{}), FormHeight(Scale{}), nullptr,
                    nullptr, instance, this);
  if (Form == nullptr) throw std::runtime_error("Cannot make the window");
  tasks_->window = Form;
  if (frmmain == nullptr) frmmain = this;

  auto make = [&](DWORD ex_style, const wchar_t* kind, DWORD style, int id) {
    return ::CreateWindowExW(ex_style, kind, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0,
                             0, 0, Form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             instance, nullptr);
  };
  DirectoryListBox1 = make(
      WS_EX_CLIENTEDGE, WC_LISTBOXW,
      WS_GROUP | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_NODATA | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
      kIdDirectoryListBox1);
  // Both boxes draw their own lines, so that their text sits in the middle
  // of the box at any height.
  FilterComboBox1 =
      make(0, WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL,
           kIdFilterComboBox1);
  DriveComboBox1 =
      make(0, WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL,
           kIdDriveComboBox1);
  LstFiles = make(WS_EX_CLIENTEDGE, WC_LISTBOXW,
                  WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_NODATA | LBS_EXTENDEDSEL | LBS_NOTIFY |
                      LBS_NOINTEGRALHEIGHT,
                  kIdLstFiles);
  BtnConvert = make(0, WC_BUTTONW, BS_PUSHBUTTON, kIdBtnConvert);
  ::SetWindowTextW(BtnConvert, L"Convert selected file(s)");
  MmoLog = make(WS_EX_CLIENTEDGE, WC_EDITW,
                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL | WS_VSCROLL, kIdMmoLog);
  // No limit but memory's to the log's length.
  ::SendMessageW(MmoLog, EM_SETLIMITTEXT, 0, 0);
  // How far a batch is, under the button, while one runs.
  LblProgress = ::CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                                  Form, nullptr, instance, nullptr);
  log_brush_ = ::GetSysColorBrush(COLOR_WINDOW);

  // Every control tells a screen reader its name and description; the
  // lists' keys, the file list's tooltips and the log's own menu (in place
  // of the edit control's) are the window's too.
  for (HWND control : {DirectoryListBox1, FilterComboBox1, DriveComboBox1, LstFiles, BtnConvert,
                       MmoLog, LblProgress}) {
    ::SetWindowSubclass(control, &Tfrmmain::ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
  }

  PopFiles = ::CreatePopupMenu();
  ::AppendMenuW(PopFiles, MF_STRING, kIdMnuCheck, L"&Check");
  ::AppendMenuW(PopFiles, MF_STRING, kIdMnuRestore, L"&Restore original");
  PopLog = ::CreatePopupMenu();
  ::AppendMenuW(PopLog, MF_STRING, kIdMnuCopy, L"&Copy");
  ::AppendMenuW(PopLog, MF_STRING, kIdMnuSelectAll, L"Select &All");
  ::AppendMenuW(PopLog, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(PopLog, MF_STRING, kIdMnuOnlyProblems, L"Only &problems");
  ::AppendMenuW(PopLog, MF_STRING, kIdMnuSaveLog, L"&Save log as...");
  ::AppendMenuW(PopLog, MF_STRING, kIdMnuOpenLog, L"&Open log file");

  // The tooltip of the file list's lines; its text is asked for when it
  // shows (TTN_GETDISPINFO), for the line under the pointer.
  TipFiles = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Form,
                               nullptr, instance, nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = Form;
  tool.uId = reinterpret_cast<UINT_PTR>(LstFiles);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  ::SendMessageW(TipFiles, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  tool.uId = kKeyTip;
  ::SendMessageW(TipFiles, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(TipFiles, TTM_GETMARGIN, 0, reinterpret_cast<LPARAM>(&tip_margin_));

  ApplyDpi(static_cast<int>(::GetDpiForWindow(Form)));
  PlaceAsLastClosed();
  ::DragAcceptFiles(Form, TRUE);

  model_ = std::make_unique<WindowModel>(static_cast<WindowView&>(*this));
  for (const FilterEntry& filter : model_->Filters()) {
    ::SendMessageW(FilterComboBox1, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(ShownText(filter.description).c_str()));
  }
  ::SendMessageW(FilterComboBox1, CB_SETCURSEL, static_cast<WPARAM>(model_->FilterIndex()), 0);
  ReadDrives();
  StartFolders start;
  start.arguments = arguments;
  start.here = CurrentFolder();
  start.home = HomeFolder();
  start.last = LastFolder();
  model_->Start(start);
  ::SetTimer(Form, kFolderTimer, kFolderCheckMs, nullptr);
}

Tfrmmain::~Tfrmmain() {
  // The model goes first: its reader of states ends, and nothing it
  // hands over reaches a window half gone.
  model_.reset();
  {
    const std::lock_guard<std::mutex> lock(tasks_->mutex);
    tasks_->window = nullptr;
    tasks_->queue.clear();
  }
  if (Form != nullptr) {
    ::SetWindowLongPtrW(Form, GWLP_USERDATA, 0);
    ::DestroyWindow(Form);
  }
  if (PopFiles != nullptr) ::DestroyMenu(PopFiles);
  if (PopLog != nullptr) ::DestroyMenu(PopLog);
  if (font_ != nullptr) ::DeleteObject(font_);
  FreeIcon(folder_open_);
  FreeIcon(folder_closed_);
  FreeIcon(drive_);
  if (frmmain == this) frmmain = nullptr;
}

void Tfrmmain::Show(int show_command) {
  // The designed place, moved so that the whole window is on the screen's
  // work area (without the task bar); a window larger than the screen shows
  // its top left corner, where its caption is, and is made to fit.
  RECT window;
  ::GetWindowRect(Form, &window);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  ::GetMonitorInfoW(::MonitorFromWindow(Form, MONITOR_DEFAULTTONEAREST), &screen);
  const RECT& area = screen.rcWork;
  const int width = std::min<int>(window.right - window.left, area.right - area.left);
  const int height = std::min<int>(window.bottom - window.top, area.bottom - area.top);
  const int left = std::clamp<int>(window.left, area.left, area.right - width);
  const int top = std::clamp<int>(window.top, area.top, area.bottom - height);
  ::SetWindowPos(Form, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (maximized_ && show_command == SW_SHOWNORMAL) show_command = SW_SHOWMAXIMIZED;
  ::ShowWindow(Form, show_command);
  ::UpdateWindow(Form);
}

// The events.

void Tfrmmain::Run(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError("Unknown error");
  }
}

void Tfrmmain::ShowError(const std::string& message) {
  // The model has put the log's last lines in place before the error
  // reaches here; they show behind the box.
  ::UpdateWindow(Form);
  ::MessageBoxW(Form, ShownText(message).c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

void Tfrmmain::BtnConvertClick() {
  // During a batch the button reads "Stop".
  if (model_->Busy()) {
    model_->Stop();
    return;
  }
  Run([this] { model_->RunBatch(BatchKind::kConvert, SelectedRows()); });
}

void Tfrmmain::MnuCheckClick() {
  if (model_->Busy()) return;
  Run([this] { model_->RunBatch(BatchKind::kCheck, SelectedRows()); });
}

void Tfrmmain::MnuRestoreClick() {
  if (model_->Busy()) return;
  Run([this] { model_->RunBatch(BatchKind::kRestore, SelectedRows()); });
}

void Tfrmmain::Refresh() {
  Run([this] { model_->Refresh(); });
}

void Tfrmmain::EnterPressed() {
  const HWND focus = ::GetFocus();
  if (focus == DirectoryListBox1) {
    const int line = static_cast<int>(::SendMessageW(DirectoryListBox1, LB_GETCURSEL, 0, 0));
    Run([&] {
      try {
        model_->OpenFolderLine(line);
      } catch (...) {
        // The shown folder's line is the current one again.
        ::SendMessageW(DirectoryListBox1, LB_SETCURSEL,
                       static_cast<WPARAM>(model_->Folder().ShownLine()), 0);
        throw;
      }
    });
  } else if (focus == LstFiles || focus == BtnConvert) {
    BtnConvertClick();
  }
}

void Tfrmmain::Command(int id, int code, HWND control) {
  switch (id) {
    case IDOK:
      EnterPressed();
      return;
    case kIdBtnConvert:
      if (code == BN_CLICKED) BtnConvertClick();
      return;
    case kIdLstFiles:
      if (code == LBN_DBLCLK) BtnConvertClick();
      return;
    case kIdDirectoryListBox1:
      if (code == LBN_DBLCLK) {
        ::SetFocus(DirectoryListBox1);
        EnterPressed();
      }
      return;
    case kIdFilterComboBox1:
      // A choice: a line taken in the open list, or the arrow keys on the
      // closed box.
      if ((code == CBN_SELCHANGE && !::SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0)) ||
          code == CBN_CLOSEUP) {
        const int index = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
        if (index >= 0 && index != model_->FilterIndex()) {
          Run([&] { model_->ChooseFilter(index); });
        }
      }
      return;
    case kIdDriveComboBox1:
      if (code == CBN_DROPDOWN) {
        // Drives come and go while the program runs: the list offers the
        // ones there now.
        ReadDrives();
      } else if ((code == CBN_SELCHANGE && !::SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0)) ||
                 code == CBN_CLOSEUP) {
        const int index = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
        if (index >= 0 && index != model_->Drives().DriveOf(model_->Folder().Path())) {
          Run([&] { model_->ChooseDrive(index); });
        }
      }
      return;
    case kIdMnuCheck:
      MnuCheckClick();
      return;
    case kIdMnuRestore:
      MnuRestoreClick();
      return;
    default:
      return;
  }
}

void Tfrmmain::ShowLogMenu(POINT at, bool from_keyboard) {
  if (from_keyboard) {
    at = {0, 0};
    ::ClientToScreen(MmoLog, &at);
  }
  DWORD first = 0, last = 0;
  ::SendMessageW(MmoLog, EM_GETSEL, reinterpret_cast<WPARAM>(&first),
                 reinterpret_cast<LPARAM>(&last));
  const bool busy = model_->Busy();
  auto enable = [this](UINT id, bool on) {
    ::EnableMenuItem(PopLog, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  };
  enable(kIdMnuCopy, first != last);
  enable(kIdMnuOnlyProblems, !busy);
  enable(kIdMnuSaveLog, !busy);
  const std::string& file = model_->LogFilePath();
  enable(kIdMnuOpenLog,
         !file.empty() && CurrentFileSystem().Look(file, true).kind == NameKind::kFile);
  ::CheckMenuItem(PopLog, kIdMnuOnlyProblems,
                  MF_BYCOMMAND | (model_->OnlyProblems() ? MF_CHECKED : MF_UNCHECKED));
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenuEx(PopLog, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD,
                         at.x, at.y, Form, nullptr));
  switch (chosen) {
    case kIdMnuCopy:
      ::SendMessageW(MmoLog, WM_COPY, 0, 0);
      break;
    case kIdMnuSelectAll:
      ::SendMessageW(MmoLog, EM_SETSEL, 0, -1);
      break;
    case kIdMnuOnlyProblems:
      model_->SetOnlyProblems(!model_->OnlyProblems());
      break;
    case kIdMnuSaveLog:
      SaveLogAs();
      break;
    case kIdMnuOpenLog:
      ::ShellExecuteW(Form, L"open", ShownText(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      break;
    default:
      break;
  }
}

void Tfrmmain::SaveLogAs() {
  // The dialog opens in the shown folder, on the name it offers.
  wchar_t name[32768] = {};
  ::lstrcpynW(name, ShownText(NativePath(model_->LogSaveName())).c_str(), 32768);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Form;
  dialog.lpstrFilter = L"Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
  dialog.lpstrFile = name;
  dialog.nMaxFile = 32768;
  dialog.lpstrTitle = L"Save log as";
  dialog.lpstrDefExt = L"log";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!::GetSaveFileNameW(&dialog)) return;
  std::string path = Narrow(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  Run([&] { model_->SaveLog(path); });
}

void Tfrmmain::ShowFilesMenu(POINT at, bool from_keyboard) {
  if (from_keyboard) {
    // Below the current line, or at the top of the list without one.
    RECT line = {0, 0, 0, 0};
    const LRESULT caret = ::SendMessageW(LstFiles, LB_GETCARETINDEX, 0, 0);
    RECT client;
    ::GetClientRect(LstFiles, &client);
    if (caret >= 0 && caret < model_->Folder().FileCount() &&
        ::SendMessageW(LstFiles, LB_GETITEMRECT, static_cast<WPARAM>(caret),
                       reinterpret_cast<LPARAM>(&line)) != LB_ERR &&
        line.bottom > client.top && line.top < client.bottom) {
      at = {line.left, line.bottom};
    } else {
      at = {0, 0};
    }
    ::ClientToScreen(LstFiles, &at);
  }
  const std::vector<int> rows = SelectedRows();
  const bool selected = !rows.empty() && !busy_;
  ::EnableMenuItem(PopFiles, kIdMnuCheck, MF_BYCOMMAND | (selected ? MF_ENABLED : MF_GRAYED));
  const bool backup = selected && model_->HasBackupAmong(rows);
  ::EnableMenuItem(PopFiles, kIdMnuRestore, MF_BYCOMMAND | (backup ? MF_ENABLED : MF_GRAYED));
  HideTips();
  // The chosen item's command comes once the menu is gone.
  ::TrackPopupMenuEx(PopFiles, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, Form,
                     nullptr);
}

void Tfrmmain::Dropped(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    ::DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    paths.push_back(Narrow(path));
  }
  ::DragFinish(drop);
  if (busy_ || paths.empty()) return;
  // The drop ends before the folder opens: a message box of a folder that
  // cannot be entered must not show inside the dragging program's drop.
  Post([this, paths] { model_->OpenPaths(paths); });
}

void Tfrmmain::RunTasks() {
  std::deque<std::function<void()>> tasks;
  {
    const std::lock_guard<std::mutex> lock(tasks_->mutex);
    tasks.swap(tasks_->queue);
  }
  for (const std::function<void()>& task : tasks) Run(task);
}

void Tfrmmain::ReadDrives() {
  std::vector<DriveEntry> drives;
  for (ReadyDrive& drive : ReadyDrives()) {
    drives.push_back({std::move(drive.root), std::move(drive.text)});
  }
  model_->SetDrives(std::move(drives));
}

std::vector<int> Tfrmmain::SelectedRows() const {
  const LRESULT count = ::SendMessageW(LstFiles, LB_GETSELCOUNT, 0, 0);
  if (count <= 0) return {};
  std::vector<int> rows(static_cast<size_t>(count));
  const LRESULT got = ::SendMessageW(LstFiles, LB_GETSELITEMS, static_cast<WPARAM>(count),
                                     reinterpret_cast<LPARAM>(rows.data()));
  rows.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::sort(rows.begin(), rows.end());
  return rows;
}

void Tfrmmain::PreferVisible() {
  const int count = model_ ? model_->Folder().FileCount() : 0;
  if (count == 0) return;
  const int top = static_cast<int>(::SendMessageW(LstFiles, LB_GETTOPINDEX, 0, 0));
  RECT client;
  ::GetClientRect(LstFiles, &client);
  const int shown = client.bottom / std::max(1, FileLineHeight(scale_)) + 1;
  if (top == preferred_top_ && shown == preferred_count_) return;
  preferred_top_ = top;
  preferred_count_ = shown;
  model_->PreferRows(top, std::min(top + shown, count - 1));
}

bool Tfrmmain::CutOff(int row) const {
  RECT line;
  if (::SendMessageW(LstFiles, LB_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&line)) == LB_ERR) {
    return false;
  }
  const int height = line.bottom - line.top;
  const int side = std::max(1, height - 2 * Scaled(2, scale_));
  const int room = line.right - line.left - Scaled(2, scale_) - side - Scaled(3, scale_);
  return TextWidth(LstFiles, ShownText(model_->Folder().FileName(row))) > room;
}

int Tfrmmain::TextWidth(HWND control, const std::wstring& text) const {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, font_);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return size.cx;
}

std::wstring Tfrmmain::TipOf(int row) const {
  if (row < 0 || row >= model_->Folder().FileCount()) return {};
  std::wstring tip;
  if (CutOff(row)) tip = ShownText(model_->Folder().FileName(row));
  const std::string state = model_->StateTextOf(row);
  if (!state.empty()) {
    if (!tip.empty()) tip += L"\r\n";
    tip += ShownText(state);
  }
  return tip;
}

std::wstring Tfrmmain::AccessibleTextOf(HWND control, long child, bool description) const {
  if (!model_) return {};
  if (child == CHILDID_SELF) {
    static const std::pair<HWND Tfrmmain::*, Control> kControls[] = {
        {&Tfrmmain::DirectoryListBox1, Control::kDirectoryList},
        {&Tfrmmain::FilterComboBox1, Control::kFilterBox},
        {&Tfrmmain::DriveComboBox1, Control::kDriveBox},
        {&Tfrmmain::LstFiles, Control::kFileList},
        {&Tfrmmain::BtnConvert, Control::kButton},
        {&Tfrmmain::MmoLog, Control::kLog},
        {&Tfrmmain::LblProgress, Control::kProgress},
    };
    for (const auto& [member, which] : kControls) {
      if (this->*member != control) continue;
      // Without a name of its own, a control is named by its text (the
      // button's caption), as the system does.
      const AccessibleWords words = AccessibleWordsOf(which);
      return ShownText(description ? words.description : words.name);
    }
    return {};
  }
  // The lines of the lists, from 1; the boxes keep their lines' texts, and
  // the system tells them.
  const int row = static_cast<int>(child) - 1;
  const FolderModel& folder = model_->Folder();
  if (control == LstFiles && row >= 0 && row < folder.FileCount()) {
    return ShownText(description ? model_->FileDescriptionOf(row) : folder.FileName(row));
  }
  const std::vector<FolderLine>& lines = folder.FolderLines();
  if (control == DirectoryListBox1 && row >= 0 && row < static_cast<int>(lines.size())) {
    const FolderLine& line = lines[static_cast<size_t>(row)];
    return ShownText(description ? NativePath(line.path) : line.text);
  }
  return {};
}

void Tfrmmain::HideTips() {
  ::KillTimer(Form, kKeyTipTimer);
  if (key_tip_row_ >= 0) {
    key_tip_row_ = -1;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = Form;
    tool.uId = kKeyTip;
    ::SendMessageW(TipFiles, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
  }
  ::SendMessageW(TipFiles, TTM_POP, 0, 0);
}

void Tfrmmain::ShowKeyTip() {
  ::KillTimer(Form, kKeyTipTimer);
  if (busy_ || ::GetFocus() != LstFiles || !model_) return;
  const int row = static_cast<int>(::SendMessageW(LstFiles, LB_GETCARETINDEX, 0, 0));
  RECT line, client;
  ::GetClientRect(LstFiles, &client);
  if (row < 0 || row >= model_->Folder().FileCount() ||
      ::SendMessageW(LstFiles, LB_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&line)) == LB_ERR ||
      line.bottom <= client.top || line.top >= client.bottom) {
    return;
  }
  HideTips();
  // Below the line, where the pointer's would show.
  POINT at = {line.left + Scaled(16, scale_), line.bottom + Scaled(2, scale_)};
  ::ClientToScreen(LstFiles, &at);
  key_tip_row_ = row;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = Form;
  tool.uId = kKeyTip;
  ::SendMessageW(TipFiles, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  ::SendMessageW(TipFiles, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

void Tfrmmain::PrepareTip(int row, const std::wstring& text) {
  tip_picture_ = PictureBitmap();
  if (row >= 0) {
    // Drawn off the window's thread: ShowPicture tells when it is there.
    const MapPicture* picture = model_->PictureOf(row, Scaled(kTipPictureSide, scale_));
    if (picture != nullptr) tip_picture_ = PictureBitmap(*picture);
  }
  RECT margin = tip_margin_;
  if (tip_picture_) {
    // The picture on the left, the words beside it, both centred in the
    // tooltip's height.
    margin.left += Scaled(4, scale_) + tip_picture_.Width() + Scaled(8, scale_);
    RECT words = {0, 0, Scaled(600, scale_), 0};
    HDC dc = ::GetDC(TipFiles);
    HGDIOBJ old = ::SelectObject(dc, font_);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &words,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(TipFiles, dc);
    const int extra = std::max<int>(
        0, tip_picture_.Height() + 2 * Scaled(2, scale_) - (words.bottom - words.top));
    margin.top += extra / 2;
    margin.bottom += extra - extra / 2;
  }
  ::SendMessageW(TipFiles, TTM_SETMARGIN, 0, reinterpret_cast<LPARAM>(&margin));
}

void Tfrmmain::PlaceAsLastClosed() {
  const std::optional<WindowPlace> place = LastWindowPlace();
  if (!place) return;
  // Its client area in the design's units, at this density; Show() then
  // keeps it whole on its screen.
  RECT frame = {0, 0, std::max(MinimumFormWidth(scale_), Scaled(place->width, scale_)),
                std::max(MinimumFormHeight(scale_), Scaled(place->height, scale_))};
  ::AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi_));
  ::SetWindowPos(Form, nullptr, place->left, place->top, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  maximized_ = place->maximized;
}

void Tfrmmain::KeepPlace() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!::GetWindowPlacement(Form, &placement)) return;
  // The size it has when not maximized, without its frame, in the
  // design's units.
  RECT frame = {0, 0, 0, 0};
  ::AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi_));
  const RECT& normal = placement.rcNormalPosition;
  auto design = [this](long pixels) { return Unscaled(static_cast<int>(pixels), scale_); };
  WindowPlace place;
  place.left = normal.left;
  place.top = normal.top;
  place.width = design((normal.right - normal.left) - (frame.right - frame.left));
  place.height = design((normal.bottom - normal.top) - (frame.bottom - frame.top));
  place.maximized = placement.showCmd == SW_SHOWMAXIMIZED;
  KeepWindowPlace(place);
}

// The view of the model.

void Tfrmmain::ShowFolder(const ListPlace& place) {
  const FolderModel& folder = model_->Folder();
  ::SendMessageW(DirectoryListBox1, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(DirectoryListBox1, LB_SETCOUNT, folder.FolderLines().size(), 0);
  ::SendMessageW(DirectoryListBox1, LB_SETCURSEL, static_cast<WPARAM>(folder.ShownLine()), 0);
  ::SendMessageW(DirectoryListBox1, WM_SETREDRAW, TRUE, 0);
  FitFolderLines();
  KeepLastFolder(folder.Path());
  ShowFiles(place);
}

void Tfrmmain::ShowFiles(const ListPlace& place) {
  const int count = model_->Folder().FileCount();
  tip_row_ = -1;
  HideTips();
  ::SendMessageW(LstFiles, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(LstFiles, LB_SETCOUNT, static_cast<WPARAM>(count), 0);
  ::SendMessageW(LstFiles, LB_SETSEL, FALSE, -1);
  for (const int row : place.selected) {
    if (row >= 0 && row < count) ::SendMessageW(LstFiles, LB_SETSEL, TRUE, row);
  }
  if (place.top >= 0 && place.top < count) {
    ::SendMessageW(LstFiles, LB_SETTOPINDEX, static_cast<WPARAM>(place.top), 0);
  }
  if (place.current >= 0 && place.current < count) {
    // Without a top line of its own, the list scrolls to the current one.
    ::SendMessageW(LstFiles, LB_SETCARETINDEX, static_cast<WPARAM>(place.current),
                   place.top >= 0 ? TRUE : FALSE);
  }
  ::SendMessageW(LstFiles, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(LstFiles, nullptr, TRUE);
  preferred_top_ = preferred_count_ = -1;
  PreferVisible();
}

void Tfrmmain::ShowStates() { ::InvalidateRect(LstFiles, nullptr, FALSE); }

void Tfrmmain::ShowPicture(int row) {
  if (!::IsWindowVisible(TipFiles)) return;
  const bool key_tip = key_tip_row_ >= 0;
  if (row != (key_tip ? key_tip_row_ : tip_row_)) return;
  // The tooltip that shows asks for its text again, and takes the
  // picture's room.
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = Form;
  tool.uId = key_tip ? kKeyTip : reinterpret_cast<UINT_PTR>(LstFiles);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  ::SendMessageW(TipFiles, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  if (key_tip) {
    // A tooltip shown at a place of its own is sized only as it shows.
    ::SendMessageW(TipFiles, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(TipFiles, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  }
}

ListPlace Tfrmmain::FilePlace() const {
  ListPlace place;
  place.selected = SelectedRows();
  const int count = model_->Folder().FileCount();
  if (count > 0) {
    const int caret = static_cast<int>(::SendMessageW(LstFiles, LB_GETCARETINDEX, 0, 0));
    if (caret >= 0 && caret < count) place.current = caret;
    place.top = static_cast<int>(::SendMessageW(LstFiles, LB_GETTOPINDEX, 0, 0));
  }
  return place;
}

void Tfrmmain::FocusFiles() { ::SetFocus(LstFiles); }

void Tfrmmain::ShowFilter(int index) {
  ::SendMessageW(FilterComboBox1, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void Tfrmmain::ShowDrive(int index) {
  // The box's lines follow the model's drives, which the model may have
  // just been given.
  std::vector<std::wstring> texts;
  for (const DriveEntry& drive : model_->Drives().Drives()) texts.push_back(ShownText(drive.text));
  if (texts != drive_texts_) {
    drive_texts_ = std::move(texts);
    ::SendMessageW(DriveComboBox1, CB_RESETCONTENT, 0, 0);
    for (const std::wstring& text : drive_texts_) {
      ::SendMessageW(DriveComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  }
  ::SendMessageW(DriveComboBox1, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void Tfrmmain::AppendLog(const std::string& lines) {
  // The memo's lines end in "\r\n".
  std::wstring block;
  if (::GetWindowTextLengthW(MmoLog) > 0) block = L"\r\n";
  for (const wchar_t c : ShownText(lines)) {
    if (c == L'\n') block += L'\r';
    block += c;
  }
  const int end = ::GetWindowTextLengthW(MmoLog);
  ::SendMessageW(MmoLog, EM_SETSEL, static_cast<WPARAM>(end), end);
  ::SendMessageW(MmoLog, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(block.c_str()));
  ::SendMessageW(MmoLog, EM_SCROLLCARET, 0, 0);
}

void Tfrmmain::ClearLog() { ::SetWindowTextW(MmoLog, L""); }

void Tfrmmain::BatchBegins() {
  busy_ = true;
  quit_status_ = -1;
  wchar_t caption[256] = {};
  ::GetWindowTextW(BtnConvert, caption, 256);
  button_caption_ = caption;
  ::SetWindowTextW(BtnConvert, L"Stop");
  ::ShowWindow(LblProgress, SW_SHOWNA);
  ::SetWindowTextW(LblProgress, L"");
  HideTips();
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}

void Tfrmmain::ShowCaption(const std::string& caption) {
  ::SetWindowTextW(LblProgress, ShownText(caption).c_str());
}

void Tfrmmain::Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the end of the batch, which must not be cut short.
      quit_status_ = static_cast<int>(message.wParam);
      continue;
    }
    if (IsInput(message.message)) {
      // Input is dropped, not kept for later: a click on a list would
      // otherwise act once the batch is over. The button, which reads
      // "Stop", takes its clicks and Space; Escape, and Enter on the
      // button, ask for a stop at the batch's next safe point.
      const bool key = message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST;
      if (message.message == WM_KEYDOWN &&
          (message.wParam == VK_ESCAPE ||
           (message.wParam == VK_RETURN && message.hwnd == BtnConvert)) &&
          ::GetKeyState(VK_SHIFT) >= 0 && ::GetKeyState(VK_CONTROL) >= 0 &&
          ::GetKeyState(VK_MENU) >= 0) {
        model_->Stop();
        continue;
      }
      const bool to_button = message.hwnd == BtnConvert &&
                             (!key || message.wParam == VK_SPACE || message.wParam == L' ');
      if (!to_button) continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::UpdateWindow(Form);
}

void Tfrmmain::BatchEnds() {
  // What the user did since the last paint is dropped too, not handed to
  // the window once it takes input again.
  DropInput();
  ::SetWindowTextW(BtnConvert, button_caption_.c_str());
  ::ShowWindow(LblProgress, SW_HIDE);
  busy_ = false;
  POINT pointer;
  ::GetCursorPos(&pointer);
  ::SetCursorPos(pointer.x, pointer.y);  // the pointer's own shape again
  if (quit_status_ >= 0) ::PostQuitMessage(quit_status_);
}

void Tfrmmain::ShowTitle(const std::string& title) {
  ::SetWindowTextW(Form, ShownText(title).c_str());
}

void Tfrmmain::Post(std::function<void()> task) {
  const std::lock_guard<std::mutex> lock(tasks_->mutex);
  if (tasks_->window == nullptr) return;
  tasks_->queue.push_back(std::move(task));
  if (tasks_->queue.size() == 1) ::PostMessageW(tasks_->window, kRunTasksMessage, 0, 0);
}

void Tfrmmain::Close() { ::PostMessageW(Form, WM_CLOSE, 0, 0); }

void Tfrmmain::Quit() {
  ::ShutdownBlockReasonDestroy(Form);
  ::PostQuitMessage(0);
}

// The window's messages.

LRESULT CALLBACK Tfrmmain::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Tfrmmain*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->Form = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Tfrmmain*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, w, l);
  return self->Handle(message, w, l);
}

LRESULT CALLBACK Tfrmmain::ControlProc(HWND control, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                       DWORD_PTR self) {
  return reinterpret_cast<Tfrmmain*>(self)->HandleControl(control, message, w, l);
}

LRESULT Tfrmmain::HandleControl(HWND list, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_GETOBJECT) {
    const LRESULT object = AnswerAccessibleObject(list, w, l);
    if (object != 0) return object;
  } else if (message == kAccessibleTextMessage) {
    auto* query = reinterpret_cast<AccessibleTextQuery*>(l);
    query->text = AccessibleTextOf(list, static_cast<long>(w), query->description);
    return TRUE;
  }
  if (list != DirectoryListBox1 && list != LstFiles && list != MmoLog) {
    return ::DefSubclassProc(list, message, w, l);
  }
  if (list == MmoLog) {
    if (message == WM_CONTEXTMENU) {
      ShowLogMenu({GET_X_LPARAM(l), GET_Y_LPARAM(l)}, l == -1);
      return 0;
    }
    return ::DefSubclassProc(list, message, w, l);
  }
  switch (message) {
    case WM_NCPAINT: {
      const LRESULT result = ::DefSubclassProc(list, message, w, l);
      DrawFocusFrame(list, nullptr);
      return result;
    }
    case WM_PRINT: {
      // (A picture of the window, as a screen's reader of pictures takes
      // it, shows the frame too.)
      const LRESULT result = ::DefSubclassProc(list, message, w, l);
      if (l & PRF_NONCLIENT) DrawFocusFrame(list, reinterpret_cast<HDC>(w));
      return result;
    }
    case WM_KEYDOWN:
      if (w == VK_BACK) {
        // Backspace: the parent folder, from either list.
        Run([this] { model_->OpenParent(); });
        return 0;
      }
      break;
    case WM_RBUTTONDOWN:
      if (list == LstFiles) {
        // The selection follows a right click onto a line outside it, as
        // the menu is for the selection.
        const LRESULT hit = ::SendMessageW(LstFiles, LB_ITEMFROMPOINT, 0, l);
        const int row = LOWORD(hit);
        if (HIWORD(hit) == 0 && !::SendMessageW(LstFiles, LB_GETSEL, static_cast<WPARAM>(row), 0)) {
          ::SendMessageW(LstFiles, LB_SETSEL, FALSE, -1);
          ::SendMessageW(LstFiles, LB_SETSEL, TRUE, row);
          ::SendMessageW(LstFiles, LB_SETCARETINDEX, static_cast<WPARAM>(row), FALSE);
        }
        ::SetFocus(LstFiles);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (list == LstFiles) {
        // The tooltip is for the line under the pointer: a new line hides
        // the old tip, and the new one shows after the usual pause.
        const LRESULT hit = ::SendMessageW(LstFiles, LB_ITEMFROMPOINT, 0, l);
        const int row = HIWORD(hit) == 0 ? static_cast<int>(LOWORD(hit)) : -1;
        // (The system repeats a move now and then where the pointer is.)
        const bool moved = l != last_move_;
        last_move_ = l;
        if (row != tip_row_ || (moved && key_tip_row_ >= 0)) {
          tip_row_ = row;
          HideTips();
        }
      }
      break;
    default:
      break;
  }
  const LRESULT caret = message == WM_KEYDOWN && list == LstFiles
                            ? ::SendMessageW(LstFiles, LB_GETCARETINDEX, 0, 0)
                            : LB_ERR;
  const LRESULT result = ::DefSubclassProc(list, message, w, l);
  if (message == WM_SETFOCUS || message == WM_KILLFOCUS) {
    // The focus frame comes or goes with the focus.
    ::RedrawWindow(list, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  }
  if (list == LstFiles) {
    switch (message) {
      case WM_KEYDOWN:
        // A key that moves to another line shows its tooltip a moment
        // later; any other key, a scroll or the focus gone hides it.
        HideTips();
        if (::SendMessageW(LstFiles, LB_GETCARETINDEX, 0, 0) != caret) {
          ::SetTimer(Form, kKeyTipTimer,
                     static_cast<UINT>(::SendMessageW(TipFiles, TTM_GETDELAYTIME, TTDT_INITIAL, 0)),
                     nullptr);
        }
        PreferVisible();
        break;
      case WM_VSCROLL:
      case WM_MOUSEWHEEL:
      case WM_KILLFOCUS:
        HideTips();
        PreferVisible();
        break;
      case WM_SIZE:
        PreferVisible();
        break;
      default:
        break;
    }
  } else if (list == DirectoryListBox1 && message == WM_SIZE) {
    FitFolderLines();
  }
  return result;
}

LRESULT Tfrmmain::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      if (model_) Command(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
      return 0;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(w) == LstFiles && model_) {
        const bool keyboard = l == -1;
        ShowFilesMenu({GET_X_LPARAM(l), GET_Y_LPARAM(l)}, keyboard);
        return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(l);
      if (header->hwndFrom == TipFiles && header->code == TTN_GETDISPINFOW && model_) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(l);
        static std::wstring tip;  // lives until the tooltip has copied it
        const int row = header->idFrom == kKeyTip ? key_tip_row_ : tip_row_;
        tip = busy_ ? std::wstring() : TipOf(row);
        info->lpszText = tip.data();
        // Lines of their own, as wide as the screen allows.
        ::SendMessageW(TipFiles, TTM_SETMAXTIPWIDTH, 0, Scaled(600, scale_));
        PrepareTip(tip.empty() ? -1 : row, tip);
        return 0;
      }
      if (header->hwndFrom == TipFiles && header->code == NM_CUSTOMDRAW) {
        // The picture goes into the room left of the text once the
        // tooltip has drawn itself.
        const NMCUSTOMDRAW& draw = reinterpret_cast<NMTTCUSTOMDRAW*>(l)->nmcd;
        if (!tip_picture_) return CDRF_DODEFAULT;
        if (draw.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYPOSTPAINT;
        if (draw.dwDrawStage == CDDS_POSTPAINT) {
          RECT client;
          ::GetClientRect(TipFiles, &client);
          tip_picture_.Draw(draw.hdc, tip_margin_.left + Scaled(4, scale_),
                            (client.bottom - tip_picture_.Height()) / 2);
        }
        return CDRF_DODEFAULT;
      }
      break;
    }
    case kRunTasksMessage:
      RunTasks();
      return 0;
    case WM_TIMER:
      if (w == kFolderTimer && model_) Run([this] { model_->CheckFolder(); });
      if (w == kKeyTipTimer) ShowKeyTip();
      return 0;
    case WM_ACTIVATE:
      // Back in the window: what changed in the folder meanwhile shows.
      if (LOWORD(w) != WA_INACTIVE && !HIWORD(w) && model_ && !busy_) {
        Post([this] { model_->CameBack(); });
      }
      break;
    case WM_DROPFILES:
      Dropped(reinterpret_cast<HDROP>(w));
      return 0;
    case WM_SETCURSOR:
      if (busy_) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // During a batch the batch stops, and the window closes once it has.
      if (model_ && !model_->MayClose()) return 0;
      KeepPlace();
      ::DestroyWindow(Form);
      return 0;
    case WM_QUERYENDSESSION:
      // A batch stops at its next safe point, its map put back as it was;
      // the session may end once the program has then quit.
      if (model_ && model_->Busy()) {
        model_->EndSession();
        ::ShutdownBlockReasonCreate(Form, kEndingReason);
        return FALSE;
      }
      return TRUE;
    case WM_SIZE:
      // (The form is sized once before its controls are made.)
      if (w != SIZE_MINIMIZED && MmoLog != nullptr) LayOutControls();
      return 0;
    case WM_GETMINMAXINFO: {
      // No smaller than the smallest layout, unless the screen is smaller.
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      RECT frame = {0, 0, MinimumFormWidth(scale_), MinimumFormHeight(scale_)};
      ::AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi_));
      limits->ptMinTrackSize.x = std::min<LONG>(frame.right - frame.left, limits->ptMaxSize.x);
      limits->ptMinTrackSize.y = std::min<LONG>(frame.bottom - frame.top, limits->ptMaxSize.y);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another density: the system proposes the
      // window's new place and size.
      const RECT proposed = *reinterpret_cast<const RECT*>(l);
      ApplyDpi(HIWORD(w));
      ::SetWindowPos(Form, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
                     proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MEASUREITEM:
      MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(l));
      return TRUE;
    case WM_DRAWITEM:
      DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(l));
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // The log is read-only, yet reads as text on the window's colour.
      if (reinterpret_cast<HWND>(l) == MmoLog) {
        HDC dc = reinterpret_cast<HDC>(w);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(log_brush_);
      }
      break;
    case WM_DESTROY:
      ::KillTimer(Form, kFolderTimer);
      ::KillTimer(Form, kKeyTipTimer);
      if (frmmain == this) ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      // The window is gone; the object may live on a little (until the
      // program's end), without it.
      const std::lock_guard<std::mutex> lock(tasks_->mutex);
      tasks_->window = nullptr;
      tasks_->queue.clear();
      ::SetWindowLongPtrW(Form, GWLP_USERDATA, 0);
      Form = nullptr;
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(Form, message, w, l);
}

// The form's look.

void Tfrmmain::ApplyDpi(int dpi) {
  dpi_ = dpi;
  scale_ = Scale::OfDpi(dpi);
  HFONT font = MakeFont(dpi);
  for (HWND control : {DirectoryListBox1, FilterComboBox1, DriveComboBox1, LstFiles, BtnConvert,
                       MmoLog, LblProgress}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  ::SendMessageW(TipFiles, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = font;

  icon_size_ = IconSide(scale_);
  FreeIcon(folder_open_);
  FreeIcon(folder_closed_);
  FreeIcon(drive_);
  folder_open_ = ShellIcon(L"folder", FILE_ATTRIBUTE_DIRECTORY, SHGFI_OPENICON, icon_size_);
  folder_closed_ = ShellIcon(L"folder", FILE_ATTRIBUTE_DIRECTORY, 0, icon_size_);
  drive_ = ShellIcon(SystemDriveRoot().c_str(), 0, 0, icon_size_);

  ::SendMessageW(DirectoryListBox1, LB_SETITEMHEIGHT, 0, DirectoryLineHeight(scale_));
  ::SendMessageW(LstFiles, LB_SETITEMHEIGHT, 0, FileLineHeight(scale_));
  for (HWND box : {FilterComboBox1, DriveComboBox1}) {
    ::SendMessageW(box, CB_SETITEMHEIGHT, 0, std::max(FileLineHeight(scale_), icon_size_));
  }

  // The client area as designed for this density.
  RECT frame = {0, 0, FormWidth(scale_), FormHeight(scale_)};
  ::AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi));
  RECT window;
  ::GetWindowRect(Form, &window);
  ::SetWindowPos(Form, nullptr, window.left, window.top, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOutControls();
}

void Tfrmmain::LayOutControls() {
  RECT client;
  ::GetClientRect(Form, &client);
  const FormBoxes boxes = LayOutForm(client.right, client.bottom, scale_);
  // A combo box's own height is that of its closed box, set through the
  // height of its selection field; the height it is given is that of its
  // open list.
  for (HWND combo : {FilterComboBox1, DriveComboBox1}) {
    const Box& box =
        BoxOf(boxes, combo == DriveComboBox1 ? Control::kDriveBox : Control::kFilterBox);
    // The frame round the field is measured, not assumed: it differs
    // between the systems' looks.
    int field = std::max(1, box.height - 6);
    for (int attempt = 0; attempt < 2; ++attempt) {
      ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
      RECT now;
      ::GetWindowRect(combo, &now);
      const int off = box.height - (now.bottom - now.top);
      if (off == 0 || field + off <= 0) break;
      field += off;
    }
  }
  HDWP moves = ::BeginDeferWindowPos(kControlCount);
  auto place = [&](HWND control, Control which, int open_list) {
    const Box& box = BoxOf(boxes, which);
    moves = ::DeferWindowPos(moves, control, nullptr, box.left, box.top, box.width,
                             box.height + open_list, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const int open_list = Scaled(160, scale_);
  place(DirectoryListBox1, Control::kDirectoryList, 0);
  place(FilterComboBox1, Control::kFilterBox, open_list);
  place(DriveComboBox1, Control::kDriveBox, open_list);
  place(LstFiles, Control::kFileList, 0);
  place(BtnConvert, Control::kButton, 0);
  place(MmoLog, Control::kLog, 0);
  place(LblProgress, Control::kProgress, 0);
  ::EndDeferWindowPos(moves);
}

void Tfrmmain::MeasureItem(MEASUREITEMSTRUCT* item) const {
  switch (item->CtlID) {
    case kIdDirectoryListBox1:
      item->itemHeight = static_cast<UINT>(DirectoryLineHeight(scale_));
      break;
    case kIdLstFiles:
      item->itemHeight = static_cast<UINT>(FileLineHeight(scale_));
      break;
    default:
      item->itemHeight = static_cast<UINT>(std::max(FileLineHeight(scale_), icon_size_));
      break;
  }
}

void Tfrmmain::DrawItem(const DRAWITEMSTRUCT* item) const {
  switch (item->CtlID) {
    case kIdDirectoryListBox1:
      DrawDirectoryLine(item);
      break;
    case kIdLstFiles:
      DrawFileLine(item);
      break;
    case kIdDriveComboBox1:
    case kIdFilterComboBox1:
      DrawBoxLine(item);
      break;
    default:
      break;
  }
}

namespace {

// The colours of a line: the selection's when selected, else the list's.
struct LineColours {
  COLORREF text, back;
};

LineColours ColoursOf(const DRAWITEMSTRUCT* item, bool dim = false) {
  if (item->itemState & ODS_SELECTED) {
    return {::GetSysColor(COLOR_HIGHLIGHTTEXT), ::GetSysColor(COLOR_HIGHLIGHT)};
  }
  const COLORREF back = ::GetSysColor(COLOR_WINDOW);
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  // A dim name is grey, yet still reads: where the scheme's grey is too
  // pale on its background, a darker one.
  return {dim ? Readable(::GetSysColor(COLOR_GRAYTEXT), back, text) : text, back};
}

// The colour of the lists' focus frame in the system's colours: the form
// is the window round the lists.
COLORREF SystemFrameColour() {
  FrameColours colours;
  colours.window = RgbOf(::GetSysColor(COLOR_BTNFACE));
  colours.window_text = RgbOf(::GetSysColor(COLOR_BTNTEXT));
  colours.list = RgbOf(::GetSysColor(COLOR_WINDOW));
  colours.list_text = RgbOf(::GetSysColor(COLOR_WINDOWTEXT));
  colours.highlight = RgbOf(::GetSysColor(COLOR_HIGHLIGHT));
  return ColourOf(FocusFrameColour(colours));
}

void FillLine(const DRAWITEMSTRUCT* item, COLORREF back) {
  HBRUSH brush = ::CreateSolidBrush(back);
  ::FillRect(item->hDC, &item->rcItem, brush);
  ::DeleteObject(brush);
}

}  // namespace

int Tfrmmain::FolderIndent(int level) const {
  return Scaled(2, scale_) + level * LevelIndent(scale_);
}

void Tfrmmain::FitFolderLines() {
  folder_shift_ = 0;
  if (!model_) return;  // (the lists are laid out before there is a model)
  const FolderModel& folder = model_->Folder();
  const int shown = folder.ShownLine();
  if (shown >= 0 && shown < static_cast<int>(folder.FolderLines().size())) {
    // The shown folder's whole line where it fits, else its picture at the
    // left; the other lines keep their places relative to it, the less
    // deep ones no further left than the list's margin.
    const FolderLine& line = folder.FolderLines()[static_cast<size_t>(shown)];
    RECT client;
    ::GetClientRect(DirectoryListBox1, &client);
    const int left = FolderIndent(line.level);
    const int end = left + icon_size_ + Scaled(4, scale_) +
                    TextWidth(DirectoryListBox1, ShownText(line.text)) + Scaled(2, scale_);
    folder_shift_ = std::clamp<int>(end - client.right, 0, left - FolderIndent(0));
  }
  ::InvalidateRect(DirectoryListBox1, nullptr, TRUE);
}

void Tfrmmain::DrawDirectoryLine(const DRAWITEMSTRUCT* item) const {
  if (item->itemID == static_cast<UINT>(-1) || !model_) return;
  const LineColours colours = ColoursOf(item);
  FillLine(item, colours.back);
  const std::vector<FolderLine>& lines = model_->Folder().FolderLines();
  if (item->itemID >= lines.size()) return;
  const FolderLine& line = lines[item->itemID];
  RECT box = item->rcItem;
  box.left += std::max(FolderIndent(0), FolderIndent(line.level) - folder_shift_);
  const int icon_top = box.top + (box.bottom - box.top - icon_size_) / 2;
  HICON icon = line.open ? folder_open_ : folder_closed_;
  if (icon != nullptr) {
    ::DrawIconEx(item->hDC, box.left, icon_top, icon, icon_size_, icon_size_, 0, nullptr,
                 DI_NORMAL);
  }
  box.left += icon_size_ + Scaled(4, scale_);
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::SetTextColor(item->hDC, colours.text);
  DrawLineText(item->hDC, ShownText(line.text), box);
  if (item->itemState & ODS_FOCUS) ::DrawFocusRect(item->hDC, &item->rcItem);
}

void Tfrmmain::DrawFileLine(const DRAWITEMSTRUCT* item) const {
  if (item->itemID == static_cast<UINT>(-1) || !model_) {
    // An empty list with the focus still shows where it is.
    if (item->itemState & ODS_FOCUS) ::DrawFocusRect(item->hDC, &item->rcItem);
    return;
  }
  const FolderModel& folder = model_->Folder();
  const int row = static_cast<int>(item->itemID);
  const bool known = row < folder.FileCount();
  const FileState* state = known ? folder.State(row) : nullptr;
  const LineColours colours = ColoursOf(item, state != nullptr && state->Refused());
  FillLine(item, colours.back);
  if (!known) return;
  RECT box = item->rcItem;
  const int height = box.bottom - box.top;
  // The mark's square, a little inside the line's height.
  const int side = std::max(1, height - 2 * Scaled(2, scale_));
  box.left += Scaled(2, scale_);
  if (state != nullptr) {
    const StateMark mark = MarkOf(state);
    // On a selected line the mark takes the selection's text colour; else
    // its own, made darker or lighter where the scheme's background needs.
    const COLORREF colour =
        (item->itemState & ODS_SELECTED)
            ? colours.text
            : Readable(MarkColour(mark), colours.back, ::GetSysColor(COLOR_WINDOWTEXT));
    DrawMark(item->hDC, mark, box.left, box.top + (height - side) / 2, side, colour);
  }
  box.left += side + Scaled(3, scale_);
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::SetTextColor(item->hDC, colours.text);
  DrawLineText(item->hDC, ShownText(folder.FileName(row)), box);
  if (item->itemState & ODS_FOCUS) ::DrawFocusRect(item->hDC, &item->rcItem);
}

void Tfrmmain::DrawFocusFrame(HWND list, HDC dc) const {
  if (::GetFocus() != list) return;
  RECT outer;
  ::GetWindowRect(list, &outer);
  ::OffsetRect(&outer, -outer.left, -outer.top);
  // The frame takes the place of the list's sunken edge, which is as wide
  // as the system draws its edges at this density.
  const int side = std::max(1, ::GetSystemMetricsForDpi(SM_CXEDGE, static_cast<UINT>(dpi_)));
  const RECT bands[] = {
      {outer.left, outer.top, outer.right, outer.top + side},
      {outer.left, outer.bottom - side, outer.right, outer.bottom},
      {outer.left, outer.top + side, outer.left + side, outer.bottom - side},
      {outer.right - side, outer.top + side, outer.right, outer.bottom - side},
  };
  HDC target = dc != nullptr ? dc : ::GetWindowDC(list);
  HBRUSH brush = ::CreateSolidBrush(SystemFrameColour());
  for (const RECT& band : bands) ::FillRect(target, &band, brush);
  ::DeleteObject(brush);
  if (dc == nullptr) ::ReleaseDC(list, target);
}

void Tfrmmain::DrawBoxLine(const DRAWITEMSTRUCT* item) const {
  const LineColours colours = ColoursOf(item);
  FillLine(item, colours.back);
  if (item->itemID == static_cast<UINT>(-1)) return;
  const bool drives = item->CtlID == kIdDriveComboBox1;
  std::wstring text;
  if (drives) {
    if (item->itemID >= drive_texts_.size()) return;
    text = drive_texts_[item->itemID];
  } else {
    const std::vector<FilterEntry>& filters = model_->Filters();
    if (item->itemID >= filters.size()) return;
    text = ShownText(filters[item->itemID].description);
  }
  RECT box = item->rcItem;
  box.left += Scaled(2, scale_);
  if (drives) {
    const int icon_top = box.top + (box.bottom - box.top - icon_size_) / 2;
    if (drive_ != nullptr) {
      ::DrawIconEx(item->hDC, box.left, icon_top, drive_, icon_size_, icon_size_, 0, nullptr,
                   DI_NORMAL);
    }
    box.left += icon_size_ + Scaled(4, scale_);
  }
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::SetTextColor(item->hDC, colours.text);
  DrawLineText(item->hDC, text, box);
  if ((item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT)) {
    ::DrawFocusRect(item->hDC, &item->rcItem);
  }
}

bool TakeKeys(Tfrmmain& form, MSG& message) {
  if (form.Form == nullptr) return false;
  // F5 reads the lists again, wherever the focus is in the window.
  if (message.message == WM_KEYDOWN && message.wParam == VK_F5 &&
      (message.hwnd == form.Form || ::IsChild(form.Form, message.hwnd))) {
    form.Refresh();
    return true;
  }
  return ::IsDialogMessageW(form.Form, &message) != FALSE;
}

int RunMessageLoop(Tfrmmain& form) {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TakeKeys(form, message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace vorbel
