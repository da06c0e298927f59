// A map's picture (MapPicture: R, G, B, A, alpha straight) as a bitmap that
// GDI blends over what lies beneath it: a 32-bit bitmap of blue, green,
// red and alpha, each colour already multiplied by its alpha, as
// GdiAlphaBlend wants it. A map cut short shows the tooltip's own colour
// where its cells are missing.
#pragma once

#include <windows.h>

#include "mappicture.h"

namespace vorbel {

class PictureBitmap {
 public:
  PictureBitmap() = default;
  // Null when the picture has no pixels or the bitmap cannot be made.
  explicit PictureBitmap(const MapPicture& picture);
  ~PictureBitmap();
  PictureBitmap(PictureBitmap&& other) noexcept;
  PictureBitmap& operator=(PictureBitmap&& other) noexcept;
  PictureBitmap(const PictureBitmap&) = delete;
  PictureBitmap& operator=(const PictureBitmap&) = delete;

  explicit operator bool() const { return bitmap_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Blends the picture, at its own size, over dc with its top left corner
  // at (left, top).
  void Draw(HDC dc, int left, int top) const;

 private:
  HBITMAP bitmap_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace vorbel
