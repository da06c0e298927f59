// The version-0 map model: the in-memory copy of the map objects of one old
// map file, loaded from its object file before anything of the new file is
// written (only the cells of a large map stay in the file until they are
// written; MapCells reads them a piece at a time). A model is a value: the
// load returns it, and the writer and anything else that reads a map take
// it. Field offsets of the parts are those of the old objects (see
// docs/format.md). The model also judges whether a map is too large to
// convert, from the shape of the new map that it gives (newmap.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kvxfile.h"
#include "newmap.h"

namespace vorbel {

// The most property definitions a map keeps.
inline constexpr int kMaxPropDefs = 31;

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

  // Size bytes, or when CellsInFile the head and the first LoadedCells
  // cells (kCells + kCellSize * LoadedCells bytes).
  std::unique_ptr<uint8_t[]> Bytes;
  int64_t Size = 0;  // 178 + 16 * Width * Height

  // The cells that the object holds whole (CellsHeld), Width x Height but
  // for a damaged map whose object or file ends first: its other cells
  // are empty.
  int64_t CellsHeld = 0;

  // A map of more than kMapPieceCells cells is not read whole: Bytes holds
  // the head of the map object and its first LoadedCells cells, which the
  // load read on its way past them, and the other cells stay in the old
  // file, in the map object that Source marks, until MapCells reads them a
  // piece at a time. They then pass through the processor's cache once on
  // their way from the old file to the new one, and no buffer of the map's
  // size is made. A map held whole has all its cells loaded.
  bool CellsInFile = false;
  TKVXFile::Mark Source{};
  int64_t LoadedCells = 0;

  uint16_t Width() const;
  uint16_t Height() const;
  // The cell i, one of those loaded. REQUIRES: i < LoadedCells.
  const uint8_t* Cell(int64_t i) const { return Bytes.get() + kCells + kCellSize * i; }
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
  std::array<TPropDef, kMaxPropDefs> Items{};
};

// The old property definition object (9, 1): Count at 2, definitions of 28
// bytes from offset 4.
inline constexpr int kPropDefsCount = 2;  // u16
inline constexpr int kPropDefsFirst = 4;
inline constexpr int kPropDefsHeadSize = 32;  // read first to learn Count

// The old settings and code list (10, 1): among its fields the code list,
// eight entries of a code byte and a u32 value; an entry whose code byte is
// kDroppedCode is passed over. The writer takes the other fields
// (mapwriter.cpp).
inline constexpr int kOldSettingsSize = 256;
inline constexpr int kOldCodes = 188;  // 8 entries: code byte at +0, u32 at +4
inline constexpr int kOldCodeEntry = 8;
inline constexpr int kOldCodeValue = 4;
inline constexpr int kCodeEntries = 8;
inline constexpr uint8_t kDroppedCode = 0x64;

// The old options (12, 1) and pair (15, 1), taken whole; the old tile
// defaults (11, 1), whose TileCount sizes the new ones.
inline constexpr int kOldOptionsSize = 40;
inline constexpr int kOldPairSize = 28;
inline constexpr int kTileDefaultsSize = 8 + 384 * 14;  // 5384
inline constexpr int kTileDefaultsTileCount = 4;        // u32
inline constexpr int kTileDefaultsEntries = 8;          // 384 entries of 7 x u16
inline constexpr int kTileEntrySize = 14;
inline constexpr int kMaxTileDefaults = 384;

// The model of one old map file: the first bytes of each of its six
// objects, at the offsets of the object. The map and the property list are
// absent when the file has no such object (an empty list is not absent);
// the other parts are then all zero.
struct OldMap {
  std::optional<TMapData> map;                             // (8, 1)
  std::optional<TPropList> prop_list;                      // (9, 1), the kept definitions
  std::array<uint8_t, kOldSettingsSize> settings{};        // (10, 1), with the code list
  std::array<uint8_t, kTileDefaultsSize> tile_defaults{};  // (11, 1)
  std::array<uint8_t, kOldOptionsSize> options{};          // (12, 1)
  std::array<uint8_t, kOldPairSize> pair{};                // (15, 1)
};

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

// Returns the shape of the version-1 objects of a model.
NewMapShape ShapeOf(const OldMap& model);

// Returns the model of the old file: first the head of the map object and
// the other objects, in the fixed order; then, unless TooLargeToConvert
// says no, the map's cells (or, for a large map, where they lie: the file
// must then stay open while they are read). So a map too large to convert
// throws ETooLarge before its buffer is made. Errors of the file and of
// allocation pass on.
OldMap LoadOldMap(TKVXFile& file);

// The cells of a loaded map, a piece at a time, in any order: the one way to
// a map's cells for whatever takes them (the writer of the new file, a
// picture of the map). A map held whole gives its own bytes; a large map's
// cells are read from the old file it was loaded from, which must stay
// open while they are read. Reads leave the file's current object and
// position as they are, and may come from several threads at once, while
// nothing writes to the file.
class MapCells {
 public:
  // The cells of the model's map (none when it has none); file is the old
  // file the model was loaded from.
  MapCells(const OldMap& model, TKVXFile& file);

  // The cells of a model whose map is held whole, or that has no map.
  // Throws std::invalid_argument for a map whose cells are in its file.
  explicit MapCells(const OldMap& model);

  // The number of cells, Width x Height (0 without a map).
  int64_t Count() const { return count_; }

  // True when Read reads cells from the old file into the caller's buffer
  // (those that the model does not hold); false when it always returns the
  // model's own bytes.
  bool FromFile() const { return file_ != nullptr; }

  // Where cell 0 lies in the old file, for a buffer placed to its pages
  // (filepages.h). REQUIRES: FromFile().
  int64_t FileOffset() const { return map_->Source.data_pos + TMapData::kCells; }

  // Returns the n cells from cell first on, TMapData::kCellSize bytes each,
  // zero where the object or the file ends first, as a whole read would
  // give them: the model's own bytes where it holds them all, else put
  // into buffer (kCellSize * n bytes), those that the model does not hold
  // read from the file. Errors of the file pass on. REQUIRES: 0 <= first,
  // first + n <= Count().
  const uint8_t* Read(int64_t first, int64_t n, uint8_t* buffer) const;

 private:
  MapCells(const OldMap& model, TKVXFile* file);

  const TMapData* map_ = nullptr;
  TKVXFile* file_ = nullptr;
  int64_t count_ = 0;
};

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
// so that a key that occurs twice gives the same object, but reads no
// cells.
OldMapSummary SummarizeOldMap(TKVXFile& file);

}  // namespace vorbel
