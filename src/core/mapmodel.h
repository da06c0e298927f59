// The version-0 map model: the in-memory copy of the map objects of one old
// map file, loaded from OldFile before anything of the new file is written
// (only the cells of a large map stay in the file until they are written).
// Each thread has a model of its own, so that conversions on several
// threads never share one; each LoadOldMap clears it first. Field offsets of the
// blocks are those of the old objects (see docs/format.md). The model also
// judges whether a map is too large to convert, from the shape of the new
// map that it gives (newmap.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "kvxfile.h"
#include "newmap.h"

namespace vorbel {

// The version-0 object file of this thread's conversion in progress, from
// which the model is loaded; set and closed by the conversion, null outside it. The
// conversion holds the one owning reference: the pointer is shared only so
// that a large map's cells (TMapData::File) can tell when it is closed.
extern thread_local std::shared_ptr<TKVXFile> OldFile;

// The most property definitions a map keeps.
inline constexpr int MaxPropDefs = 31;

// The number of value slots in an old cell and in an old tile entry.
inline constexpr int kValueSlots = 7;

// The old map object (8, 1): a header of 162 bytes, 16 bytes per cell, and a
// 16-byte tail; Width at 30, Height at 32, TileSetName at 34.
struct TMapData {
  static constexpr int kWidth = 30;        // u16
  static constexpr int kHeight = 32;       // u16
  static constexpr int kTileSetName = 34;  // 128 bytes, length-prefixed
  static constexpr int kTileSetNameMax = 127;
  static constexpr int kCells = 162;     // 16 bytes per cell
  static constexpr int kCellSize = 16;   // Tile u16, then Values 7 x u16
  static constexpr int kCellTile = 0;    // u16, tile number in bits 0 to 8
  static constexpr int kCellValues = 2;  // 7 x u16, value slots 0 to 6
  static constexpr int kHeadSize = 178;  // read first to learn the size

  std::unique_ptr<uint8_t[]> Bytes;  // Size bytes, or kHeadSize when CellsInFile
  int64_t Size = 0;                  // 178 + 16 * Width * Height

  // The cells that the object holds whole (CellsHeld), Width x Height but
  // for a damaged map whose object or file ends first: its other cells
  // are empty.
  int64_t CellsHeld = 0;

  // A map of more than kMapPieceCells cells is not read whole: Bytes holds
  // the first kHeadSize bytes of the map object, and the cells are read
  // from Source, the map object in File, a piece at a time while they are
  // converted. They then pass through the processor's cache once on their
  // way from the old file to the new one, and no buffer of the map's size
  // is made. File is the OldFile they were loaded from; once that is
  // closed, the cells are gone.
  bool CellsInFile = false;
  TKVXFile::Mark Source{};
  std::weak_ptr<TKVXFile> File;

  uint16_t Width() const;
  uint16_t Height() const;
  // The cell i of a map held whole. REQUIRES: !CellsInFile.
  const uint8_t* Cell(int64_t i) const { return Bytes.get() + kCells + kCellSize * i; }
  // Returns the n cells from cell first on: in Bytes for a map held whole,
  // else read from File into buffer (kCellSize * n bytes), zero where the
  // object or the file ends first, as a whole read would give them. Throws
  // ECellsGone when the cells are in a file that has been closed since.
  const uint8_t* Cells(int64_t first, int64_t n, uint8_t* buffer) const;
};

// Raised by TMapData::Cells when the cells of a large map are asked for
// after the file they are read from has been closed: a mistake of the
// caller, never a fault of the file.
class ECellsGone : public std::logic_error {
 public:
  ECellsGone()
      : std::logic_error("The cells of a large map are read from its file, which is closed.") {}
};

// The most cells of a map that is held whole, and the cells the writer
// converts at a time.
inline constexpr int64_t kMapPieceCells = 64 * 1024;

// Returns the size of the old map buffer for a map of width x height cells:
// 178 + 16 * width * height, computed in 64 bits.
int64_t MapDataSize(uint16_t width, uint16_t height);

// One kept property definition: the 28 bytes of the old definition with
// byte 0 replaced by SlotIndex.
struct TPropDef {
  static constexpr int kSlotIndex = 0;  // u8
  static constexpr int kName = 1;       // 23 bytes, length-prefixed
  static constexpr int kNameMax = 22;
  static constexpr int kSize = 24;  // i32
  static constexpr int kRecordSize = 28;

