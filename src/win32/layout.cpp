#include "layout.h"

#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {

// The design, at 96 pixels per inch: the margin round the form and the gap
// between the columns and the rows, the two columns, the lists and the
// rows below them, from the top down.
constexpr double kMargin = 8;
constexpr double kGap = 7;
constexpr double kLeftWidth = 177;   // the directory list and the drive box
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

int Scaled(int pixels, int dpi) {
  return static_cast<int>(std::lround(static_cast<double>(pixels) * dpi / kDesignedDpi));
}

int DesignedClientWidth(int dpi) { return Scaled(kDesignedWidth, dpi); }
int DesignedClientHeight(int dpi) { return Scaled(kDesignedHeight, dpi); }

int MinimumClientWidth(int dpi) { return DesignedClientWidth(dpi) / 2; }
int MinimumClientHeight(int dpi) { return DesignedClientHeight(dpi) / 2; }

std::array<Box, kControlCount> LayOut(int width, int height, int dpi) {
  const double scale = static_cast<double>(dpi) / kDesignedDpi;
  width = std::max(width, MinimumClientWidth(dpi));
  height = std::max(height, MinimumClientHeight(dpi));
  // The room beyond the form's size (less than none when smaller), in the
  // design's units; at the form's own size none, whatever the rounding.
  const double more_width = (width - DesignedClientWidth(dpi)) / scale;
  const double more_height = (height - DesignedClientHeight(dpi)) / scale;
  const double left = kLeftWidth + more_width * kLeftWidth / (kLeftWidth + kRightWidth);
  const double right = kRightWidth + more_width * kRightWidth / (kLeftWidth + kRightWidth);
  const double lists = kListsHeight + more_height * kListsHeight / (kListsHeight + kLogHeight);
  const double log = kLogHeight + more_height * kLogHeight / (kListsHeight + kLogHeight);
  const double right_left = kMargin + left + kGap;
  const double full = kFullWidth + more_width;
  const double below = kMargin + lists;  // the lists end here

  // Each edge is rounded on its own, so that neighbours meet whatever the
  // scale.
  auto place = [scale](double x, double y, double w, double h) {
    const int x0 = static_cast<int>(std::lround(x * scale));
    const int y0 = static_cast<int>(std::lround(y * scale));
    return Box{x0, y0, static_cast<int>(std::lround((x + w) * scale)) - x0,
               static_cast<int>(std::lround((y + h) * scale)) - y0};
  };
  std::array<Box, kControlCount> boxes;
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

int DirectoryLineHeight(int dpi) { return Scaled(16, dpi); }
int FileLineHeight(int dpi) { return Scaled(13, dpi); }
int FontPixels(int dpi) { return Scaled(11, dpi); }

}  // namespace vorbel
