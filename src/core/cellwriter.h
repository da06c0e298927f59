// The bodies of the cell object and the cell value object, the two objects
// that grow with the map. Both are filled in one pass over the model's
// cells, a piece of cells at a time: each piece gives its part of the cell
// object and the same cells of every plane of the values. While one piece
// is written, the next is read and built on a second thread; a piece is
// built with SSE2 where the processor has it. The writes end on 128 KiB
// boundaries of the file (the rest of a piece goes with the next piece's
// part, in one call), into disk space set aside for them in advance; the
// buffers agree with the file offsets they are read from and written to
// modulo the page, and long runs of zeros are left as holes (filepages.h).
// The byte layout of both objects is the writer's (mapwriter.cpp,
// docs/format.md); this file only moves the bytes there fast.
#pragma once

#include <array>
#include <cstdint>

#include "log.h"
#include "mapmodel.h"
#include "newmap.h"
#include "prokvxfile.h"

namespace vorbel {

// One of the two objects whose bodies WriteCellObjects fills: the object
// as made current by PrepareObject, of its full size, and whether its body
// reads as zero before it is written (what PrepareObject returned). Only
// then are runs of zeros left unwritten.
struct CellObjectBody {
  TProKVXFile::Mark mark;
  bool reads_zero = false;
};

// Fills the bodies of the cell object and the cell value object of the
// model's shape from its cells. The file is left on the cell value object.
// REQUIRES: shape is ShapeOf(model), shape.has_map, cells are the model's
// (and can be read), and the objects are not too large to convert. Each
// piece begins with a safe point, told to reporting.
void WriteCellObjects(TProKVXFile& file, const NewMapShape& shape, const OldMap& model,
                      const MapCells& cells, const CellObjectBody& cell_object,
                      const CellObjectBody& value_object, const FileReporting& reporting = {});

// The bytes behind the entries of a piece that a builder may write over.
inline constexpr int64_t kEntrySlack = 8;

// The cell objects of a map of more cells than kMapPieceCells are built and
// written a piece at a time: the pieces stay in the processor's cache on
// their way from the old file to the new one, and no buffer of an object's
// full size is needed. A smaller map is one piece. The writes of a piece
// (128 KiB of each plane) are large enough to go to the file without a copy
// into the stream's buffer.
inline constexpr int64_t kPieceCells = kMapPieceCells;

// The cells read from the old file at a time: 128 KiB, which stay in the
// processor's cache from the read to the build.
inline constexpr int64_t kReadCells = 8 * 1024;
static_assert(kPieceCells % kReadCells == 0);

// Where a builder puts the values of each of the seven slots: one plane
// each, of 2 * n bytes.
using SlotPlanes = std::array<uint8_t*, kValueSlots>;

// The buffers of one piece: the cell entries (kCellEntrySize * n bytes and
// kEntrySlack more), and the values of each of the seven slots as a plane.
struct PieceBuffers {
  uint8_t* entries = nullptr;
  SlotPlanes planes{};
};

// Builds the n cells of a map from cell first on into buf, reading them
// kReadCells at a time into source (kCellSize * kReadCells bytes, used
// when the cells come from the old file).
void BuildCells(const MapCells& cells, int64_t first, int64_t n, uint8_t* source,
                const PieceBuffers& buf);

// Returns for each definition p of the shape the value slot whose plane
// is plane p of the values, or -1 for a zero plane (a definition whose slot
// the cells do not have).
std::array<int, kMaxPropDefs> PlaneSlots(const NewMapShape& shape, const OldMap& model);

// Builds the cell entries of the n old cells at cells into entries
// (kCellEntrySize * n bytes, and kEntrySlack more that may be written
// over), and the value of slot s of each cell into planes[s]: the seven
// slots go out as seven planes, whichever of them the definitions take.
// BuildPiece takes the fastest way the processor has; the others are there
// to be compared with it.
void BuildPiece(const uint8_t* cells, int64_t n, uint8_t* entries, const SlotPlanes& planes);

// One cell at a time, on any processor.
void BuildPiecePlain(const uint8_t* cells, int64_t n, uint8_t* entries, const SlotPlanes& planes);

#if defined(__SSE2__)
// Eight cells at a time with SSE2; the cells that do not fill a group of
// eight one at a time.
void BuildPieceSse2(const uint8_t* cells, int64_t n, uint8_t* entries, const SlotPlanes& planes);
#endif

}  // namespace vorbel
