/*
 * Enlarges small pictures without blurring them and bundles the sizes into icons. An image is
 * wrapped in Pixels, whose reads past the border give the nearest edge pixel, so the scalers need
 * no special case there. Scale2 and Scale3 compare a pixel with its neighbours and write a block
 * for it, and SharpIcon calls them through ScalePixels. As the icons are built from QPixmap, a
 * QGuiApplication must exist before one is asked for.
 */
#include "pictures.h"

#include <QPixmap>
#include <algorithm>

// The pictures, drawn by icons/make_icon.py.
#include "icons/drive.xpm"
#include "icons/folder_closed.xpm"
#include "icons/folder_open.xpm"

namespace vorbel {

namespace {

// The pixels of an image with its edges repeated outwards, so that every
// pixel has all eight neighbours.
class Pixels {
 public:
  explicit Pixels(const QImage& image) : image_(image.convertToFormat(QImage::Format_ARGB32)) {}
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  // The cast to QRgb holds because the constructor converted the image to 32-bit ARGB.
  QRgb at(int x, int y) const {
    x = std::clamp(x, 0, width() - 1);
    y = std::clamp(y, 0, height() - 1);
    return reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x];
  }

 private:
  QImage image_;
};

QImage Scale2(const Pixels& p) {
  QImage out(p.width() * 2, p.height() * 2, QImage::Format_ARGB32);
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      const QRgb e = p.at(x, y);
      const QRgb b = p.at(x, y - 1), d = p.at(x - 1, y), f = p.at(x + 1, y), h = p.at(x, y + 1);
      QRgb e0 = e, e1 = e, e2 = e, e3 = e;
      // Corners change only where an edge turns. With b and d black and e, f and h white, only e0
      // becomes black, which rounds off the step; on a straight line or a flat area b == h or d ==
      // f, and the block stays plain.
      if (b != h && d != f) {
        if (d == b) e0 = d;
        if (b == f) e1 = f;
        if (d == h) e2 = d;
        if (h == f) e3 = f;
      }
      out.setPixel(2 * x, 2 * y, e0);
      out.setPixel(2 * x + 1, 2 * y, e1);
      out.setPixel(2 * x, 2 * y + 1, e2);
      out.setPixel(2 * x + 1, 2 * y + 1, e3);
    }
  }
  return out;
}

QImage Scale3(const Pixels& p) {
  QImage out(p.width() * 3, p.height() * 3, QImage::Format_ARGB32);
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      const QRgb a = p.at(x - 1, y - 1), b = p.at(x, y - 1), c = p.at(x + 1, y - 1);
      const QRgb d = p.at(x - 1, y), e = p.at(x, y), f = p.at(x + 1, y);
      const QRgb g = p.at(x - 1, y + 1), h = p.at(x, y + 1), i = p.at(x + 1, y + 1);
      QRgb o[9] = {e, e, e, e, e, e, e, e, e};
      if (b != h && d != f) {
        if (d == b) o[0] = d;
        // A middle cell follows a neighbouring corner only if the pixel diagonally beyond differs
        // from e, so that a slant does not eat into an even line.
        if ((d == b && e != c) || (b == f && e != a)) o[1] = b;
        if (b == f) o[2] = f;
        if ((d == b && e != g) || (d == h && e != a)) o[3] = d;
        if ((b == f && e != i) || (h == f && e != c)) o[5] = f;
        if (d == h) o[6] = d;
        if ((d == h && e != i) || (h == f && e != g)) o[7] = h;
        if (h == f) o[8] = f;
      }
      // k counts row by row: o[5] lands at column 2, row 1 of the block. o[4], the centre, keeps
      // e.
      for (int k = 0; k < 9; ++k) out.setPixel(3 * x + k % 3, 3 * y + k / 3, o[k]);
    }
  }
  return out;
}

}  // namespace

QImage ScalePixels(const QImage& image, int factor) {
  const Pixels pixels(image);
  return factor == 3 ? Scale3(pixels) : Scale2(pixels);
}

QIcon SharpIcon(const char* const xpm[]) {
  const QImage one = QPixmap(xpm).toImage();
  const QImage two = ScalePixels(one, 2);
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(one));
  icon.addPixmap(QPixmap::fromImage(two));
  icon.addPixmap(QPixmap::fromImage(ScalePixels(one, 3)));
  // Four times is the doubled picture doubled again.
  icon.addPixmap(QPixmap::fromImage(ScalePixels(two, 2)));
  return icon;
}

QIcon OpenFolderIcon() { return SharpIcon(folder_open_xpm); }

QIcon ClosedFolderIcon() { return SharpIcon(folder_closed_xpm); }

QIcon DriveIcon() { return SharpIcon(drive_xpm); }

}  // namespace vorbel
