#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {

// A channel's share of the light, from its 8-bit value.
double Linear(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Returns the colour step / steps of the way from `from` to `to`, each
// channel rounded to the nearest, a half upwards.
Rgb Step(Rgb from, Rgb to, int step, int steps) {
  auto mix = [step, steps](int x, int y) {
    // x + (y - x) * step / steps, in whole numbers: never below 0.
    const int twice = 2 * (x * steps + (y - x) * step) + steps;
    return twice / (2 * steps);
  };
  return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue)};
}

}  // namespace

double Luminance(Rgb colour) {
  return 0.2126 * Linear(colour.red) + 0.7152 * Linear(colour.green) + 0.0722 * Linear(colour.blue);
}

double Contrast(Rgb a, Rgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb Mix(Rgb from, Rgb to, double t) {
  auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return {mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue)};
}

Rgb AwayFrom(Rgb background) { return Luminance(background) > 0.5 ? kBlack : kWhite; }

Rgb Lifted(Rgb colour, Rgb background, Rgb toward, double ratio) {
  constexpr int kSteps = 20;
  for (int step = 0; step < kSteps; ++step) {
    const Rgb mixed = Step(colour, toward, step, kSteps);
    if (Contrast(mixed, background) >= ratio) return mixed;
  }
  return toward;
}

Rgb Quieter(Rgb text, Rgb background) {
  // A little above the least, so that rounding to whole channels keeps it.
  constexpr double kWanted = kLeastContrast + 0.1;
  if (Contrast(text, background) <= kWanted) return text;
  // The contrast falls steadily as the colour moves towards the background.
  double lo = 0, hi = 1;
  for (int i = 0; i < 20; ++i) {
    const double mid = (lo + hi) / 2;
    (Contrast(Mix(text, background, mid), background) >= kWanted ? lo : hi) = mid;
  }
  return Mix(text, background, lo);
}

Rgb FocusFrameColour(const FrameColours& colours) {
  if (Contrast(colours.highlight, colours.window) >= kFrameContrast &&
      Contrast(colours.highlight, colours.list) >= kFrameContrast) {
    return colours.highlight;
  }
  return Contrast(colours.window_text, colours.list) >=
                 Contrast(colours.window_text, colours.window)
             ? colours.window_text
             : colours.list_text;
}

}  // namespace vorbel
