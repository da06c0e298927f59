#include "main.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform_win.h"
#include "resource.h"
#include "version.h"

namespace vorbel {

Tfrmmain* frmmain = nullptr;

namespace {

// The designed place of the form on the screen.
constexpr int kDesignedLeft = 140;
constexpr int kDesignedTop = 170;

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

// The title that heads the message boxes and names the program.
std::wstring Title() { return WidenUtf8(std::string(kProgramName.data(), kProgramName.size())); }

std::wstring Caption() {
  return Title() + L" v" + WidenUtf8(std::string(kProgramVersion.data(), kProgramVersion.size()));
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

// The form's font: the classic sans serif of Windows' forms where the
// system has it, else the system's font for messages, FontPixels(dpi)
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
  font.lfHeight = -FontPixels(dpi);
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

Box& At(std::array<Box, kControlCount>& boxes, Control control) {
  return boxes[static_cast<int>(control)];
}

// Returns the text of the line item of a list box that holds its strings.
std::wstring ItemText(HWND box, UINT get_length, UINT get_text, int item) {
  const LRESULT length = ::SendMessageW(box, get_length, static_cast<WPARAM>(item), 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  ::SendMessageW(box, get_text, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// Text in a line's box: left aligned, centred in height, cut off with an
// ellipsis when it does not fit.
void DrawLineText(HDC dc, const std::wstring& text, RECT box) {
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

}  // namespace

Tfrmmain::Tfrmmain() {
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
  ::CreateWindowExW(kFormExStyle, kFormClass, Caption().c_str(), kFormStyle, kDesignedLeft,
                    kDesignedTop, kDesignedWidth, kDesignedHeight, nullptr, nullptr, instance,
                    this);
  if (Form == nullptr) throw std::runtime_error("Cannot make the window");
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
  FilterComboBox1 = make(0, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL, kIdFilterComboBox1);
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
  log_brush_ = ::GetSysColorBrush(COLOR_WINDOW);

  ::SetWindowSubclass(DirectoryListBox1, &Tfrmmain::ListProc, 0, reinterpret_cast<DWORD_PTR>(this));
  ::SetWindowSubclass(LstFiles, &Tfrmmain::ListProc, 0, reinterpret_cast<DWORD_PTR>(this));

  PopFiles = ::CreatePopupMenu();
  ::AppendMenuW(PopFiles, MF_STRING, kIdMnuCheck, L"&Check");
  ::AppendMenuW(PopFiles, MF_STRING, kIdMnuRestore, L"&Restore original");

  ::SendMessageW(FilterComboBox1, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(L"Vorbel files (*.vbl)"));
  ::SendMessageW(FilterComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"All files (*.*)"));
  ::SendMessageW(FilterComboBox1, CB_SETCURSEL, 0, 0);

  ApplyDpi(static_cast<int>(::GetDpiForWindow(Form)));
  ::DragAcceptFiles(Form, TRUE);
}

Tfrmmain::~Tfrmmain() {
  if (Form != nullptr) {
    ::SetWindowLongPtrW(Form, GWLP_USERDATA, 0);
    ::DestroyWindow(Form);
  }
  if (PopFiles != nullptr) ::DestroyMenu(PopFiles);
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
  int width = std::min<int>(window.right - window.left, area.right - area.left);
  int height = std::min<int>(window.bottom - window.top, area.bottom - area.top);
  int left = std::clamp<int>(window.left, area.left, area.right - width);
  int top = std::clamp<int>(window.top, area.top, area.bottom - height);
  ::SetWindowPos(Form, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(Form, show_command);
  ::UpdateWindow(Form);
}

void Tfrmmain::ApplyDpi(int dpi) {
  dpi_ = dpi;
  HFONT font = MakeFont(dpi);
  for (HWND control :
       {DirectoryListBox1, FilterComboBox1, DriveComboBox1, LstFiles, BtnConvert, MmoLog}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = font;

  icon_size_ = Scaled(16, dpi);
  FreeIcon(folder_open_);
  FreeIcon(folder_closed_);
  FreeIcon(drive_);
  folder_open_ = ShellIcon(L"folder", FILE_ATTRIBUTE_DIRECTORY, SHGFI_OPENICON, icon_size_);
  folder_closed_ = ShellIcon(L"folder", FILE_ATTRIBUTE_DIRECTORY, 0, icon_size_);
  drive_ = ShellIcon(SystemDriveRoot().c_str(), 0, 0, icon_size_);

  ::SendMessageW(DirectoryListBox1, LB_SETITEMHEIGHT, 0, DirectoryLineHeight(dpi));
  ::SendMessageW(LstFiles, LB_SETITEMHEIGHT, 0, FileLineHeight(dpi));
  ::SendMessageW(DriveComboBox1, CB_SETITEMHEIGHT, 0, std::max(FileLineHeight(dpi), icon_size_));

  // The client area as designed for this density.
  RECT frame = {0, 0, DesignedClientWidth(dpi), DesignedClientHeight(dpi)};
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
  std::array<Box, kControlCount> boxes = LayOut(client.right, client.bottom, dpi_);
  // A combo box's own height is that of its closed box, set through the
  // height of its selection field; the height it is given is that of its
  // open list.
  for (HWND combo : {FilterComboBox1, DriveComboBox1}) {
    const Box& box = At(boxes, combo == DriveComboBox1 ? Control::kDriveBox : Control::kFilterBox);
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
    const Box& box = At(boxes, which);
    moves = ::DeferWindowPos(moves, control, nullptr, box.left, box.top, box.width,
                             box.height + open_list, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const int open_list = Scaled(160, dpi_);
  place(DirectoryListBox1, Control::kDirectoryList, 0);
  place(FilterComboBox1, Control::kFilterBox, open_list);
  place(DriveComboBox1, Control::kDriveBox, open_list);
  place(LstFiles, Control::kFileList, 0);
  place(BtnConvert, Control::kButton, 0);
  place(MmoLog, Control::kLog, 0);
  ::EndDeferWindowPos(moves);
}

void Tfrmmain::ShowDirectoryLines(std::vector<DirectoryLine> lines, int shown) {
  directory_lines_ = std::move(lines);
  ::SendMessageW(DirectoryListBox1, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(DirectoryListBox1, LB_SETCOUNT, directory_lines_.size(), 0);
  ::SendMessageW(DirectoryListBox1, LB_SETCURSEL, static_cast<WPARAM>(shown), 0);
  ::SendMessageW(DirectoryListBox1, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(DirectoryListBox1, nullptr, TRUE);
}

void Tfrmmain::ShowFileLines(std::vector<FileLine> lines) {
  file_lines_ = std::move(lines);
  ::SendMessageW(LstFiles, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(LstFiles, LB_SETCOUNT, file_lines_.size(), 0);
  ::SendMessageW(LstFiles, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(LstFiles, nullptr, TRUE);
}

void Tfrmmain::AppendLog(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::wstring block;
  const bool first = ::GetWindowTextLengthW(MmoLog) == 0;
  for (const std::string& line : lines) {
    if (!first || !block.empty()) block += L"\r\n";
    block += WidenUtf8(line);
  }
  if (!first && block.rfind(L"\r\n", 0) != 0) block.insert(0, L"\r\n");
  const int end = ::GetWindowTextLengthW(MmoLog);
  ::SendMessageW(MmoLog, EM_SETSEL, static_cast<WPARAM>(end), end);
  ::SendMessageW(MmoLog, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(block.c_str()));
  ::SendMessageW(MmoLog, EM_SCROLLCARET, 0, 0);
}

void Tfrmmain::ClearLog() { ::SetWindowTextW(MmoLog, L""); }

void Tfrmmain::ShowError(const std::string& message) {
  ::MessageBoxW(Form, WidenUtf8(message).c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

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

LRESULT CALLBACK Tfrmmain::ListProc(HWND list, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                    DWORD_PTR self) {
  return reinterpret_cast<Tfrmmain*>(self)->HandleList(list, message, w, l);
}

LRESULT Tfrmmain::HandleList(HWND list, UINT message, WPARAM w, LPARAM l) {
  return ::DefSubclassProc(list, message, w, l);
}

LRESULT Tfrmmain::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      if (w != SIZE_MINIMIZED) LayOutControls();
      return 0;
    case WM_GETMINMAXINFO: {
      // No smaller than the smallest layout, unless the screen is smaller.
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      RECT frame = {0, 0, MinimumClientWidth(dpi_), MinimumClientHeight(dpi_)};
      ::AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi_));
      limits->ptMinTrackSize.x = std::min<LONG>(frame.right - frame.left, limits->ptMaxSize.x);
      limits->ptMinTrackSize.y = std::min<LONG>(frame.bottom - frame.top, limits->ptMaxSize.y);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another density: the system proposes the
      // window's new place and size.
      const RECT* proposed = reinterpret_cast<const RECT*>(l);
      const RECT before = *proposed;
      ApplyDpi(HIWORD(w));
      ::SetWindowPos(Form, nullptr, before.left, before.top, before.right - before.left,
                     before.bottom - before.top, SWP_NOZORDER | SWP_NOACTIVATE);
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
      if (frmmain == this) ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(Form, message, w, l);
}

void Tfrmmain::MeasureItem(MEASUREITEMSTRUCT* item) const {
  switch (item->CtlID) {
    case kIdDirectoryListBox1:
      item->itemHeight = static_cast<UINT>(DirectoryLineHeight(dpi_));
      break;
    case kIdLstFiles:
      item->itemHeight = static_cast<UINT>(FileLineHeight(dpi_));
      break;
    default:
      item->itemHeight = static_cast<UINT>(std::max(FileLineHeight(dpi_), icon_size_));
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
      DrawDriveLine(item);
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

LineColours ColoursOf(const DRAWITEMSTRUCT* item, bool enabled = true) {
  if (item->itemState & ODS_SELECTED) {
    return {::GetSysColor(COLOR_HIGHLIGHTTEXT), ::GetSysColor(COLOR_HIGHLIGHT)};
  }
  return {::GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT), ::GetSysColor(COLOR_WINDOW)};
}

void FillLine(const DRAWITEMSTRUCT* item, COLORREF back) {
  HBRUSH brush = ::CreateSolidBrush(back);
  ::FillRect(item->hDC, &item->rcItem, brush);
  ::DeleteObject(brush);
}

}  // namespace

void Tfrmmain::DrawDirectoryLine(const DRAWITEMSTRUCT* item) const {
  if (item->itemID == static_cast<UINT>(-1)) return;
  const LineColours colours = ColoursOf(item);
  FillLine(item, colours.back);
  if (item->itemID >= directory_lines_.size()) return;
  const DirectoryLine& line = directory_lines_[item->itemID];
  RECT box = item->rcItem;
  box.left += Scaled(2, dpi_) + line.level * Scaled(8, dpi_);
  const int icon_top = box.top + (box.bottom - box.top - icon_size_) / 2;
  HICON icon = line.open ? folder_open_ : folder_closed_;
  if (icon != nullptr) {
    ::DrawIconEx(item->hDC, box.left, icon_top, icon, icon_size_, icon_size_, 0, nullptr,
                 DI_NORMAL);
  }
  box.left += icon_size_ + Scaled(4, dpi_);
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::SetTextColor(item->hDC, colours.text);
  DrawLineText(item->hDC, line.text, box);
  if (item->itemState & ODS_FOCUS) ::DrawFocusRect(item->hDC, &item->rcItem);
}

void Tfrmmain::DrawFileLine(const DRAWITEMSTRUCT* item) const {
  if (item->itemID == static_cast<UINT>(-1)) {
    // An empty list with the focus still shows where it is.
    if (item->itemState & ODS_FOCUS) ::DrawFocusRect(item->hDC, &item->rcItem);
    return;
  }
  const FileLine* line = item->itemID < file_lines_.size() ? &file_lines_[item->itemID] : nullptr;
  const LineColours colours = ColoursOf(item, line == nullptr || !line->dim);
  FillLine(item, colours.back);
  if (line == nullptr) return;
  RECT box = item->rcItem;
  const int height = box.bottom - box.top;
  // The mark's square, a little inside the line's height.
  const int side = std::max(1, height - 2 * Scaled(2, dpi_));
  box.left += Scaled(2, dpi_);
  const COLORREF mark = (item->itemState & ODS_SELECTED) ? colours.text : MarkColour(line->mark);
  DrawMark(item->hDC, line->mark, box.left, box.top + (height - side) / 2, side, mark);
  box.left += side + Scaled(3, dpi_);
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::SetTextColor(item->hDC, colours.text);
  DrawLineText(item->hDC, line->text, box);
  if (item->itemState & ODS_FOCUS) ::DrawFocusRect(item->hDC, &item->rcItem);
}

void Tfrmmain::DrawDriveLine(const DRAWITEMSTRUCT* item) const {
  const LineColours colours = ColoursOf(item);
  FillLine(item, colours.back);
  if (item->itemID == static_cast<UINT>(-1)) return;
  RECT box = item->rcItem;
  box.left += Scaled(2, dpi_);
  const int icon_top = box.top + (box.bottom - box.top - icon_size_) / 2;
  if (drive_ != nullptr) {
    ::DrawIconEx(item->hDC, box.left, icon_top, drive_, icon_size_, icon_size_, 0, nullptr,
                 DI_NORMAL);
  }
  box.left += icon_size_ + Scaled(4, dpi_);
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::SetTextColor(item->hDC, colours.text);
  DrawLineText(
      item->hDC,
      ItemText(item->hwndItem, CB_GETLBTEXTLEN, CB_GETLBTEXT, static_cast<int>(item->itemID)), box);
  if ((item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT)) {
    ::DrawFocusRect(item->hDC, &item->rcItem);
  }
}

int RunMessageLoop(Tfrmmain& form) {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (form.Form != nullptr && ::IsDialogMessageW(form.Form, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace vorbel
