// The bodies of the cell object and the cell value object, the two objects
// that grow with the map. Both are filled in one pass over the model's
// cells, a piece of cells at a time: each piece gives its part of the cell
// object and the same cells of every plane of the values. While one piece
// is written, the next is read and built on a second thread; a piece is
// built with SSE2 where the processor has it; the writes end on 128 KiB
// boundaries of the file. The byte layout of both objects is the writer's
// (mapwriter.cpp, docs/format.md); this file only moves the bytes there
// fast.
#pragma once

#include <cstdint>

#include "mapmodel.h"
#include "newmap.h"
#include "prokvxfile.h"

namespace vorbel {

// Fills the bodies of the cell object and the cell value object of shape
// from the model's cells. cell_object and value_object are the two objects
// as made current by PrepareObject, each of its full size; file is left on
// the cell value object. REQUIRES: shape.has_map, MapData's cells are
// there (held whole, or in their open file), and the objects are not too
// large to convert.
void WriteCellObjects(TProKVXFile& file, const NewMapShape& shape,
                      const TProKVXFile::Mark& cell_object, const TProKVXFile::Mark& value_object);

// The bytes behind the entries of a piece that a builder may write over.
inline constexpr int64_t kEntrySlack = 8;

// Builds the cell entries of the n old cells at cells into entries
// (kCellEntrySize * n bytes, and kEntrySlack more that may be written
// over), and the value of slot s of each cell into the plane at slots + s *
// slot_stride (2 * n bytes each): the seven slots go out as seven planes,
// whichever of them the definitions take. BuildPiece takes the fastest way
// the processor has; the others are there to be compared with it.
void BuildPiece(const uint8_t* cells, int64_t n, uint8_t* entries, uint8_t* slots,
                int64_t slot_stride);

// One cell at a time, on any processor.
void BuildPiecePlain(const uint8_t* cells, int64_t n, uint8_t* entries, uint8_t* slots,
                     int64_t slot_stride);

#if defined(__SSE2__)
// Eight cells at a time with SSE2; the cells that do not fill a group of
// eight one at a time.
void BuildPieceSse2(const uint8_t* cells, int64_t n, uint8_t* entries, uint8_t* slots,
                    int64_t slot_stride);
#endif

}  // namespace vorbel
