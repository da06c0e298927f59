#include "layout.h"

#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {

// The design, at scale 1: the form's client area, the margin round the
// form and the gap between the columns and the rows, the two columns, the
// lists and the rows below them, from the top down.
constexpr int kFormWidth = 368;
constexpr int kFormHeight = 338;
constexpr double kMargin = 8;
constexpr double kGap = 7;
constexpr double kLeftWidth = 177;   // the folder list and the drive box
constexpr double kRightWidth = 169;  // the file list and the filter box
constexpr double kListsHeight = 169;
constexpr double kDriveHeight = 19;
constexpr double kFilterHeight = 21;
constexpr double kButtonBelow = 39;  // the button's top, below the lists' bottom
constexpr double kButtonHeight = 25;
constexpr double kProgressBelow = 64;
constexpr double kProgressHeight = 14;
constexpr double kLogBelow = 79;
constexpr double kLogHeight = 73;
constexpr double kFullWidth = 353;  // the button, the progress line and the log

}  // namespace

int Scaled(int pixels, Scale scale) {
  // The product first, then the quotient: exact for whole densities, so
  // that a half pixel rounds up at every density.
  return static_cast<int>(std::lround(pixels * scale.pixels / scale.design));
}

int Unscaled(int pixels, Scale scale) {
  return static_cast<int>(std::lround(pixels * scale.design / scale.pixels));
}

int FormWidth(Scale scale) { return Scaled(kFormWidth, scale); }
int FormHeight(Scale scale) { return Scaled(kFormHeight, scale); }

int MinimumFormWidth(Scale scale) { return FormWidth(scale) / 2; }
int MinimumFormHeight(Scale scale) { return FormHeight(scale) / 2; }

FormBoxes LayOutForm(int width, int height, Scale scale) {
  const double s = scale.Factor();
  width = std::max(width, MinimumFormWidth(scale));
  height = std::max(height, MinimumFormHeight(scale));
  // The room beyond the form's size (less than none when smaller), in the
  // design's units; at the form's own size none, whatever the rounding.
  const double more_width = (width - FormWidth(scale)) / s;
  const double more_height = (height - FormHeight(scale)) / s;
  const double left = kLeftWidth + more_width * kLeftWidth / (kLeftWidth + kRightWidth);
  const double right = kRightWidth + more_width * kRightWidth / (kLeftWidth + kRightWidth);
  const double lists = kListsHeight + more_height * kListsHeight / (kListsHeight + kLogHeight);
  const double log = kLogHeight + more_height * kLogHeight / (kListsHeight + kLogHeight);
  const double right_left = kMargin + left + kGap;
  const double full = kFullWidth + more_width;
  const double below = kMargin + lists;  // the lists end here

  // Each edge is rounded on its own, so that neighbours meet whatever the
  // scale.
  auto place = [s](double x, double y, double w, double h) {
    const int x0 = static_cast<int>(std::lround(x * s));
    const int y0 = static_cast<int>(std::lround(y * s));
    return Box{x0, y0, static_cast<int>(std::lround((x + w) * s)) - x0,
               static_cast<int>(std::lround((y + h) * s)) - y0};
  };
  FormBoxes boxes;
  auto at = [&boxes](Control c) -> Box& { return boxes[static_cast<int>(c)]; };
  at(Control::kDirectoryList) = place(kMargin, kMargin, left, lists);
  at(Control::kFileList) = place(right_left, kMargin, right, lists);
  at(Control::kDriveBox) = place(kMargin, below + kGap, left, kDriveHeight);
  at(Control::kFilterBox) = place(right_left, below + kGap, right, kFilterHeight);
  at(Control::kButton) = place(kMargin, below + kButtonBelow, full, kButtonHeight);
  at(Control::kProgress) = place(kMargin, below + kProgressBelow, full, kProgressHeight);
  at(Control::kLog) = place(kMargin, below + kLogBelow, full, log);
  return boxes;
}

int DirectoryLineHeight(Scale scale) { return Scaled(16, scale); }
int FileLineHeight(Scale scale) { return Scaled(13, scale); }
int IconSide(Scale scale) { return Scaled(16, scale); }
int LevelIndent(Scale scale) { return Scaled(8, scale); }
int FontPixels(Scale scale) { return Scaled(11, scale); }

}  // namespace vorbel
