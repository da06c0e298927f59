#include "layout.h"

#include <algorithm>

namespace vorbel {

namespace {

// The design, at 96 pixels per inch: the margin round the form, the gap
// between the two columns, and the rows from the top down.
constexpr int kMargin = 8;
constexpr int kLeftWidth = 177;   // the directory list and the drive box
constexpr int kRightLeft = 192;   // the file list and the filter box
constexpr int kRightWidth = 169;  //
constexpr int kListsHeight = 169;
constexpr int kBoxesTop = 184;
constexpr int kDriveHeight = 19;
constexpr int kFilterHeight = 21;
constexpr int kButtonTop = 216;
constexpr int kButtonHeight = 25;
constexpr int kLogTop = 256;
constexpr int kLogHeight = 73;
constexpr int kFullWidth = 353;  // the button and the log

// What the lists and the log keep at the least: about four lines of each
// list, two of the log, and a column wide enough for a short name.
constexpr int kMinListsHeight = 56;
constexpr int kMinLogHeight = 36;
constexpr int kMinColumnWidth = 100;

// Shares more (negative: less) pixels of room between two sizes a and b:
// half each, as far as neither falls below its minimum. Returns a's share.
int ShareOfFirst(int more, int a, int a_min, int b, int b_min) {
  int a_more = more / 2;
  const int b_more = more - a_more;
  if (a + a_more < a_min) a_more = a_min - a;
  if (b + b_more < b_min) a_more = more - (b_min - b);
  return a_more;
}

}  // namespace

int Scaled(int pixels, int dpi) {
  // Rounds half away from zero, for the negative room of a small window too.
  const long long product = static_cast<long long>(pixels) * dpi;
  const long long half = kDesignedDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kDesignedDpi
                                       : -((-product + half) / kDesignedDpi));
}

int DesignedClientWidth(int dpi) { return Scaled(kDesignedWidth, dpi); }
int DesignedClientHeight(int dpi) { return Scaled(kDesignedHeight, dpi); }

int MinimumClientWidth(int dpi) {
  auto s = [dpi](int pixels) { return Scaled(pixels, dpi); };
  return DesignedClientWidth(dpi) - (s(kLeftWidth) - s(kMinColumnWidth)) -
         (s(kRightWidth) - s(kMinColumnWidth));
}

int MinimumClientHeight(int dpi) {
  auto s = [dpi](int pixels) { return Scaled(pixels, dpi); };
  return DesignedClientHeight(dpi) - (s(kListsHeight) - s(kMinListsHeight)) -
         (s(kLogHeight) - s(kMinLogHeight));
}

std::array<Box, kControlCount> LayOut(int width, int height, int dpi) {
  auto s = [dpi](int pixels) { return Scaled(pixels, dpi); };
  width = std::max(width, MinimumClientWidth(dpi));
  height = std::max(height, MinimumClientHeight(dpi));
  // The room beyond the design (negative when smaller): the columns share
  // the width, the lists and the log the height.
  const int more_width = width - DesignedClientWidth(dpi);
  const int more_height = height - DesignedClientHeight(dpi);
  const int left_more = ShareOfFirst(more_width, s(kLeftWidth), s(kMinColumnWidth), s(kRightWidth),
                                     s(kMinColumnWidth));
  const int right_more = more_width - left_more;
  const int lists_more = ShareOfFirst(more_height, s(kListsHeight), s(kMinListsHeight),
                                      s(kLogHeight), s(kMinLogHeight));
  const int log_more = more_height - lists_more;

  const int left_width = s(kLeftWidth) + left_more;
  const int right_left = s(kRightLeft) + left_more;
  const int right_width = s(kRightWidth) + right_more;
  const int lists_height = s(kListsHeight) + lists_more;
  const int boxes_top = s(kBoxesTop) + lists_more;
  const int full_width = s(kFullWidth) + more_width;

  std::array<Box, kControlCount> boxes;
  boxes[static_cast<int>(Control::kDirectoryList)] = {s(kMargin), s(kMargin), left_width,
                                                      lists_height};
  boxes[static_cast<int>(Control::kFilterBox)] = {right_left, boxes_top, right_width,
                                                  s(kFilterHeight)};
  boxes[static_cast<int>(Control::kDriveBox)] = {s(kMargin), boxes_top, left_width,
                                                 s(kDriveHeight)};
  boxes[static_cast<int>(Control::kFileList)] = {right_left, s(kMargin), right_width, lists_height};
  boxes[static_cast<int>(Control::kButton)] = {s(kMargin), s(kButtonTop) + lists_more, full_width,
                                               s(kButtonHeight)};
  boxes[static_cast<int>(Control::kLog)] = {s(kMargin), s(kLogTop) + lists_more, full_width,
                                            s(kLogHeight) + log_more};
  return boxes;
}

int DirectoryLineHeight(int dpi) { return Scaled(16, dpi); }
int FileLineHeight(int dpi) { return Scaled(13, dpi); }
int FontPixels(int dpi) { return Scaled(11, dpi); }

}  // namespace vorbel
