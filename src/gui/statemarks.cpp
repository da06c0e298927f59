#include "statemarks.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {

// A line's text's contrast to its background (the list, or the
// selection), enough for a quieter name of kLeastContrast beside it.
constexpr double kSelectionContrast = 7.0;

// Returns colour as the layer changed it; a colour it left as it was keeps
// its transparency.
QColor Changed(const QColor& colour, Rgb changed) {
  return changed == RgbOf(colour) ? colour : QColorOf(changed);
}

}  // namespace

QColor Quieter(const QColor& text, const QColor& background) {
  return Changed(text, Quieter(RgbOf(text), RgbOf(background)));
}

QPalette ReadableColours(QPalette palette) {
  // Moves ink away from its background (darker under light, lighter under
  // dark) until they have kSelectionContrast, or as far as it goes.
  const auto apart = [](const QColor& ink, const QColor& background, bool move_ink) {
    const Rgb still = RgbOf(move_ink ? background : ink);
    const QColor& moved = move_ink ? ink : background;
    return Changed(moved, Lifted(RgbOf(moved), still, AwayFrom(still), kSelectionContrast));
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
