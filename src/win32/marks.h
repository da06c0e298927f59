// The state marks of the file list (StateMark, which the window layer
// gives each file): a small picture before each name that tells what a
// conversion would make of the file, drawn with GDI at any size so that it
// is sharp at every density. The colour of a name alone does not tell it:
// each mark has its own shape, an arrow for a map that converts, a tick for
// one converted already, a bar for a file that a conversion leaves alone,
// "!" for one whose backup name is taken or that cannot be read.
#pragma once

#include <windows.h>

#include "contrast.h"
#include "folder.h"

namespace vorbel {

// The colour of a mark on the list's own background; each has a contrast
// of at least 4.5 : 1 on white. On a selected line the mark takes the
// selection's text colour instead.
COLORREF MarkColour(StateMark mark);

// A system colour as the window layer's colours are, and back.
inline Rgb RgbOf(COLORREF colour) {
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}
inline COLORREF ColourOf(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

// Returns colour, or when it does not stand out from back by a contrast of
// kLeastContrast (a dark scheme, a pale grey), colour moved towards toward
// until it does (toward itself at the most).
inline COLORREF Readable(COLORREF colour, COLORREF back, COLORREF toward) {
  return ColourOf(Lifted(RgbOf(colour), RgbOf(back), RgbOf(toward), kLeastContrast));
}

// Draws mark in colour, centred in the square of side size whose top left
// corner is at (left, top).
void DrawMark(HDC dc, StateMark mark, int left, int top, int size, COLORREF colour);

}  // namespace vorbel
