// What the window's controls are called for those who hear the window
// rather than see it: a screen reader reads each control's name and
// description, and each file line's description tells what a conversion
// would make of its file. Every view gives its controls these words.
#pragma once

#include <string_view>

#include "controls.h"

namespace vorbel {

struct AccessibleWords {
  // The control's name; empty where the control's own text names it (the
  // button and the progress line say what they show).
  std::string_view name;
  // What the control is for and how it is worked with the keyboard.
  std::string_view description;
};

// Returns the name and description of a control.
AccessibleWords AccessibleWordsOf(Control control);

// A file line's description while its file has not been looked at yet.
inline constexpr std::string_view kNotLookedAt = "Not looked at yet";

}  // namespace vorbel
