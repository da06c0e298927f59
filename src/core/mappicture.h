// The picture of a map: each cell in the colour of its tile number, the map
// shrunk (each pixel the mean of the cells it covers) or enlarged (each cell
// a square of whole pixels) to fit a square of a given side, its proportions
// kept. It is drawn from a map of either version, its cells read a piece at
// a time as the conversion reads them, so that no buffer of the map's size
// is ever made. The window's tooltips and the file manager's thumbnails
// show it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform.h"

namespace vorbel {

// The number of colours of the palette: one for each tile number 0 to 511.
inline constexpr int kPaletteSize = 512;

// Returns the colour of a tile number as 0xRRGGBB: tile 0 is black, darker
// than every other, and any two neighbouring numbers lie far apart in hue.
// A number of 512 or more takes the colour of its low 9 bits, as the
// conversion keeps only those.
uint32_t TileColour(uint32_t tile);

// The largest side of a picture, in pixels.
inline constexpr int kMaxPictureSide = 4096;

// The size of a picture in pixels.
struct PictureSize {
  int width = 0, height = 0;

  bool operator==(const PictureSize&) const = default;
};

// Returns the size of the picture of a map of map_width x map_height cells
// that fits in max_side x max_side pixels (max_side taken as 1 to
// kMaxPictureSide): a map
// larger than that is shrunk so that its longer side has max_side pixels
// (the shorter one at least 1); a smaller one is enlarged by the largest
// whole factor that fits. 0 x 0 for a map without cells.
PictureSize PictureSizeOf(int64_t map_width, int64_t map_height, int max_side);

struct MapPicture {
  PictureSize size;  // 0 x 0 for a map without cells
  // size.width x size.height pixels, row after row from the top, each the
  // four bytes R, G, B, A. A cell that the file does not hold (a map cut
  // short) is transparent; a pixel whose cells the file holds only in part
  // is as opaque as that part, and its colour is the mean of those cells.
  std::vector<uint8_t> rgba;
  int version = 0;                        // of the file: 0 or 1
  int64_t map_width = 0, map_height = 0;  // in cells; 0 x 0 without a map object
  int64_t cells_held = 0;                 // of the map's cells, those the file holds
  int64_t modified_ns = 0;                // the file's modification time when it was read
};

// Raised for a file that is no map of either version. Its message is
// "NAME: " and the conversion's words for the file: "This is not a valid
// Vorbel file." or "This Vorbel file is of a higher version.".
class ENotAMap : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by DrawMapPicture when its give_up says so.
class EPictureAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the picture of the map in the named file of either version, of
// the size PictureSizeOf gives for it. A damaged map draws what it holds;
// a file without a map object, or a map without cells, gives a picture of
// 0 x 0 pixels. give_up, when set, is asked before each piece of cells is
// read, and when it returns true the drawing ends with EPictureAbandoned.
// The file is opened for reading only and held against no one
// (OpenMode::kReadShared), so that a picture never keeps a conversion from
// the map, nor waits for one; it is closed before the call returns. Throws EFileError when the file
// cannot be opened or read and ENotAMap for a file that is no map.
MapPicture DrawMapPicture(const std::string& file_name, int max_side,
                          const std::function<bool()>& give_up = {});
// The same for the file that the entry of a place leads to.
MapPicture DrawMapPicture(const FilePlace& place, int max_side,
                          const std::function<bool()>& give_up = {});

}  // namespace vorbel
