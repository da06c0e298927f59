#include "statemarks.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {

double Channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double Luminance(const QColor& c) {
  return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

QColor Mix(const QColor& a, const QColor& b, double t) {
  auto mix = [t](double x, double y) {
    return static_cast<int>(std::lround((x + (y - x) * t) * 255));
  };
  return QColor(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()));
}

// A line's text's contrast to its background (the list, or the
// selection), enough for a quieter name of kLeastContrast beside it.
constexpr double kSelectionContrast = 7.0;

}  // namespace

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Quieter(const QColor& text, const QColor& background) {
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

QPalette ReadableColours(QPalette palette) {
  // Moves ink away from its background (darker under light, lighter under
  // dark) until they have kSelectionContrast, or as far as it goes.
  const auto apart = [](const QColor& ink, const QColor& background, bool move_ink) {
    const QColor still = move_ink ? background : ink;
    const QColor moved = move_ink ? ink : background;
    const QColor away = Luminance(still) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    QColor result = moved;
    for (int step = 1; step <= 20 && Contrast(still, result) < kSelectionContrast; ++step) {
      result = Mix(moved, away, step / 20.0);
    }
    return result;
  };
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    // The selection moves under its text; a line's text moves on its list,
    // as a style's dim text of a list without the focus may have too little.
    palette.setColor(group, QPalette::Highlight,
                     apart(palette.color(group, QPalette::HighlightedText),
                           palette.color(group, QPalette::Highlight), false));
    palette.setColor(
        group, QPalette::Text,
        apart(palette.color(group, QPalette::Text), palette.color(group, QPalette::Base), true));
  }
  return palette;
}

QPixmap MarkPixmap(StateMark mark, const QColor& colour, int size, qreal ratio) {
  if (mark == StateMark::kNone || size <= 0) return {};
  const int pixels = static_cast<int>(std::lround(size * ratio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  pixmap.setDevicePixelRatio(ratio);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QPen pen(colour, std::max(1.5, s / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (mark) {
    case StateMark::kConvertible: {  // an arrow to the right: it converts
      p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
      p.drawLine(QPointF(s * 0.55, s * 0.25), QPointF(s * 0.8, s * 0.5));
      p.drawLine(QPointF(s * 0.55, s * 0.75), QPointF(s * 0.8, s * 0.5));
      break;
    }
    case StateMark::kConverted: {  // a tick
      QPainterPath tick;
      tick.moveTo(s * 0.2, s * 0.55);
      tick.lineTo(s * 0.42, s * 0.78);
      tick.lineTo(s * 0.82, s * 0.25);
      p.drawPath(tick);
      break;
    }
    case StateMark::kRefused:  // a bar: left alone
      p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.75, s * 0.5));
      break;
    case StateMark::kProblem: {  // "!"
      p.drawLine(QPointF(s * 0.5, s * 0.18), QPointF(s * 0.5, s * 0.6));
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      const double dot = std::max(1.5, s / 6.0);
      p.drawEllipse(QPointF(s * 0.5, s * 0.8), dot / 2 + 0.5, dot / 2 + 0.5);
      break;
    }
    case StateMark::kNone:
      break;
  }
  return pixmap;
}

}  // namespace vorbel
