#include "marks.h"

#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {

// A point of the mark's square, in fractions of its side.
POINT At(int left, int top, int size, double x, double y) {
  return {left + static_cast<LONG>(std::lround(x * size)),
          top + static_cast<LONG>(std::lround(y * size))};
}

// Fills the polygon of points (fractions of the square) in colour.
template <size_t N>
void FillShape(HDC dc, int left, int top, int size, const double (&points)[N][2], COLORREF colour) {
  POINT corners[N];
  for (size_t i = 0; i < N; ++i) corners[i] = At(left, top, size, points[i][0], points[i][1]);
  HBRUSH brush = ::CreateSolidBrush(colour);
  HPEN pen = ::CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old_brush = ::SelectObject(dc, brush);
  HGDIOBJ old_pen = ::SelectObject(dc, pen);
  ::Polygon(dc, corners, static_cast<int>(N));
  ::SelectObject(dc, old_pen);
  ::SelectObject(dc, old_brush);
  ::DeleteObject(pen);
  ::DeleteObject(brush);
}

}  // namespace

COLORREF MarkColour(StateMark mark) {
  switch (mark) {
    case StateMark::kConvertible:
      return RGB(0x0B, 0x5C, 0xAD);  // blue, 6.6 : 1 on white
    case StateMark::kConverted:
      return RGB(0x1E, 0x7A, 0x1E);  // green, 5.5 : 1
    case StateMark::kRefused:
      return RGB(0x6D, 0x6D, 0x6D);  // grey, 5.1 : 1
    case StateMark::kProblem:
      return RGB(0xB3, 0x26, 0x1E);  // red, 6.4 : 1
    case StateMark::kNone:
      break;
  }
  return RGB(0, 0, 0);
}

void DrawMark(HDC dc, StateMark mark, int left, int top, int size, COLORREF colour) {
  if (size <= 0) return;
  switch (mark) {
    case StateMark::kNone:
      return;
    case StateMark::kConvertible: {
      // An arrow to the right: a shaft and its head.
      static const double kArrow[][2] = {{0.10, 0.38}, {0.50, 0.38}, {0.50, 0.12}, {0.92, 0.50},
                                         {0.50, 0.88}, {0.50, 0.62}, {0.10, 0.62}};
      FillShape(dc, left, top, size, kArrow, colour);
      return;
    }
    case StateMark::kConverted: {
      // A tick: a short stroke down to the right, then a long one up.
      static const double kTick[][2] = {{0.06, 0.52}, {0.20, 0.38}, {0.40, 0.58},
                                        {0.80, 0.14}, {0.94, 0.28}, {0.40, 0.86}};
      FillShape(dc, left, top, size, kTick, colour);
      return;
    }
    case StateMark::kRefused: {
      // A bar across the middle.
      static const double kBar[][2] = {{0.12, 0.40}, {0.88, 0.40}, {0.88, 0.60}, {0.12, 0.60}};
      FillShape(dc, left, top, size, kBar, colour);
      return;
    }
    case StateMark::kProblem: {
      // An exclamation mark: a stroke and a dot under it, at least a pixel
      // apart at any size.
      const int stroke = std::max(2, static_cast<int>(std::lround(size * 0.22)));
      const int x = left + (size - stroke) / 2;
      const int dot_top = top + size - stroke - std::max(0, size / 12);
      const int gap = std::max(1, size / 10);
      RECT bar = {x, top + std::max(0, size / 12), x + stroke, dot_top - gap};
      RECT dot = {x, dot_top, x + stroke, dot_top + stroke};
      HBRUSH brush = ::CreateSolidBrush(colour);
      ::FillRect(dc, &bar, brush);
      ::FillRect(dc, &dot, brush);
      ::DeleteObject(brush);
      return;
    }
  }
}

}  // namespace vorbel
