// Colours that read: the contrast of two colours as the guidelines for
// readable text measure it, from 1 (alike) to 21 (black on white), and
// colours moved until they have enough of it. Every view draws with
// these; a view's own colours are turned into Rgb and back.
#pragma once

namespace vorbel {

// A colour of 8 bits a channel.
struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBlack = {0, 0, 0};
inline constexpr Rgb kWhite = {255, 255, 255};

// The least contrast of a line's text and mark to their background.
inline constexpr double kLeastContrast = 4.5;
// The least contrast of the lists' focus frame to the window and to the
// list.
inline constexpr double kFrameContrast = 3;

// The relative luminance of colour, from 0 (black) to 1 (white).
double Luminance(Rgb colour);

// The contrast ratio of two colours.
double Contrast(Rgb a, Rgb b);

// Returns the colour a fraction t of the way from `from` to `to`, each
// channel rounded to the nearest.
Rgb Mix(Rgb from, Rgb to, double t);

// Black under a light background, white under a dark one.
Rgb AwayFrom(Rgb background);

// Returns colour when it has a contrast of ratio to background; else the
// first colour that has, in twenty equal steps of the way towards toward
// (toward itself at the most).
Rgb Lifted(Rgb colour, Rgb background, Rgb toward, double ratio);

// Returns text moved towards background as far as it keeps a little more
// than kLeastContrast to it (a quieter name, still readable); text itself
// when it has no more than that.
Rgb Quieter(Rgb text, Rgb background);

// The colours that a list's focus frame stands between.
struct FrameColours {
  Rgb window, window_text;  // the window round the list, and text on it
  Rgb list, list_text;      // the list's own background, and its text
  Rgb highlight;            // the style's colour of a selection or a focus
};

// The colour of a list's focus frame: the style's highlight where it has
// kFrameContrast to the window and to the list, else the text colour that
// stands out more.
Rgb FocusFrameColour(const FrameColours& colours);

}  // namespace vorbel
