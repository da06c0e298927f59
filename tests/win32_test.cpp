// The window on Windows, run under Wine on a virtual screen with a window
// manager: the state marks as they are drawn, and the window itself driven
// by its messages, its controls where the form's geometry puts them.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accessible.h"
#include "filestate.h"
#include "layout.h"
#include "main.h"
#include "mapgen.h"
#include "mappicture.h"
#include "marks.h"
#include "pathnames.h"
#include "support/test_support.h"
#include "tippicture.h"

namespace vorbel {
namespace {

// The state marks.

// A white picture of side x side pixels to draw into, and its pixels.
class Canvas {
 public:
  explicit Canvas(int side) : side_(side) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = ::CreateCompatibleDC(nullptr);
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_),
                                 nullptr, 0);
    old_ = ::SelectObject(dc_, bitmap_);
    for (int i = 0; i < side * side; ++i) bits_[i] = 0xFFFFFF;
  }
  ~Canvas() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // The pixel at (x, y) as a COLORREF.
  COLORREF at(int x, int y) const {
    ::GdiFlush();
    const uint32_t p = bits_[y * side_ + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  int Width() const { return side_; }
  // How many pixels are of colour.
  int Count(COLORREF colour) const {
    int n = 0;
    for (int y = 0; y < side_; ++y)
      for (int x = 0; x < side_; ++x)
        if (at(x, y) == colour) ++n;
    return n;
  }
  // The darkest pixel from x_begin to x_end.
  COLORREF Darkest(int x_begin, int x_end) const {
    COLORREF darkest = RGB(255, 255, 255);
    auto sum = [](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); };
    for (int y = 0; y < side_; ++y)
      for (int x = x_begin; x < x_end; ++x)
        if (sum(at(x, y)) < sum(darkest)) darkest = at(x, y);
    return darkest;
  }
  // The pixels that are not white.
  std::set<std::pair<int, int>> Drawn() const {
    std::set<std::pair<int, int>> drawn;
    for (int y = 0; y < side_; ++y)
      for (int x = 0; x < side_; ++x)
        if (at(x, y) != RGB(255, 255, 255)) drawn.insert({x, y});
    return drawn;
  }

 private:
  int side_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  uint32_t* bits_ = nullptr;
};

// The contrast of two system colours.
double Contrast(COLORREF a, COLORREF b) { return vorbel::Contrast(RgbOf(a), RgbOf(b)); }

TEST(StateMarks, EachStateHasAShapeOfItsOwnInItsColourAtEverySize) {
  const StateMark marks[] = {StateMark::kConvertible, StateMark::kConverted, StateMark::kRefused,
                             StateMark::kProblem};
  for (int side : {9, 18, 27}) {
    SCOPED_TRACE(side);
    std::vector<std::set<std::pair<int, int>>> shapes;
    for (StateMark mark : marks) {
      Canvas canvas(side);
      DrawMark(canvas.dc(), mark, 0, 0, side, MarkColour(mark));
      const auto drawn = canvas.Drawn();
      // A mark fills a good part of its square, in its colour only.
      EXPECT_GE(drawn.size(), static_cast<size_t>(side * side / 8)) << static_cast<int>(mark);
      for (const auto& [x, y] : drawn) EXPECT_EQ(canvas.at(x, y), MarkColour(mark));
      shapes.push_back(drawn);
    }
    for (size_t i = 0; i < shapes.size(); ++i)
      for (size_t j = i + 1; j < shapes.size(); ++j) EXPECT_NE(shapes[i], shapes[j]);
  }
  Canvas none(13);
  DrawMark(none.dc(), StateMark::kNone, 0, 0, 13, RGB(0, 0, 0));
  EXPECT_TRUE(none.Drawn().empty());
  // Every colour reads on white.
  for (StateMark mark : marks) EXPECT_GE(Contrast(MarkColour(mark), RGB(255, 255, 255)), 4.5);
}

// A map's picture as the tooltip blends it: opaque pixels keep their
// colour, transparent ones show what lies beneath, the others are mixed by
// their alpha (which the picture gives straight, the system premultiplied).
TEST(TipPicture, EachPixelIsBlendedByItsAlpha) {
  MapPicture picture;
  picture.size = {4, 1};
  picture.rgba = {200, 30, 90, 255, 0, 0, 255, 0, 200, 100, 50, 128, 0, 0, 0, 255};
  const PictureBitmap bitmap(picture);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(bitmap.Height(), 1);
  Canvas canvas(4);  // white
  bitmap.Draw(canvas.dc(), 0, 0);
  EXPECT_EQ(canvas.at(0, 0), RGB(200, 30, 90));
  EXPECT_EQ(canvas.at(1, 0), RGB(255, 255, 255));
  // 128 / 255 of the colour over white, to within the rounding.
  const COLORREF half = canvas.at(2, 0);
  auto close_to = [](int got, double want) { return std::abs(got - want) <= 1.5; };
  EXPECT_TRUE(close_to(GetRValue(half), 200 * 128 / 255.0 + 255 * 127 / 255.0)) << GetRValue(half);
  EXPECT_TRUE(close_to(GetGValue(half), 100 * 128 / 255.0 + 255 * 127 / 255.0)) << GetGValue(half);
  EXPECT_TRUE(close_to(GetBValue(half), 50 * 128 / 255.0 + 255 * 127 / 255.0)) << GetBValue(half);
  EXPECT_EQ(canvas.at(3, 0), RGB(0, 0, 0));
  EXPECT_EQ(canvas.at(0, 1), RGB(255, 255, 255)) << "only its own rows";
  // A picture without pixels gives no bitmap.
  EXPECT_FALSE(PictureBitmap(MapPicture{}));
}

// The window itself.

using test::Bytes;
using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Returns the place of a control in its form's client area.
Box PlaceOf(HWND control) {
  RECT r;
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// A small map that converts, and a big one that takes a while (written in
// pieces, with safe points between).
Bytes SmallMap(uint64_t seed = 1) {
  mapgen::MapParams params;
  params.width = 4;
  params.height = 3;
  params.seed = seed;
  return mapgen::MakeMap(params);
}

Bytes BigMap() {
  mapgen::MapParams params;
  params.width = 1024;
  params.height = 1024;
  return mapgen::MakeMap(params);
}

std::string Magic(const std::string& name) {
  const Bytes bytes = ReadFile(name);
  return bytes.size() >= 4 ? std::string(bytes.begin(), bytes.begin() + 4) : std::string();
}

// What a timer does while a modal loop of the window runs (its message box,
// its menu) or a batch paints: every few milliseconds, until it returns
// true.
class WhileRunning {
 public:
  explicit WhileRunning(std::function<bool()> tick) {
    tick_ = std::move(tick);
    timer_ = ::SetTimer(nullptr, 0, 20, &WhileRunning::Tick);
  }
  ~WhileRunning() {
    ::KillTimer(nullptr, timer_);
    tick_ = nullptr;
  }
  WhileRunning(const WhileRunning&) = delete;
  WhileRunning& operator=(const WhileRunning&) = delete;

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (tick_ && tick_()) tick_ = nullptr;
  }
  static inline std::function<bool()> tick_;
  UINT_PTR timer_;
};

