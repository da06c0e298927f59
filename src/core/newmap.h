// The layout of a version-1 map file as a whole: the keys, master ids and
// sizes of its up to ten map objects, the fields of the map object, and the
// size of the file they make.
// The model asks it whether a map is too large to convert, before anything
// large is made; the writer builds the objects to it. The byte layout inside
// each object is beside its builder (mapwriter.cpp) and in docs/format.md.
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
#pragma once

#include <cstdint>

namespace vorbel {

// The key of a version-1 map object and the id of the object it belongs to.
struct ObjectKey {
  uint16_t type, id, master;
};

inline constexpr ObjectKey kProducerKey{1, 0, 0};
inline constexpr ObjectKey kMapKey{2, 1, 0};
inline constexpr ObjectKey kCellKey{3, 2, 1};
inline constexpr ObjectKey kPropDefsKey{4, 3, 1};
inline constexpr ObjectKey kCellValuesKey{5, 4, 1};
inline constexpr ObjectKey kTileDefaultsKey{6, 5, 1};
inline constexpr ObjectKey kOptionsKey{7, 6, 1};
inline constexpr ObjectKey kPairKey{8, 7, 1};
inline constexpr ObjectKey kSettingsKey{9, 8, 1};
inline constexpr ObjectKey kCodeListKey{10, 9, 8};

// The data sizes of the objects of fixed size, and of one entry of the others.
inline constexpr int kProducerSize = 266;
inline constexpr int kMapSize = 404;
inline constexpr int kCellEntrySize = 3;  // per cell: a 24-bit tile number
inline constexpr int kPropRecord = 40;    // per property definition
inline constexpr int kValueSize = 2;      // per value of the cell value and tile default objects
inline constexpr int kOptionsSize = 35;
inline constexpr int kPairSize = 24;
inline constexpr int kSettingsSize = 352;
inline constexpr int kCodeListEntry = 8;  // per code list entry

// The fields of the map object (2, 1).
inline constexpr int kMapName = 0;         // 128-byte text, always empty
inline constexpr int kMapWidth = 128;      // u32, W
inline constexpr int kMapHeight = 132;     // u32, H
inline constexpr int kMapPropCount = 136;  // u32, P
inline constexpr int kMapTileSet = 140;    // 256-byte text
inline constexpr int kMapTileSetSize = 256;
inline constexpr int kMapTileCount = 396;  // u32, N
inline constexpr int kMapTwo = 400;        // u32, always 2

// The dimensions of the version-1 objects of one map, and the sizes they give.
struct NewMapShape {
  int64_t W = 0, H = 0;  // map width and height (0 without a map object)
  int64_t P = 0;         // kept property definitions
  int64_t N = 0;         // tiles with default values, at most 384
  int64_t C = 0;         // code list entries, 0 to 8
  bool has_map = false;
  bool has_props = false;

  int64_t Cells() const { return W * H; }
  int64_t CellObjectSize() const { return kCellEntrySize * W * H; }
  int64_t PropDefsSize() const { return kPropRecord * P; }
  int64_t CellValuesSize() const { return kValueSize * P * W * H; }
  int64_t TileDefaultsSize() const { return kValueSize * N * P; }
  int64_t CodeListSize() const { return kCodeListEntry * C; }
};

// Returns the size in bytes of the whole version-1 file for a shape: the
// magic, a header for each object written and the objects' data, computed
// in 64 bits.
int64_t NewFileSize(const NewMapShape& shape);

}  // namespace vorbel
