// What the file list draws so that anyone can tell each file's state: a
// small mark of its own shape before the name, and colours that keep a
// contrast of at least 4.5 : 1 to their background in any palette, on a
// selected line or not, with the focus or without.
#pragma once

#include <QColor>
#include <QPalette>
#include <QPixmap>

#include "contrast.h"
#include "folder.h"

namespace vorbel {

// A toolkit's colour as the window layer's colours are, and back.
inline Rgb RgbOf(const QColor& colour) { return {colour.red(), colour.green(), colour.blue()}; }
inline QColor QColorOf(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

// The contrast ratio of two colours, from 1 (alike) to 21 (black on white).
inline double Contrast(const QColor& a, const QColor& b) { return Contrast(RgbOf(a), RgbOf(b)); }

// Returns text moved towards background as far as it keeps kLeastContrast
// to it (a refused file's name: quieter, still readable); text itself when
// it has no more than that.
QColor Quieter(const QColor& text, const QColor& background);

// Returns palette with the selection's colours and the lines' text (with
// the focus and without) changed where needed so that the text has a
// contrast of at least 7 : 1 to its background: room enough for a quieter
// name that still has kLeastContrast.
QPalette ReadableColours(QPalette palette);

// Returns the picture of mark in colour, size pixels square at the given
// device pixel ratio; empty for kNone.
QPixmap MarkPixmap(StateMark mark, const QColor& colour, int size, qreal ratio);

}  // namespace vorbel
