// The form's geometry: where each control of the window stands, at any
// screen density and any size of the window. Plain C++, no Windows call, so
// that the rules can be read and tested on their own.
//
// The form is designed at 96 pixels per inch with a client area of 368 x
// 338; at another density every place and size is scaled by dpi / 96, as
// dialog units grow with the system's font. When the window is made larger
// or smaller than that, the two lists and the log take the difference (the
// columns in the ratio of their widths, 177 : 169, the lists and the log
// in that of their heights, 169 : 73), and the boxes, the button and the
// line of the batch's progress below it keep their heights: the same rule
// as the Qt window's.
#pragma once

#include <array>

#include "controls.h"

namespace vorbel {

struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

// The client area of the form as designed, at 96 pixels per inch.
inline constexpr int kDesignedWidth = 368;
inline constexpr int kDesignedHeight = 338;

// The densities of the design and of a screen without any scaling.
inline constexpr int kDesignedDpi = 96;

// Returns pixels of the design scaled to dpi, rounded to the nearest pixel.
int Scaled(int pixels, int dpi);

// The size of the client area that the form opens with at dpi.
int DesignedClientWidth(int dpi);
int DesignedClientHeight(int dpi);

// The smallest client area the window may be made: half the form's.
int MinimumClientWidth(int dpi);
int MinimumClientHeight(int dpi);

// The place of each control, indexed by Control, for a client area of
// width x height pixels at dpi. A client area smaller than the minimum is
// laid out as the minimum (the controls are then cut off at the window's
// edge).
std::array<Box, kControlCount> LayOut(int width, int height, int dpi);

// The designed height of one line of the directory list and of the file
// list, at dpi.
int DirectoryLineHeight(int dpi);
int FileLineHeight(int dpi);

// The pixel height of the form's font at dpi: 11 pixels (8 points) at 96.
int FontPixels(int dpi);

}  // namespace vorbel