  std::array<uint8_t, kRecordSize> Bytes{};

  uint8_t SlotIndex() const { return Bytes[kSlotIndex]; }
  int32_t Size() const;
  // The value slot of cells and tile entries that holds this definition's
  // values, or -1 when SlotIndex lies beyond the kValueSlots they have.
  int ValueSlot() const { return SlotIndex() < kValueSlots ? SlotIndex() : -1; }
};

// The kept property definitions, in file order.
struct TPropList {
  uint16_t Count = 0;
  std::array<TPropDef, MaxPropDefs> Items{};
};

// The old property definition object (9, 1): Count at 2, definitions of 28
// bytes from offset 4.
inline constexpr int kPropDefsCount = 2;  // u16
inline constexpr int kPropDefsFirst = 4;
inline constexpr int kPropDefsHeadSize = 32;  // read first to learn Count

// Object (10, 1): among its fields the code list, eight entries of a code
// byte and a u32 value; an entry whose code byte is kDroppedCode is passed
// over. The writer takes the other fields (mapwriter.cpp).
inline constexpr int kBlock10Size = 256;
inline constexpr int kBlock10Codes = 188;  // 8 entries: code byte at +0, u32 at +4
inline constexpr int kBlock10CodeEntry = 8;
inline constexpr int kBlock10CodeValue = 4;
inline constexpr int kCodeEntries = 8;
inline constexpr uint8_t kDroppedCode = 0x64;

inline constexpr int kBlock12Size = 40;
inline constexpr int kBlock15Size = 28;
inline constexpr int kTileDefaultsSize = 8 + 384 * 14;  // 5384
inline constexpr int kTileDefaultsTileCount = 4;        // u32
inline constexpr int kTileDefaultsEntries = 8;          // 384 entries of 7 x u16
inline constexpr int kTileEntrySize = 14;
inline constexpr int kMaxTileDefaults = 384;

// The model of this thread. MapData and PropList are absent (null) when the old file has
// no such object.
extern thread_local std::unique_ptr<TMapData> MapData;
extern thread_local std::array<uint8_t, kBlock10Size> Block10;
extern thread_local std::array<uint8_t, kBlock15Size> Block15;
extern thread_local std::array<uint8_t, kBlock12Size> Block12;
extern thread_local std::unique_ptr<TPropList> PropList;
extern thread_local std::array<uint8_t, kTileDefaultsSize> TileDefaults;

// Raised by LoadOldMap when the map is too large to convert (TooLargeToConvert).
class ETooLarge : public std::runtime_error {
 public:
  ETooLarge() : std::runtime_error("This map is too large to convert.") {}
};

// Returns true when a map of this shape is too large to convert: its
// version-0 map buffer (MapDataSize) or its version-1 file (NewFileSize)
// would not fit in signed 32-bit sizes. The one verdict: the load and the
// dry run both ask it.
bool TooLargeToConvert(const NewMapShape& shape);

// Returns the shape of the version-1 objects of the current model.
NewMapShape ShapeOfModel();

// Releases MapData and PropList and zeroes the blocks. Cannot fail.
void ClearModel();

// Clears the model and fills it from OldFile: first the head of the map
// object and the other objects, in the fixed order; then, unless TooLargeToConvert
// says no, the map's cells (or, for a large map, where they lie). So a map
// too large to convert throws ETooLarge before its buffer is made. Errors
// of OldFile and of allocation pass on. REQUIRES: OldFile is open.
void LoadOldMap();

// Returns the number of whole cells in the bytes that a load reads of a map
// object of width x height cells whose body begins at data_pos and claims
// data_size bytes, in a file of file_size bytes: what the object and the
// file hold of it, less the head, in cells, from 0 to width x height.
int64_t CellsHeld(uint16_t width, uint16_t height, int64_t data_pos, int32_t data_size,
                  int64_t file_size);

// What a dry run learns of a file without loading its cells.
struct OldMapSummary {
  bool too_large = false;  // LoadOldMap would throw ETooLarge
  NewMapShape shape;       // the shape of the new map
  int64_t cells_held = 0;  // of its cells, those the file holds (TMapData::CellsHeld)
};

// Returns the summary of this file: takes the same steps as LoadOldMap,
// with the same lookups in the same order (so a key that occurs twice gives
// the same object), but reads no cells, and leaves the model as it is.
OldMapSummary SummarizeOldMap(TKVXFile& file);

}  // namespace vorbel
