// The window on Windows, run under Wine on a virtual screen with a window
// manager: the form's geometry at each density and size, the state marks as
// they are drawn, and the window itself driven by its messages.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "layout.h"
#include "main.h"
#include "marks.h"

namespace vorbel {
namespace {

// The form's geometry.

Box BoxOf(const std::array<Box, kControlCount>& boxes, Control control) {
  return boxes[static_cast<int>(control)];
}

TEST(FormLayout, TheDesignAtEachDensity) {
  struct Case {
    int dpi;
    int width, height;  // the client area
    Box directories, filter, drives, files, button, log;
  };
  const Case cases[] = {
      // The design itself.
      {96,
       368,
       338,
       {8, 8, 177, 169},
       {192, 184, 169, 21},
       {8, 184, 177, 19},
       {192, 8, 169, 169},
       {8, 216, 353, 25},
       {8, 256, 353, 73}},
      // Twice as dense: every place and size doubled.
      {192,
       736,
       676,
       {16, 16, 354, 338},
       {384, 368, 338, 42},
       {16, 368, 354, 38},
       {384, 16, 338, 338},
       {16, 432, 706, 50},
       {16, 512, 706, 146}},
      // 125 %: each rounded to the nearest pixel (177 x 1.25 = 221.25).
      {120,
       460,
       423,
       {10, 10, 221, 211},
       {240, 230, 211, 26},
       {10, 230, 221, 24},
       {240, 10, 211, 211},
       {10, 270, 441, 31},
       {10, 320, 441, 91}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(DesignedClientWidth(c.dpi), c.width);
    EXPECT_EQ(DesignedClientHeight(c.dpi), c.height);
    const auto boxes = LayOut(c.width, c.height, c.dpi);
    EXPECT_EQ(BoxOf(boxes, Control::kDirectoryList), c.directories);
    EXPECT_EQ(BoxOf(boxes, Control::kFilterBox), c.filter);
    EXPECT_EQ(BoxOf(boxes, Control::kDriveBox), c.drives);
    EXPECT_EQ(BoxOf(boxes, Control::kFileList), c.files);
    EXPECT_EQ(BoxOf(boxes, Control::kButton), c.button);
    EXPECT_EQ(BoxOf(boxes, Control::kLog), c.log);
  }
  EXPECT_EQ(FontPixels(96), 11);
  EXPECT_EQ(FontPixels(192), 22);
  EXPECT_EQ(FileLineHeight(96), 13);
  EXPECT_EQ(DirectoryLineHeight(192), 32);
}

TEST(FormLayout, NewRoomGoesToTheListsAndTheLogAndTheRowsKeepTheirHeight) {
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    const auto designed = LayOut(DesignedClientWidth(dpi), DesignedClientHeight(dpi), dpi);
    const int more_width = 201, more_height = 151;
    const auto boxes =
        LayOut(DesignedClientWidth(dpi) + more_width, DesignedClientHeight(dpi) + more_height, dpi);
    auto was = [&](Control c) { return BoxOf(designed, c); };
    auto now = [&](Control c) { return BoxOf(boxes, c); };
    // The columns share the new width; the right one keeps its margin.
    EXPECT_EQ(now(Control::kDirectoryList).width + now(Control::kFileList).width,
              was(Control::kDirectoryList).width + was(Control::kFileList).width + more_width);
    EXPECT_EQ(now(Control::kFileList).left + now(Control::kFileList).width,
              was(Control::kFileList).left + was(Control::kFileList).width + more_width);
    EXPECT_EQ(now(Control::kDriveBox).width, now(Control::kDirectoryList).width);
    EXPECT_EQ(now(Control::kFilterBox).left, now(Control::kFileList).left);
    EXPECT_EQ(now(Control::kButton).width, was(Control::kButton).width + more_width);
    // The lists and the log share the new height; the log keeps its
    // margin at the bottom.
    EXPECT_EQ(now(Control::kFileList).height + now(Control::kLog).height,
              was(Control::kFileList).height + was(Control::kLog).height + more_height);
    EXPECT_EQ(now(Control::kLog).top + now(Control::kLog).height,
              was(Control::kLog).top + was(Control::kLog).height + more_height);
    EXPECT_GT(now(Control::kFileList).height, was(Control::kFileList).height);
    EXPECT_GT(now(Control::kLog).height, was(Control::kLog).height);
    // The boxes and the button keep their height and their distance from
    // the lists.
    for (Control c : {Control::kFilterBox, Control::kDriveBox, Control::kButton}) {
      EXPECT_EQ(now(c).height, was(c).height);
      EXPECT_EQ(now(c).top - now(Control::kFileList).height,
                was(c).top - was(Control::kFileList).height);
    }
  }
}

TEST(FormLayout, NothingShrinksBelowTheMinimum) {
  const int dpi = 96;
  EXPECT_LT(MinimumClientWidth(dpi), DesignedClientWidth(dpi));
  EXPECT_LT(MinimumClientHeight(dpi), DesignedClientHeight(dpi));
  const auto smallest = LayOut(MinimumClientWidth(dpi), MinimumClientHeight(dpi), dpi);
  EXPECT_EQ(LayOut(10, 10, dpi), smallest);
  // At the minimum every control is still inside the client area, with the
  // margin round it, and each list shows a few lines.
  for (const Box& box : smallest) {
    EXPECT_GE(box.left, 8);
    EXPECT_LE(box.left + box.width, MinimumClientWidth(dpi) - 7);
    EXPECT_LE(box.top + box.height, MinimumClientHeight(dpi) - 9);
    EXPECT_GT(box.width, 0);
  }
  EXPECT_GE(BoxOf(smallest, Control::kFileList).height, 4 * FileLineHeight(dpi));
  EXPECT_GE(BoxOf(smallest, Control::kLog).height, 2 * FileLineHeight(dpi));
}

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

// The contrast of two colours, as the accessibility guidelines measure it.
double Contrast(COLORREF a, COLORREF b) {
  auto luminance = [](COLORREF c) {
    auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(c)) + 0.7152 * channel(GetGValue(c)) +
           0.0722 * channel(GetBValue(c));
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(StateMarks, EachStateHasAShapeOfItsOwnInItsColourAtEverySize) {
  const Mark marks[] = {Mark::kConvertible, Mark::kConverted, Mark::kRefused, Mark::kProblem};
  for (int side : {9, 18, 27}) {
    SCOPED_TRACE(side);
    std::vector<std::set<std::pair<int, int>>> shapes;
    for (Mark mark : marks) {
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
  DrawMark(none.dc(), Mark::kNone, 0, 0, 13, RGB(0, 0, 0));
  EXPECT_TRUE(none.Drawn().empty());
  // Every colour reads on white.
  for (Mark mark : marks) EXPECT_GE(Contrast(MarkColour(mark), RGB(255, 255, 255)), 4.5);
}

// The window itself.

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

// Handles what waits in the queue of this thread.
void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
  }
};

TEST_F(WindowTest, FormAndControlsAreSetUp) {
  Tfrmmain f;
  f.Show(SW_SHOWNORMAL);
  Pump();
  EXPECT_EQ(frmmain, &f);
  EXPECT_EQ(TextOf(f.Form), L"Vorbel Converter v0.1");
  const int dpi = f.Dpi();
  RECT client;
  ::GetClientRect(f.Form, &client);
  EXPECT_EQ(client.right, DesignedClientWidth(dpi));
  EXPECT_EQ(client.bottom, DesignedClientHeight(dpi));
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
  };
  const auto boxes = LayOut(client.right, client.bottom, dpi);
  HWND child = ::GetWindow(f.Form, GW_CHILD);
  for (const Expected& c : controls) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(child, c.control);
    child = ::GetWindow(child, GW_HWNDNEXT);
    EXPECT_EQ(::GetDlgItem(f.Form, c.id), c.control);
    EXPECT_EQ(ClassOf(c.control), c.kind);
    EXPECT_EQ(PlaceOf(c.control), BoxOf(boxes, c.place));
    EXPECT_TRUE(::GetWindowLongW(c.control, GWL_STYLE) & WS_TABSTOP);
  }
  EXPECT_EQ(child, nullptr);
  HWND tab = f.DirectoryListBox1;
  for (int i = 1; i <= kControlCount; ++i) {
    tab = ::GetNextDlgTabItem(f.Form, tab, FALSE);
    EXPECT_EQ(tab, controls[i % kControlCount].control) << "after tab " << i;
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
}

TEST_F(WindowTest, ResizedTheControlsFollowTheLayoutAndTheWindowKeepsItsMinimum) {
  Tfrmmain f;
  f.Show(SW_SHOWNORMAL);
  Pump();
  const int dpi = f.Dpi();
  RECT window;
  ::GetWindowRect(f.Form, &window);
  ::SetWindowPos(f.Form, nullptr, 0, 0, window.right - window.left + 150,
                 window.bottom - window.top + 100, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  RECT client;
  ::GetClientRect(f.Form, &client);
  EXPECT_EQ(client.right, DesignedClientWidth(dpi) + 150);
  EXPECT_EQ(client.bottom, DesignedClientHeight(dpi) + 100);
  const auto boxes = LayOut(client.right, client.bottom, dpi);
  EXPECT_EQ(PlaceOf(f.LstFiles), BoxOf(boxes, Control::kFileList));
  EXPECT_EQ(PlaceOf(f.MmoLog), BoxOf(boxes, Control::kLog));
  EXPECT_EQ(PlaceOf(f.DriveComboBox1), BoxOf(boxes, Control::kDriveBox));
  EXPECT_EQ(PlaceOf(f.FilterComboBox1), BoxOf(boxes, Control::kFilterBox));

  // Dragged smaller than the minimum, it stops there.
  MINMAXINFO limits{};
  limits.ptMaxSize = {10000, 10000};
  ::SendMessageW(f.Form, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT smallest = {0, 0, MinimumClientWidth(dpi), MinimumClientHeight(dpi)};
  ::AdjustWindowRectExForDpi(&smallest, static_cast<DWORD>(::GetWindowLongW(f.Form, GWL_STYLE)),
                             FALSE, static_cast<DWORD>(::GetWindowLongW(f.Form, GWL_EXSTYLE)),
                             static_cast<UINT>(dpi));
  EXPECT_EQ(limits.ptMinTrackSize.x, smallest.right - smallest.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, smallest.bottom - smallest.top);
}

}  // namespace
}  // namespace vorbel
