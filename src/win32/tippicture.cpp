/*
 * Converts a picture's pixels into a GDI bitmap once, in the constructor, so that drawing only has
 * to blend it. The object owns the bitmap: a move hands it on and leaves the source empty, and the
 * destructor deletes it. The size is set only along with the bitmap, so an empty object is 0 by 0
 * and draws nothing.
 */
#include "tippicture.h"

#include <cstdint>
#include <utility>

namespace vorbel {

PictureBitmap::PictureBitmap(const MapPicture& picture) {
  const int width = picture.size.width, height = picture.size.height;
  // The loop below runs over the length of rgba, so a longer one would write past the bitmap's
  // end.
  if (width <= 0 || height <= 0 ||
      picture.rgba.size() != 4 * static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // the top row first, as the picture's
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    return;
  }
  auto* out = static_cast<uint8_t*>(bits);
  const uint8_t* in = picture.rgba.data();
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    const unsigned alpha = in[i + 3];
    // Rounded to the nearest, so that an opaque pixel keeps its colour.
    auto times_alpha = [alpha](unsigned value) {
      return static_cast<uint8_t>((value * alpha + 127) / 255);
    };
    // Red and blue change places between the two layouts. Red 200 at alpha 128 becomes (25600 +
    // 127) / 255 = 100.
    out[i] = times_alpha(in[i + 2]);
    out[i + 1] = times_alpha(in[i + 1]);
    out[i + 2] = times_alpha(in[i]);
    out[i + 3] = static_cast<uint8_t>(alpha);
  }
  ::GdiFlush();
  bitmap_ = bitmap;
  width_ = width;
  height_ = height;
}

PictureBitmap::~PictureBitmap() {
  if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
}

PictureBitmap::PictureBitmap(PictureBitmap&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

PictureBitmap& PictureBitmap::operator=(PictureBitmap&& other) noexcept {
  // Assigned to itself, the object would otherwise delete its bitmap and keep the dead handle.
  if (this != &other) {
    if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
    bitmap_ = std::exchange(other.bitmap_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

void PictureBitmap::Draw(HDC dc, int left, int top) const {
  if (bitmap_ == nullptr) return;
  HDC source = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(source, bitmap_);
  // 255 adds no overall transparency, so only the pixels' own alpha counts.
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::GdiAlphaBlend(dc, left, top, width_, height_, source, 0, 0, width_, height_, blend);
  ::SelectObject(source, old);
  ::DeleteDC(source);
}

}  // namespace vorbel