// Returns the visible message box of this thread titled "Vorbel
// Converter", or null.
HWND MessageBoxShown() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM box) -> BOOL {
        if (ClassOf(window) == L"#32770" && ::IsWindowVisible(window) &&
            TextOf(window) == L"Vorbel Converter") {
          *reinterpret_cast<HWND*>(box) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Records every caption that a window is given.
class CaptionsOf {
 public:
  explicit CaptionsOf(HWND window) : window_(window) {
    ::SetWindowSubclass(window_, &CaptionsOf::Proc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  ~CaptionsOf() { ::RemoveWindowSubclass(window_, &CaptionsOf::Proc, 1); }
  CaptionsOf(const CaptionsOf&) = delete;
  CaptionsOf& operator=(const CaptionsOf&) = delete;

  std::vector<std::wstring> captions;
  std::function<void()> on_first;  // runs at the first caption

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                               DWORD_PTR self) {
    auto* me = reinterpret_cast<CaptionsOf*>(self);
    if (message == WM_SETTEXT) {
      me->captions.push_back(reinterpret_cast<const wchar_t*>(l));
      if (me->captions.size() == 1 && me->on_first) me->on_first();
    }
    return ::DefSubclassProc(window, message, w, l);
  }
  HWND window_;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    // As the program does, for the controls' accessible objects.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }

  // Each test begins without what an earlier window kept (its folder, its
  // size and place).
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\vorbelconv"); }

  // Makes and shows the window (on the test's folder, its current one),
  // its log file in that folder too, and waits until the states of its
  // files are read.
  void Start(const std::vector<std::string>& arguments = {}) {
    form_ = std::make_unique<Tfrmmain>(arguments);
    form_->Model().SetLogFile(dir_ / "log");
    form_->Show(SW_SHOWNORMAL);
    Settle();
  }
  Tfrmmain& form() { return *form_; }

  // Handles what waits in the queue of this thread, as the message loop
  // does.
  void Pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_ = true;
        continue;
      }
      if (form_ && TakeKeys(*form_, message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  // Pumps until the states of the shown files are read and drawn.
  void Settle() {
    for (int i = 0; i < 500; ++i) {
      Pump();
      if (form_->Form == nullptr || form_->Model().StatesRead()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Pump();
  }

  // Selects exactly the lines rows of the file list.
  void Select(const std::vector<int>& rows) {
    ::SendMessageW(form().LstFiles, LB_SETSEL, FALSE, -1);
    for (int row : rows) ::SendMessageW(form().LstFiles, LB_SETSEL, TRUE, row);
  }

  // Presses the button as a click does, and lets what follows run.
  void Click(HWND button) {
    ::SendMessageW(button, BM_CLICK, 0, 0);
    Settle();
  }

  // A key as the keyboard gives it to the control that has the focus.
  void Key(HWND control, UINT key) {
    ::SetFocus(control);
    ::PostMessageW(control, WM_KEYDOWN, key, 1);
    ::PostMessageW(control, WM_KEYUP, key, 0xC0000001);
    Settle();
  }

  // The log's lines, joined by '\n'.
  std::string Log() {
    std::string log = Narrow(TextOf(form().MmoLog));
    std::string lines;
    for (char c : log)
      if (c != '\r') lines += c;
    return lines;
  }

  int FileCount() { return static_cast<int>(::SendMessageW(form().LstFiles, LB_GETCOUNT, 0, 0)); }

  // The file list's lines as the model names them.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (int row = 0; row < FileCount(); ++row)
      names.push_back(form().Model().Folder().FileName(row));
    return names;
  }

  std::vector<int> SelectedRows() {
    const int count = static_cast<int>(::SendMessageW(form().LstFiles, LB_GETSELCOUNT, 0, 0));
    std::vector<int> rows(static_cast<size_t>(std::max(count, 0)));
    if (count > 0) {
      ::SendMessageW(form().LstFiles, LB_GETSELITEMS, static_cast<WPARAM>(count),
                     reinterpret_cast<LPARAM>(rows.data()));
    }
    return rows;
  }

  // Draws a line of the file list as the list draws it, into a picture.
  std::unique_ptr<Canvas> DrawnLine(int row, bool selected) {
    RECT line;
    ::SendMessageW(form().LstFiles, LB_GETITEMRECT, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&line));
    const int width = line.right - line.left, height = line.bottom - line.top;
    auto canvas = std::make_unique<Canvas>(std::max(width, height));
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_LISTBOX;
    item.CtlID = kIdLstFiles;
    item.itemID = static_cast<UINT>(row);
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = selected ? ODS_SELECTED : 0;
    item.hwndItem = form().LstFiles;
    item.hDC = canvas->dc();
    item.rcItem = {0, 0, width, height};
    ::SendMessageW(form().Form, WM_DRAWITEM, kIdLstFiles, reinterpret_cast<LPARAM>(&item));
    return canvas;
  }

  TempDir dir_{true};
  std::unique_ptr<Tfrmmain> form_;
  bool quit_ = false;
};

TEST_F(WindowTest, FormAndControlsAreSetUp) {
  Start();
  Tfrmmain& f = form();
  EXPECT_EQ(frmmain, &f);
  // The title names the folder shown.
  EXPECT_EQ(TextOf(f.Form), ShownText(WindowTitle(f.Model().Folder().Path())));
  EXPECT_EQ(Narrow(TextOf(f.Form)).find("Vorbel Converter v0.1 - "), 0u);
  const Scale scale = f.FormScale();
  RECT client;
  ::GetClientRect(f.Form, &client);
  EXPECT_EQ(client.right, FormWidth(scale));
  EXPECT_EQ(client.bottom, FormHeight(scale));
  EXPECT_TRUE(::GetWindowLongW(f.Form, GWL_STYLE) & WS_THICKFRAME) << "the window is resizable";

  // The controls in the order in which they were made (the order of Tab),
  // where the layout puts them, each with its id.
  struct Expected {
    HWND control;
    int id;
    Control place;
    const wchar_t* kind;
  };
  const Expected controls[] = {
      {f.DirectoryListBox1, kIdDirectoryListBox1, Control::kDirectoryList, L"ListBox"},
      {f.FilterComboBox1, kIdFilterComboBox1, Control::kFilterBox, L"ComboBox"},
      {f.DriveComboBox1, kIdDriveComboBox1, Control::kDriveBox, L"ComboBox"},
      {f.LstFiles, kIdLstFiles, Control::kFileList, L"ListBox"},
      {f.BtnConvert, kIdBtnConvert, Control::kButton, L"Button"},
      {f.MmoLog, kIdMmoLog, Control::kLog, L"Edit"},
      {f.LblProgress, 0, Control::kProgress, L"Static"},
  };
  const FormBoxes boxes = LayOutForm(client.right, client.bottom, scale);
  HWND child = ::GetWindow(f.Form, GW_CHILD);
  for (const Expected& c : controls) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(child, c.control);
    child = ::GetWindow(child, GW_HWNDNEXT);
    if (c.id != 0) {
      EXPECT_EQ(::GetDlgItem(f.Form, c.id), c.control);
    }
    EXPECT_EQ(ClassOf(c.control), c.kind);
    EXPECT_EQ(PlaceOf(c.control), BoxOf(boxes, c.place));
    EXPECT_EQ((::GetWindowLongW(c.control, GWL_STYLE) & WS_TABSTOP) != 0, c.id != 0);
  }
  EXPECT_EQ(child, nullptr);
  EXPECT_FALSE(::IsWindowVisible(f.LblProgress)) << "only during a batch";
  HWND tab = f.DirectoryListBox1;
  for (int i = 1; i <= 6; ++i) {
    tab = ::GetNextDlgTabItem(f.Form, tab, FALSE);
    EXPECT_EQ(tab, controls[i % 6].control) << "after tab " << i;
  }

  EXPECT_EQ(TextOf(f.BtnConvert), L"Convert selected file(s)");
  EXPECT_TRUE(::GetWindowLongW(f.LstFiles, GWL_STYLE) & LBS_EXTENDEDSEL);
  const LONG log = ::GetWindowLongW(f.MmoLog, GWL_STYLE);
  EXPECT_TRUE(log & ES_READONLY);
  EXPECT_TRUE(log & ES_MULTILINE);
  EXPECT_TRUE(log & WS_VSCROLL);
  EXPECT_FALSE(log & ES_AUTOHSCROLL) << "long lines wrap";
  EXPECT_EQ(TextOf(f.MmoLog), L"");
  ASSERT_EQ(::SendMessageW(f.FilterComboBox1, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(::GetWindowLongW(f.FilterComboBox1, GWL_STYLE) & 3, CBS_DROPDOWNLIST);
  EXPECT_EQ(::SendMessageW(f.FilterComboBox1, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(TextOf(f.FilterComboBox1), L"Vorbel files (*.vbl)");
  // The drive box shows the drive of the folder shown.
  EXPECT_GE(::SendMessageW(f.DriveComboBox1, CB_GETCOUNT, 0, 0), 1);
  const int drive = static_cast<int>(::SendMessageW(f.DriveComboBox1, CB_GETCURSEL, 0, 0));
  ASSERT_GE(drive, 0);
  EXPECT_EQ(f.Model().Drives().Drives()[static_cast<size_t>(drive)].root_path.substr(0, 2),
            f.Model().Folder().Path().substr(0, 2));
}

TEST_F(WindowTest, ResizedTheControlsFollowTheLayoutAndTheWindowKeepsItsMinimum) {
  Start();
  Tfrmmain& f = form();
  const int dpi = f.Dpi();
  const Scale scale = f.FormScale();
  RECT window;
  ::GetWindowRect(f.Form, &window);
  ::SetWindowPos(f.Form, nullptr, 0, 0, window.right - window.left + 150,
                 window.bottom - window.top + 100, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  RECT client;
  ::GetClientRect(f.Form, &client);
  EXPECT_EQ(client.right, FormWidth(scale) + 150);
  EXPECT_EQ(client.bottom, FormHeight(scale) + 100);
  const FormBoxes boxes = LayOutForm(client.right, client.bottom, scale);
  EXPECT_EQ(PlaceOf(f.LstFiles), BoxOf(boxes, Control::kFileList));
  EXPECT_EQ(PlaceOf(f.MmoLog), BoxOf(boxes, Control::kLog));
  EXPECT_EQ(PlaceOf(f.DriveComboBox1), BoxOf(boxes, Control::kDriveBox));
  EXPECT_EQ(PlaceOf(f.FilterComboBox1), BoxOf(boxes, Control::kFilterBox));

  // Dragged smaller than the minimum, it stops there.
  MINMAXINFO limits{};
  limits.ptMaxSize = {10000, 10000};
  ::SendMessageW(f.Form, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT smallest = {0, 0, MinimumFormWidth(scale), MinimumFormHeight(scale)};
  ::AdjustWindowRectExForDpi(&smallest, static_cast<DWORD>(::GetWindowLongW(f.Form, GWL_STYLE)),
                             FALSE, static_cast<DWORD>(::GetWindowLongW(f.Form, GWL_EXSTYLE)),
                             static_cast<UINT>(dpi));
  EXPECT_EQ(limits.ptMinTrackSize.x, smallest.right - smallest.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, smallest.bottom - smallest.top);
}

TEST_F(WindowTest, TheListsShowTheFolderAndEachFileWithItsMarkColourAndTip) {
  ::CreateDirectoryW(L"sub", nullptr);
  WriteFile(dir_ / "b.vbl", SmallMap());
  WriteFile(dir_ / "A.VBL", std::string_view("KVX1"));
  WriteFile(dir_ / "notes.vbl", std::string_view("not a map"));
  WriteFile(dir_ / "c.txt", SmallMap());
  Start();
  Tfrmmain& f = form();
  const FolderModel& folder = f.Model().Folder();
  // The folder list: the path down to the folder, then its subfolder.
  EXPECT_EQ(::SendMessageW(f.DirectoryListBox1, LB_GETCOUNT, 0, 0),
            static_cast<LRESULT>(folder.FolderLines().size()));
  EXPECT_EQ(::SendMessageW(f.DirectoryListBox1, LB_GETCURSEL, 0, 0), folder.ShownLine());
  EXPECT_EQ(folder.FolderLines().back().text, "sub");
  // The files that match "*.vbl", in the lists' order.
  EXPECT_EQ(Files(), (std::vector<std::string>{"A.VBL", "b.vbl", "notes.vbl"}));
  ASSERT_TRUE(f.Model().StatesRead());

  // Each line's mark in its colour, the name of a file that a conversion
  // leaves alone in grey, and on a selected line the selection's colours.
  struct Line {
    int row;
    StateMark mark;
    bool dim;
    const char* tip;
  };
  for (const Line& line : {Line{0, StateMark::kConverted, true, "Already converted (version 1)"},
                           Line{1, StateMark::kConvertible, false,
                                "Version-0 map, 4 x 3 cells, 7 properties: can be converted"},
                           Line{2, StateMark::kRefused, true, "Not a Vorbel map"}}) {
    SCOPED_TRACE(line.row);
    EXPECT_EQ(MarkOf(folder.State(line.row)), line.mark);
    const auto plain = DrawnLine(line.row, false);
    const auto selected = DrawnLine(line.row, true);
    EXPECT_GT(plain->Count(MarkColour(line.mark)), 10);
    EXPECT_EQ(selected->Count(MarkColour(line.mark)), 0);
    EXPECT_GT(selected->Count(::GetSysColor(COLOR_HIGHLIGHTTEXT)), 10);
    // The name's own colour is the darkest of its pixels (right of the
    // mark's square): grey for a file left alone, and readable on the list
    // either way.
    const COLORREF name = plain->Darkest(FileLineHeight(f.FormScale()) + 2, plain->Width());
    EXPECT_EQ(name != ::GetSysColor(COLOR_WINDOWTEXT), line.dim);
    EXPECT_GE(Contrast(name, ::GetSysColor(COLOR_WINDOW)), 4.5);
    // The tooltip tells what a conversion would make of the file.
    EXPECT_EQ(Narrow(f.TipOf(line.row)), line.tip);
  }
  // A name that its line cuts off shows whole in the tooltip, above.
  const std::string long_name(80, 'x');
  WriteFile(dir_ / (long_name + ".vbl"), SmallMap());
  f.Refresh();
  Settle();
  const int row = folder.RowOf(long_name + ".vbl");
  ASSERT_GE(row, 0);
  EXPECT_EQ(Narrow(f.TipOf(row)).find(long_name + ".vbl\r\nVersion-0 map"), 0u);
}

// The list with the keyboard's focus shows a frame over its border that
// stands out 3 : 1 from the form round it and from the list, on the screen
// and in a picture of the window; the other list shows none.
TEST_F(WindowTest, BothListsShowAFrameWhileTheyHaveTheFocus) {
  WriteFile(dir_ / "map.vbl", SmallMap());
  Start();
  Tfrmmain& f = form();
  // The least contrast of the outer two pixels of a list to the form and
  // to the list, as the list's window shows on the screen or as it prints
  // itself.
  auto ring_contrast = [](HWND list, bool printed) {
    RECT place;
    ::GetWindowRect(list, &place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    Canvas canvas(std::max(width, height));
    if (printed) {
      ::SendMessageW(list, WM_PRINT, reinterpret_cast<WPARAM>(canvas.dc()),
                     PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    } else {
      HDC shown = ::GetWindowDC(list);
      ::BitBlt(canvas.dc(), 0, 0, width, height, shown, 0, 0, SRCCOPY);
      ::ReleaseDC(list, shown);
    }
    const COLORREF form = ::GetSysColor(COLOR_BTNFACE), back = ::GetSysColor(COLOR_WINDOW);
    constexpr int kRing = 2;
    double least = 21;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (x >= kRing && y >= kRing && x < width - kRing && y < height - kRing) continue;
        least = std::min({least, Contrast(canvas.at(x, y), form), Contrast(canvas.at(x, y), back)});
      }
    }
    return least;
  };
  const HWND lists[] = {f.DirectoryListBox1, f.LstFiles};
  for (int focused = 0; focused < 2; ++focused) {
    ::SetFocus(lists[focused]);
    Settle();
    ASSERT_EQ(::GetFocus(), lists[focused]);
    for (const bool printed : {false, true}) {
      SCOPED_TRACE(std::to_string(focused) + (printed ? " printed" : " on the screen"));
      EXPECT_GE(ring_contrast(lists[focused], printed), 3.0);
      EXPECT_LT(ring_contrast(lists[1 - focused], printed), 3.0) << "no frame without the focus";
    }
  }
  // Elsewhere, neither list has a frame.
  ::SetFocus(f.BtnConvert);
  Settle();
  for (HWND list : lists) EXPECT_LT(ring_contrast(list, false), 3.0);
}

// Returns the pixels of a tooltip's client area as it draws itself.
std::unique_ptr<Canvas> DrawnTip(HWND tip) {
  RECT client;
  ::GetClientRect(tip, &client);
  auto canvas = std::make_unique<Canvas>(std::max(client.right, client.bottom));
  ::SendMessageW(tip, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
  return canvas;
}

// Returns where picture (opaque) lies in canvas, or {-1, -1}.
std::pair<int, int> Find(const Canvas& canvas, const MapPicture& picture) {
  const int width = picture.size.width, height = picture.size.height;
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &picture.rgba[4 * (static_cast<size_t>(y) * width + x)];
    return RGB(p[0], p[1], p[2]);
  };
  for (int top = 0; top + height <= canvas.Width(); ++top) {
    for (int left = 0; left + width <= canvas.Width(); ++left) {
      bool same = true;
      for (int y = 0; y < height && same; ++y)
        for (int x = 0; x < width && same; ++x) same = canvas.at(left + x, top + y) == pixel(x, y);
      if (same) return {left, top};
    }
  }
  return {-1, -1};
}

TEST_F(WindowTest, AMapsTooltipShowsItsPictureBesideItsWords) {
  mapgen::MapParams params;
  params.width = 8;
  params.height = 4;
  WriteFile(dir_ / "a.vbl", mapgen::MakeMap(params));
  WriteFile(dir_ / "b.vbl", std::string_view("no map"));
  params.seed = 2;
  WriteFile(dir_ / "c.vbl", mapgen::MakeMap(params));
  Start();
  Tfrmmain& f = form();
  ::SetForegroundWindow(f.Form);
  RECT margin_without;
  ::SendMessageW(f.TipFiles, TTM_GETMARGIN, 0, reinterpret_cast<LPARAM>(&margin_without));
  // Rests the pointer on a line until its tooltip shows.
  auto hover = [&](int row) {
    ::SendMessageW(f.TipFiles, TTM_POP, 0, 0);
    RECT line;
    ::SendMessageW(f.LstFiles, LB_GETITEMRECT, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&line));
    POINT at = {line.left + 20, (line.top + line.bottom) / 2};
    ::ClientToScreen(f.LstFiles, &at);
    ::SetCursorPos(at.x, at.y);
    ::PostMessageW(f.LstFiles, WM_MOUSEMOVE, 0,
                   MAKELPARAM(line.left + 20, (line.top + line.bottom) / 2));
    for (int i = 0; i < 300 && !::IsWindowVisible(f.TipFiles); ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::IsWindowVisible(f.TipFiles) != FALSE;
  };
  // The text of the tooltip's tool: the list's (the pointer's), or else
  // the one of the current line.
  auto tip_text = [&](bool pointer = true) {
    std::wstring text(1024, L'\0');
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = f.Form;
    tool.uId = pointer ? reinterpret_cast<UINT_PTR>(f.LstFiles) : 1;
    tool.lpszText = text.data();
    ::SendMessageW(f.TipFiles, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    return std::wstring(text.c_str());
  };

  // The picture is drawn off the window's thread: the words show at once,
  // and the picture joins them in the tooltip that shows.
  const int a = f.Model().Folder().RowOf("a.vbl");
  ASSERT_TRUE(hover(a));
  EXPECT_EQ(tip_text(), f.TipOf(a));
  // Pixel for pixel the core's picture, at the side of a tooltip at this
  // density (twice as wide as high, as the map), left of the words.
  const int side = Scaled(Tfrmmain::kTipPictureSide, f.FormScale());
  const MapPicture expected = DrawMapPicture(dir_ / "a.vbl", side);
  ASSERT_EQ(expected.size.width, 2 * expected.size.height);
  auto picture_shows = [&](const MapPicture& picture) {
    std::pair<int, int> place = {-1, -1};
    for (int i = 0; i < 300 && place.first < 0; ++i) {
      Pump();
      place = Find(*DrawnTip(f.TipFiles), picture);
      if (place.first < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return place;
  };
  const std::pair<int, int> place = picture_shows(expected);
  ASSERT_GE(place.first, 0) << "no picture in the tooltip";
  EXPECT_TRUE(::IsWindowVisible(f.TipFiles));
  EXPECT_EQ(tip_text(), f.TipOf(a));
  RECT margin;
  ::SendMessageW(f.TipFiles, TTM_GETMARGIN, 0, reinterpret_cast<LPARAM>(&margin));
  EXPECT_GT(margin.left, place.first + expected.size.width) << "the words right of it";
  RECT client;
  ::GetClientRect(f.TipFiles, &client);
  EXPECT_GE(client.bottom, expected.size.height);

  // A file that is no map shows only its words.
  const int b = f.Model().Folder().RowOf("b.vbl");
  ASSERT_TRUE(hover(b));
  EXPECT_EQ(tip_text(), L"Not a Vorbel map");
  ::SendMessageW(f.TipFiles, TTM_GETMARGIN, 0, reinterpret_cast<LPARAM>(&margin));
  EXPECT_EQ(margin.left, margin_without.left);
  EXPECT_EQ(margin.top, margin_without.top);

  // A key that moves to a line shows its tooltip a moment later, below
  // the line, and the picture joins it there too; a picture kept from
  // before shows at once.
  auto key_tip = [&](UINT key, int row) {
    ::SendMessageW(f.TipFiles, TTM_POP, 0, 0);
    ::SetCursorPos(0, 0);
    Key(f.LstFiles, key);
    EXPECT_EQ(::SendMessageW(f.LstFiles, LB_GETCARETINDEX, 0, 0), row);
    for (int i = 0; i < 300 && !::IsWindowVisible(f.TipFiles); ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::IsWindowVisible(f.TipFiles) != FALSE;
  };
  const int c = f.Model().Folder().RowOf("c.vbl");
  ASSERT_EQ(c, b + 1);
  ::SendMessageW(f.LstFiles, LB_SETCARETINDEX, static_cast<WPARAM>(b), FALSE);
  ASSERT_TRUE(key_tip(VK_DOWN, c));
  EXPECT_GE(picture_shows(DrawMapPicture(dir_ / "c.vbl", side)).first, 0);
  EXPECT_EQ(tip_text(false), f.TipOf(c));
  ::SendMessageW(f.LstFiles, LB_SETCARETINDEX, static_cast<WPARAM>(b), FALSE);
  ASSERT_TRUE(key_tip(VK_UP, a));
  EXPECT_GE(Find(*DrawnTip(f.TipFiles), expected).first, 0);
  EXPECT_EQ(tip_text(false), f.TipOf(a));
  RECT line, shown;
  ::SendMessageW(f.LstFiles, LB_GETITEMRECT, static_cast<WPARAM>(a),
                 reinterpret_cast<LPARAM>(&line));
  ::MapWindowPoints(f.LstFiles, nullptr, reinterpret_cast<POINT*>(&line), 2);
  ::GetWindowRect(f.TipFiles, &shown);
  EXPECT_GE(shown.top, line.bottom);
  EXPECT_LT(shown.top, line.bottom + 2 * FileLineHeight(f.FormScale()));
  // Another key hides it.
  Key(f.LstFiles, VK_SHIFT);
  EXPECT_FALSE(::IsWindowVisible(f.TipFiles));
}

// The accessible object of a control's client area, as a screen reader
// gets it (AccessibleObjectFromWindow), or null.
struct AccessibleOf {
  explicit AccessibleOf(HWND control) {
    if (FAILED(::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                            IID_IAccessible, reinterpret_cast<void**>(&object)))) {
      object = nullptr;
    }
  }
  ~AccessibleOf() {
    if (object != nullptr) object->Release();
  }
  AccessibleOf(const AccessibleOf&) = delete;
  AccessibleOf& operator=(const AccessibleOf&) = delete;

  // The name (or description) of child, CHILDID_SELF for the control;
  // "(none)" when the object gives none.
  std::wstring Text(long child, bool description = false) const {
    VARIANT which;
    which.vt = VT_I4;
    which.lVal = child;
    BSTR text = nullptr;
    const HRESULT result =
        description ? object->get_accDescription(which, &text) : object->get_accName(which, &text);
    std::wstring got = result == S_OK && text != nullptr ? std::wstring(text) : L"(none)";
    ::SysFreeString(text);
    return got;
  }

  IAccessible* object = nullptr;
};

TEST_F(WindowTest, EveryControlAndEachLineTellsAScreenReaderItsNameAndDescription) {
  ::CreateDirectoryW(L"sub", nullptr);
  WriteFile(dir_ / "a.vbl", SmallMap());
  WriteFile(dir_ / "b.vbl", std::string_view("no map"));
  Start();
  Tfrmmain& f = form();
  // Each control: the layer's words; the button is named by its caption.
  const std::pair<HWND, Control> controls[] = {{f.DirectoryListBox1, Control::kDirectoryList},
                                               {f.FilterComboBox1, Control::kFilterBox},
                                               {f.DriveComboBox1, Control::kDriveBox},
                                               {f.LstFiles, Control::kFileList},
                                               {f.BtnConvert, Control::kButton},
                                               {f.MmoLog, Control::kLog},
                                               {f.LblProgress, Control::kProgress}};
  for (const auto& [control, which] : controls) {
    SCOPED_TRACE(static_cast<int>(which));
    const AccessibleOf accessible(control);
    ASSERT_NE(accessible.object, nullptr);
    const AccessibleWords words = AccessibleWordsOf(which);
    if (!words.name.empty()) {
      EXPECT_EQ(accessible.Text(CHILDID_SELF), ShownText(words.name));
    }
    EXPECT_EQ(accessible.Text(CHILDID_SELF, true), ShownText(words.description));
  }
  EXPECT_EQ(AccessibleOf(f.BtnConvert).Text(CHILDID_SELF), L"Convert selected file(s)");

  // Each file line (children count from 1): its name, and what a
  // conversion would make of it; none past the last line.
  const AccessibleOf files(f.LstFiles);
  const FolderModel& folder = f.Model().Folder();
  const int a = folder.RowOf("a.vbl"), b = folder.RowOf("b.vbl");
  EXPECT_EQ(files.Text(a + 1), L"a.vbl");
  EXPECT_EQ(files.Text(a + 1, true), L"Version-0 map, 4 x 3 cells, 7 properties: can be converted");
  EXPECT_EQ(files.Text(b + 1), L"b.vbl");
  EXPECT_EQ(files.Text(b + 1, true), L"Not a Vorbel map");
  EXPECT_EQ(files.Text(folder.FileCount() + 1), L"(none)");
  // Each folder line: what it shows, and its whole path.
  const AccessibleOf folders(f.DirectoryListBox1);
  const int sub = static_cast<int>(folder.FolderLines().size());
  EXPECT_EQ(folders.Text(sub), L"sub");
  EXPECT_EQ(folders.Text(sub, true), ShownText(NativePath(folder.Path() + "/sub")));
  EXPECT_NE(folders.Text(sub, true).find(L"\\sub"), std::wstring::npos);

  // An object that a reader still holds once the window is gone asks
  // nothing of it.
  form_.reset();
  EXPECT_EQ(files.Text(a + 1), L"(none)");
}

TEST_F(WindowTest, OnADeepPathTheShownFoldersLineIsInView) {
  std::string deep = ".";
  for (int level = 1; level <= 24; ++level) {
    deep += "/level" + std::to_string(level);
    ::CreateDirectoryA(deep.c_str(), nullptr);
  }
  Start({deep});
  Tfrmmain& f = form();
  ASSERT_EQ(LastPart(f.Model().Folder().Path()), "level24");
  // Each line drawn as the list draws it, as wide as the list: the shown
  // folder's picture and name are on it, and so is every line above it.
  RECT client;
  ::GetClientRect(f.DirectoryListBox1, &client);
  auto drawn = [&](int row) {
    const int height = DirectoryLineHeight(f.FormScale());
    auto canvas = std::make_unique<Canvas>(client.right);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_LISTBOX;
    item.CtlID = kIdDirectoryListBox1;
    item.itemID = static_cast<UINT>(row);
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = f.DirectoryListBox1;
    item.hDC = canvas->dc();
    item.rcItem = {0, 0, client.right, height};
    ::SendMessageW(f.Form, WM_DRAWITEM, kIdDirectoryListBox1, reinterpret_cast<LPARAM>(&item));
    // The pixels of the line that are neither its background nor the
    // canvas's own white below it.
    int ink = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < client.right; ++x) {
        const COLORREF pixel = canvas->at(x, y);
        if (pixel != ::GetSysColor(COLOR_WINDOW) && pixel != RGB(255, 255, 255)) ++ink;
      }
    return ink;
  };
  const int shown = f.Model().Folder().ShownLine();
  EXPECT_GT(drawn(shown), 40) << "the shown folder's line is empty";
  EXPECT_GT(drawn(0), 20) << "the root's line is empty";
  EXPECT_GT(drawn(shown / 2), 20);
}

TEST_F(WindowTest, TheFilterTheFoldersAndBackspaceChangeTheLists) {
  ::CreateDirectoryW(L"sub", nullptr);
  WriteFile(dir_ / "sub/m.vbl", SmallMap());
  WriteFile(dir_ / "a.vbl", SmallMap());
  WriteFile(dir_ / "c.txt", std::string_view("text"));
  Start();
  Tfrmmain& f = form();
  const std::string shown = f.Model().Folder().Path();
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.vbl"}));
  // The filter box's second entry shows every file.
  ::SendMessageW(f.FilterComboBox1, CB_SETCURSEL, 1, 0);
  ::SendMessageW(f.Form, WM_COMMAND, MAKEWPARAM(kIdFilterComboBox1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(f.FilterComboBox1));
  Settle();
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.vbl", "c.txt"}));
  // Enter on a folder's line opens it; Backspace goes up again.
  const int sub = static_cast<int>(f.Model().Folder().FolderLines().size()) - 1;
  ::SendMessageW(f.DirectoryListBox1, LB_SETCURSEL, static_cast<WPARAM>(sub), 0);
  Key(f.DirectoryListBox1, VK_RETURN);
  EXPECT_EQ(f.Model().Folder().Path(), shown + "/sub");
  EXPECT_EQ(Files(), (std::vector<std::string>{"m.vbl"}));
  EXPECT_EQ(::SendMessageW(f.DirectoryListBox1, LB_GETCURSEL, 0, 0),
            f.Model().Folder().ShownLine());
  Key(f.LstFiles, VK_BACK);
  EXPECT_EQ(f.Model().Folder().Path(), shown);
  // A double click on a line opens its folder too.
  ::SendMessageW(f.DirectoryListBox1, LB_SETCURSEL, static_cast<WPARAM>(sub), 0);
  ::SendMessageW(f.Form, WM_COMMAND, MAKEWPARAM(kIdDirectoryListBox1, LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(f.DirectoryListBox1));
  Settle();
  EXPECT_EQ(f.Model().Folder().Path(), shown + "/sub");
}

TEST_F(WindowTest, SelectedFilesConvertInListOrderAndASecondBatchFindsThemNew) {
  for (const char* name : {"c.vbl", "a.vbl", "b.vbl"}) WriteFile(dir_ / name, SmallMap());
  Start();
  Tfrmmain& f = form();
  Select({0, 2});
  Click(f.BtnConvert);
  EXPECT_EQ(Log(),
            " Opening a.vbl\n a.vbl converted.\n Opening c.vbl\n c.vbl converted.\n"
            "2 files: 2 converted");
  EXPECT_EQ(Magic(dir_ / "a.vbl"), "KVX1");
  EXPECT_EQ(Magic(dir_ / "b.vbl"), "KVX0");
  EXPECT_EQ(Magic(dir_ / "c.vbl"), "KVX1");
  EXPECT_TRUE(FileExists(dir_ / "a.bak"));
  EXPECT_FALSE(FileExists(dir_ / "b.bak"));
  // The names stay listed, the selection stays, and the marks follow.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.vbl", "b.vbl", "c.vbl"}));
  EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(MarkOf(f.Model().Folder().State(0)), StateMark::kConverted);
  EXPECT_EQ(MarkOf(f.Model().Folder().State(1)), StateMark::kConvertible);
  EXPECT_EQ(TextOf(f.BtnConvert), L"Convert selected file(s)");

  Click(f.BtnConvert);
  EXPECT_EQ(Log(),
            " Opening a.vbl\n- This Vorbel file is of a higher version.\n"
            " Opening c.vbl\n- This Vorbel file is of a higher version.\n"
            "2 files: 2 already converted");
}

TEST_F(WindowTest, ADoubleClickAndEnterConvertTheSelection) {
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl"}) WriteFile(dir_ / name, SmallMap());
  Start();
  Tfrmmain& f = form();
  // A double click on a line: the list selects the line, then converts it.
  RECT line;
  ::SendMessageW(f.LstFiles, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&line));
  const LPARAM at = MAKELPARAM(line.left + 20, (line.top + line.bottom) / 2);
  ::SendMessageW(f.LstFiles, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(f.LstFiles, WM_LBUTTONUP, 0, at);
  ::SendMessageW(f.LstFiles, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  ::SendMessageW(f.LstFiles, WM_LBUTTONUP, 0, at);
  Settle();
  EXPECT_EQ(Log(), " Opening b.vbl\n b.vbl converted.");
  // Enter in the file list converts what is selected.
  Select({0, 2});
  Key(f.LstFiles, VK_RETURN);
  EXPECT_EQ(Log(),
            " Opening a.vbl\n a.vbl converted.\n Opening c.vbl\n c.vbl converted.\n"
            "2 files: 2 converted");
  // Without a selection the button changes nothing, the log neither.
  WriteFile(dir_ / "d.vbl", SmallMap());
  f.Refresh();
  Settle();
  Select({});
  Click(f.BtnConvert);
  EXPECT_EQ(Magic(dir_ / "d.vbl"), "KVX0");
  EXPECT_NE(Log(), "");
}

TEST_F(WindowTest, EscapeStopsTheBatchAndTheButtonToldHowFarItWas) {
  WriteFile(dir_ / "a.vbl", BigMap());
  WriteFile(dir_ / "b.vbl", SmallMap());
  const Bytes big = ReadFile(dir_ / "a.vbl");
  Start();
  Tfrmmain& f = form();
  Select({0, 1});
  CaptionsOf button(f.BtnConvert);
  CaptionsOf progress(f.LblProgress);
  bool shown = false;
  progress.on_first = [&] { shown = ::IsWindowVisible(f.LblProgress) != FALSE; };
  // Escape waits in the queue: the batch's first look at its input finds it.
  ::SetFocus(f.LstFiles);
  ::PostMessageW(f.LstFiles, WM_KEYDOWN, VK_ESCAPE, 1);
  Click(f.BtnConvert);
  const std::string log = Log();
  EXPECT_EQ(log.find(" Opening a.vbl\n- "), 0u) << log;
  EXPECT_NE(
      log.find(
          "\n- Stopped; the remaining files are unchanged.\n2 files: 1 stopped, 1 not started"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("b.vbl"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir_ / "a.vbl"), big);
  EXPECT_FALSE(FileExists(dir_ / "a.bak"));
  EXPECT_EQ(Magic(dir_ / "b.vbl"), "KVX0");
  // Meanwhile the button read "Stop" and the line under it how far the
  // batch was.
  ASSERT_FALSE(button.captions.empty());
  EXPECT_EQ(button.captions.front(), L"Stop");
  EXPECT_EQ(TextOf(f.BtnConvert), L"Convert selected file(s)");
  EXPECT_TRUE(std::find(progress.captions.begin(), progress.captions.end(),
                        L"Converting 1 of 2...") != progress.captions.end());
  EXPECT_TRUE(shown);
  EXPECT_FALSE(::IsWindowVisible(f.LblProgress));
}

TEST_F(WindowTest, AFileDeletedAfterTheListWasReadEndsTheBatchWithAMessageBox) {
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl"}) WriteFile(dir_ / name, SmallMap());
  Start();
  Tfrmmain& f = form();
  Select({0, 1, 2});
  ::DeleteFileW(L"b.vbl");
  std::wstring message;
  HWND owner = nullptr;
  std::string log_at_box;
  {
    WhileRunning closer([&] {
      HWND box = MessageBoxShown();
      if (box == nullptr) return false;
      message = TextOf(::GetDlgItem(box, 0xFFFF));
      owner = ::GetWindow(box, GW_OWNER);
      log_at_box = Log();
      ::SendMessageW(box, WM_COMMAND, IDOK, 0);
      return true;
    });
    Click(f.BtnConvert);
  }
  EXPECT_EQ(Narrow(message).find("Cannot open file b.vbl"), 0u) << Narrow(message);
  EXPECT_EQ(owner, f.Form);
  // The log shows what happened before the box did.
  EXPECT_EQ(log_at_box.find(" Opening a.vbl\n a.vbl converted.\n Opening b.vbl\n"
                            "- Cannot open file b.vbl"),
            0u)
      << log_at_box;
  EXPECT_NE(log_at_box.find("\n- Stopped; the remaining files are unchanged."), std::string::npos)
      << log_at_box;
  EXPECT_EQ(Magic(dir_ / "c.vbl"), "KVX0") << "the files after the error stay";
  EXPECT_NE(f.Form, nullptr);
  EXPECT_FALSE(f.Converting());
}

TEST_F(WindowTest, TheFileListsMenuChecksAndRestoresTheSelection) {
  WriteFile(dir_ / "a.vbl", SmallMap());
  const Bytes original = ReadFile(dir_ / "a.vbl");
  Start();
  Tfrmmain& f = form();
  // The menu's items as it offers them for the selection, from the menu
  // key (a menu from the keyboard shows at the current line).
  auto offered = [&] {
    std::vector<bool> enabled;
    WhileRunning closer([&] {
      enabled = {!(::GetMenuState(f.PopFiles, kIdMnuCheck, MF_BYCOMMAND) & MF_GRAYED),
                 !(::GetMenuState(f.PopFiles, kIdMnuRestore, MF_BYCOMMAND) & MF_GRAYED)};
      ::EndMenu();
      return true;
    });
    ::SendMessageW(f.Form, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(f.LstFiles), -1);
    Settle();
    return enabled;
  };
  EXPECT_EQ(offered(), (std::vector<bool>{false, false})) << "nothing selected";
  Select({0});
  EXPECT_EQ(offered(), (std::vector<bool>{true, false})) << "no backup yet";

  f.MnuCheckClick();
  Settle();  // the states read again hold each file for a moment
  EXPECT_EQ(Log(), " Opening a.vbl\n a.vbl can be converted.");
  EXPECT_EQ(ReadFile(dir_ / "a.vbl"), original);
  Click(f.BtnConvert);
  EXPECT_EQ(offered(), (std::vector<bool>{true, true}));
  f.MnuRestoreClick();
  Settle();
  EXPECT_EQ(Log(), " Restoring a.vbl\n a.vbl restored.");
  EXPECT_EQ(ReadFile(dir_ / "a.vbl"), original);
  EXPECT_FALSE(FileExists(dir_ / "a.bak"));
}

// Returns the visible menu of this thread, or null.
HWND MenuShown() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND window, LPARAM menu) -> BOOL {
        if (ClassOf(window) == L"#32768" && ::IsWindowVisible(window) &&
            ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
          *reinterpret_cast<HWND*>(menu) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(WindowTest, TheLogsMenuShowsOnlyTheProblemsAndOffersTheLogFile) {
  WriteFile(dir_ / "a.vbl", SmallMap());
  WriteFile(dir_ / "x.vbl", std::string_view("no map"));
  Start();
  Tfrmmain& f = form();
  Select({0, 1});
  Click(f.BtnConvert);
  const std::string all = Log();
  EXPECT_EQ(
      all,
      " Opening a.vbl\n a.vbl converted.\n Opening x.vbl\n- This is not a valid Vorbel file.\n"
      "2 files: 1 converted, 1 not a Vorbel map");
  // The menu from the menu key, its items as offered, and "Only problems"
  // chosen by its letter.
  auto choose = [&](wchar_t letter) {
    std::vector<UINT> states;
    WhileRunning chooser([&] {
      if (MenuShown() == nullptr) return false;
      for (UINT id :
           {kIdMnuCopy, kIdMnuSelectAll, kIdMnuOnlyProblems, kIdMnuSaveLog, kIdMnuOpenLog})
        states.push_back(::GetMenuState(f.PopLog, id, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED));
      ::PostMessageW(f.Form, WM_KEYDOWN, ::VkKeyScanW(letter) & 0xFF, 1);
      ::PostMessageW(f.Form, WM_CHAR, letter, 1);
      return true;
    });
    ::SendMessageW(f.MmoLog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(f.MmoLog), -1);
    Settle();
    return states;
  };
  EXPECT_EQ(choose(L'p'), (std::vector<UINT>{MF_GRAYED, 0, 0, 0, 0}))
      << "nothing to copy, every line shown, the log file there";
  EXPECT_EQ(Log(), "- This is not a valid Vorbel file.");
  EXPECT_EQ(choose(L'p'), (std::vector<UINT>{MF_GRAYED, 0, MF_CHECKED, 0, 0}));
  EXPECT_EQ(Log(), all);
  // The batch's lines went into the log file too.
  const Bytes file = ReadFile(dir_ / "log");
  EXPECT_NE(std::string(file.begin(), file.end()).find("- This is not a valid Vorbel file.\n"),
            std::string::npos);
}

TEST_F(WindowTest, SaveLogAsOffersVorbelconvLogInTheShownFolder) {
  // The folder shown is not the program's current one.
  ::CreateDirectoryW(L"sub", nullptr);
  WriteFile(dir_ / "sub/a.vbl", SmallMap());
  Start({"sub"});
  Tfrmmain& f = form();
  Select({0});
  Click(f.BtnConvert);
  // "Save log as..." from the log's menu by its letter; the dialog's
  // folder and name as it opens; Enter saves.
  std::wstring folder(MAX_PATH, L'\0'), offered;
  int step = 0;
  {
    WhileRunning user([&] {
      if (step == 0 && MenuShown() != nullptr) {
        ::PostMessageW(f.Form, WM_KEYDOWN, 'S', 1);
        ::PostMessageW(f.Form, WM_CHAR, L's', 1);
        step = 1;
      } else if (step == 1) {
        HWND dialog = ::FindWindowW(L"#32770", L"Save log as");
        if (dialog == nullptr || !::IsWindowVisible(dialog)) return false;
        ::SendMessageW(dialog, CDM_GETFOLDERPATH, folder.size(),
                       reinterpret_cast<LPARAM>(folder.data()));
        offered.resize(MAX_PATH);
        ::SendMessageW(dialog, CDM_GETSPEC, offered.size(),
                       reinterpret_cast<LPARAM>(offered.data()));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        step = 2;
        return true;
      }
      return false;
    });
    ::SendMessageW(f.MmoLog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(f.MmoLog), -1);
    Settle();
  }
  ASSERT_EQ(step, 2) << "no dialog";
  EXPECT_EQ(std::wstring(offered.c_str()), L"vorbelconv.log");
  EXPECT_EQ(std::wstring(folder.c_str()), ShownText(NativePath(f.Model().Folder().Path())));
  const Bytes saved = ReadFile(dir_ / "sub/vorbelconv.log");
  EXPECT_EQ(std::string(saved.begin(), saved.end()), f.Model().LogText());
  EXPECT_FALSE(FileExists(dir_ / "vorbelconv.log"));
}

TEST_F(WindowTest, TheWindowOpensAtTheSizeAndPlaceItWasClosedWith) {
  Start();
  RECT window;
  ::GetWindowRect(form().Form, &window);
  ::SetWindowPos(form().Form, nullptr, window.left + 30, window.top + 20,
                 window.right - window.left + 120, window.bottom - window.top + 90, SWP_NOZORDER);
  Pump();
  RECT closed, client;
  ::GetWindowRect(form().Form, &closed);
  ::GetClientRect(form().Form, &client);
  ::SendMessageW(form().Form, WM_CLOSE, 0, 0);
  Pump();
  ASSERT_EQ(form().Form, nullptr);
  form_.reset();
  Start();
  RECT opened, now;
  ::GetWindowRect(form().Form, &opened);
  ::GetClientRect(form().Form, &now);
  EXPECT_EQ(now.right, client.right);
  EXPECT_EQ(now.bottom, client.bottom);
  EXPECT_EQ(opened.left, closed.left);
  EXPECT_EQ(opened.top, closed.top);
  // A size kept from a larger screen gives a window that fits this one.
  ::SendMessageW(form().Form, WM_CLOSE, 0, 0);
  Pump();
  form_.reset();
  ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\vorbelconv\\vorbelconv", L"geometry", REG_SZ,
                    L"-50 -40 9000 7000 0", sizeof L"-50 -40 9000 7000 0");
  Start();
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  ::GetMonitorInfoW(::MonitorFromWindow(form().Form, MONITOR_DEFAULTTONEAREST), &screen);
  ::GetWindowRect(form().Form, &opened);
  EXPECT_LE(opened.right - opened.left, screen.rcWork.right - screen.rcWork.left);
  EXPECT_LE(opened.bottom - opened.top, screen.rcWork.bottom - screen.rcWork.top);
  // Its client area begins on the screen (the window manager draws the
  // frame round it its own way).
  POINT origin = {0, 0};
  ::ClientToScreen(form().Form, &origin);
  EXPECT_GE(origin.x, screen.rcWork.left);
  EXPECT_GE(origin.y, screen.rcWork.top);
}

// Returns a drop of the files paths, as Explorer hands it to a window.
HDROP DropOf(const std::vector<std::wstring>& paths) {
  size_t chars = 1;
  for (const std::wstring& p : paths) chars += p.size() + 1;
  HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
  for (const std::wstring& p : paths) {
    std::copy(p.begin(), p.end(), names);
    names += p.size() + 1;
  }
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(WindowTest, DroppedFilesOpenTheirFolderSelectedAndNothingIsConverted) {
  ::CreateDirectoryW(L"other", nullptr);
  for (const char* name : {"other/x.vbl", "other/y.txt", "other/z.vbl"})
    WriteFile(dir_ / name, SmallMap());
  WriteFile(dir_ / "a.vbl", SmallMap());
  Start();
  Tfrmmain& f = form();
  wchar_t here[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, here);
  const std::wstring other = std::wstring(here) + L"\\other\\";
  ::SendMessageW(f.Form, WM_DROPFILES,
                 reinterpret_cast<WPARAM>(DropOf({other + L"x.vbl", other + L"y.txt"})), 0);
  Settle();
  EXPECT_EQ(LastPart(f.Model().Folder().Path()), "other");
  // The filter shows every file, since one of them is no "*.vbl".
  EXPECT_EQ(::SendMessageW(f.FilterComboBox1, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"x.vbl", "y.txt", "z.vbl"}));
  EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 1}));
  EXPECT_EQ(::GetFocus(), f.LstFiles);
  EXPECT_EQ(Magic(dir_ / "other/x.vbl"), "KVX0");
  EXPECT_EQ(Log(), "");
}

TEST_F(WindowTest, TheCommandLineNamesTheFilesToOpen) {
  ::CreateDirectoryW(L"sub", nullptr);
  for (const char* name : {"sub/m.vbl", "sub/n.vbl"}) WriteFile(dir_ / name, SmallMap());
  Start({"sub\\n.vbl"});
  EXPECT_EQ(LastPart(form().Model().Folder().Path()), "sub");
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1}));
}

TEST_F(WindowTest, TheStopButtonAndTheCloseBoxStopABatch) {
  WriteFile(dir_ / "a.vbl", BigMap());
  WriteFile(dir_ / "b.vbl", SmallMap());
  const Bytes big = ReadFile(dir_ / "a.vbl");
  Start();
  Tfrmmain& f = form();
  // The button, which reads "Stop" during the batch, takes a click.
  Select({0, 1});
  {
    CaptionsOf button(f.BtnConvert);
    button.on_first = [&] {
      ::PostMessageW(f.BtnConvert, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      ::PostMessageW(f.BtnConvert, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    };
    Click(f.BtnConvert);
  }
  const std::string log = Log();
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "2 files: 1 stopped, 1 not started") << log;
  EXPECT_EQ(ReadFile(dir_ / "a.vbl"), big);
  EXPECT_EQ(Magic(dir_ / "b.vbl"), "KVX0");
  EXPECT_NE(f.Form, nullptr);

  // The close box stops it too, and the window closes at its end.
  CaptionsOf button(f.BtnConvert);
  button.on_first = [&] { ::SendMessageW(f.Form, WM_CLOSE, 0, 0); };
  Click(f.BtnConvert);
  EXPECT_EQ(ReadFile(dir_ / "a.vbl"), big);
  EXPECT_EQ(Magic(dir_ / "b.vbl"), "KVX0");
  EXPECT_EQ(f.Form, nullptr) << "closed at the end";
  EXPECT_TRUE(quit_);
}

TEST_F(WindowTest, TheEndOfTheSessionStopsTheBatchAndQuits) {
  WriteFile(dir_ / "a.vbl", BigMap());
  const Bytes big = ReadFile(dir_ / "a.vbl");
  Start();
  Tfrmmain& f = form();
  Select({0});
  LRESULT answer = -1;
  CaptionsOf button(f.BtnConvert);
  button.on_first = [&] { answer = ::SendMessageW(f.Form, WM_QUERYENDSESSION, 0, 0); };
  Click(f.BtnConvert);
  EXPECT_EQ(answer, FALSE) << "the session waits for the map to be put back";
  EXPECT_EQ(ReadFile(dir_ / "a.vbl"), big);
  EXPECT_FALSE(FileExists(dir_ / "a.bak"));
  EXPECT_TRUE(quit_);
  // Without a batch the session may end at once.
  EXPECT_EQ(::SendMessageW(f.Form, WM_QUERYENDSESSION, 0, 0), TRUE);
}

}  // namespace
}  // namespace vorbel
