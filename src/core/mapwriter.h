// The version-1 map objects: WriteNewMap builds them from the loaded model
// and writes them, in their fixed order, into NewFile.
//
// Key (type, id), master id and data size of each, in the order written:
//   producer         (1, 0)  0  266
//   map              (2, 1)  0  404
//   cell             (3, 2)  1  3 * W * H      only with a map object
//   property defs    (4, 3)  1  40 * P         only with property definitions
//   cell values      (5, 4)  1  2 * P * W * H  only with a map object
//   tile defaults    (6, 5)  1  2 * N * P
//   options          (7, 6)  1  35
//   pair             (8, 7)  1  24
//   settings         (9, 8)  1  352
//   code list       (10, 9)  8  8 * C
// The byte layouts are in docs/format.md and beside each builder.
#pragma once

#include <cstdint>
#include <string_view>

#include "mapmodel.h"

namespace vorbel {

// The dimensions of the version-1 objects that a model gives.
struct NewMapShape {
  int64_t W = 0, H = 0;  // map width and height (0 without a map object)
  int64_t P = 0;         // kept property definitions
  int64_t N = 0;         // tiles with default values, at most 384
  int64_t C = 0;         // code list entries, 0 to 8
  bool has_map = false;
  bool has_props = false;
};

// Returns the shape of the objects for a model with these parts: a map of
// width x height when has_map, the property list props (null: none), the
// TileCount field of the tile defaults and the 256 bytes of Block10.
NewMapShape ShapeOf(bool has_map, uint16_t width, uint16_t height, const TPropList* props,
                    uint32_t tile_count, const uint8_t* block10);

// Returns the shape of the current model.
NewMapShape ShapeOfModel();

// Returns the size in bytes of the whole version-1 file for a shape.
int64_t NewFileSize(const NewMapShape& shape);

// Returns the new code of a version-0 code byte, or -1 for 0x64, whose
// entries are dropped.
int NewCode(uint8_t old_code);

// Returns the web address written into the producer object.
std::string_view HomeUrl();

// Writes the up to ten version-1 map objects of the model into NewFile.
// REQUIRES: LoadOldMap has run for the same file, OldFile is still open
// (the cells of a large map are read from it) and the model is not too
// large to convert.
void WriteNewMap();

}  // namespace vorbel
