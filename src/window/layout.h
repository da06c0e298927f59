// The form's geometry: where each control of the window stands, at any
// scale and any size of the window, for every view.
//
// The form is designed with a client area of 368 x 338 pixels at scale 1
// (96 pixels per inch, or the toolkit's default font); at another scale
// every place and size grows with it, as dialog units grow with the
// system's font. When the window is made larger or smaller than that, the
// two lists and the log take the difference (the columns in the ratio of
// their widths, 177 : 169, the lists and the log in that of their
// heights, 169 : 73), and the boxes, the button and the line of the
// batch's progress below it keep their heights. The window shrinks to half
// the form and no further.
#pragma once

#include <array>

#include "controls.h"

namespace vorbel {

// How large the form is drawn: `pixels` on the screen for each `design`
// pixels of the form. On a screen of 120 pixels per inch that is 120 for
// 96; a toolkit that scales by its font may give the factor as pixels
// for 1.
struct Scale {
  double pixels = 1;
  double design = 1;

  // The scale of a screen of dpi pixels per inch.
  static Scale OfDpi(int dpi) { return Scale{static_cast<double>(dpi), 96}; }

  double Factor() const { return pixels / design; }
};

// A control's place in the client area, in pixels.
struct Box {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

using FormBoxes = std::array<Box, kControlCount>;

// Returns the box of control among boxes.
inline const Box& BoxOf(const FormBoxes& boxes, Control control) {
  return boxes[static_cast<int>(control)];
}

// Returns pixels of the design at scale, rounded to the nearest pixel;
// Unscaled goes back from the screen's pixels to the design's.
int Scaled(int pixels, Scale scale);
int Unscaled(int pixels, Scale scale);

// The size of the client area that the form opens with at scale.
int FormWidth(Scale scale);
int FormHeight(Scale scale);

// The smallest client area the window may be made: half the form's.
int MinimumFormWidth(Scale scale);
int MinimumFormHeight(Scale scale);

// The place of each control for a client area of width x height pixels. A
// client area smaller than the minimum is laid out as the minimum (the
// controls are then cut off at the window's edge); at the form's own size
// every control is where the design puts it, whatever the rounding.
FormBoxes LayOutForm(int width, int height, Scale scale);

// The height of one line of the folder list and of the file list, the
// side of the lists' and the drive box's pictures, how far each level of
// the folder list is indented, and the pixel height of the form's font
// (8 points at 96 pixels per inch).
int DirectoryLineHeight(Scale scale);
int FileLineHeight(Scale scale);
int IconSide(Scale scale);
int LevelIndent(Scale scale);
int FontPixels(Scale scale);

}  // namespace vorbel
