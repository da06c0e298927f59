#include "mapmodel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "bufferedstream.h"
#include "coding.h"

namespace vorbel {

namespace {

// The keys of the old map objects; all have id 1.
constexpr uint16_t kMapType = 8;
constexpr uint16_t kPropDefsType = 9;
constexpr uint16_t kSettingsType = 10;
constexpr uint16_t kTileDefaultsType = 11;
constexpr uint16_t kOptionsType = 12;
constexpr uint16_t kPairType = 15;
constexpr uint16_t kOldId = 1;

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

// The six objects that a load takes, in the order of its lookups: (8, 1),
// (15, 1), (12, 1), (9, 1), (11, 1), (10, 1).
enum Part { kMapPart, kPairPart, kOptionsPart, kPropDefsPart, kTileDefaultsPart, kSettingsPart };
constexpr int kParts = 6;
constexpr uint16_t kPartTypes[kParts] = {kMapType,      kPairType,         kOptionsType,
                                         kPropDefsType, kTileDefaultsType, kSettingsType};

// Returns the part that an object of this header is, or -1.
int PartOf(const TKVXHeader& header) {
  if (header.ObjId() != kOldId) return -1;
  for (int k = 0; k < kParts; ++k) {
    if (header.ObjType() == kPartTypes[k]) return k;
  }
  return -1;
}

// The bytes of (9, 1) that a load looks at: its head and the most
// definitions that are examined.
constexpr int32_t kPropDefsRead = kPropDefsHeadSize + TPropDef::kRecordSize * kMaxPropDefs;

// Fills list from the definitions of object (9, 1), whose first
// kPropDefsRead bytes are at defs: at most kMaxPropDefs are examined, and
// only those with a name and a positive Size are kept, each marked with its
// position in the object.
void ReadPropList(const uint8_t* defs, TPropList& list) {
  const int n = std::min<int>(GetU16(defs + kPropDefsCount), kMaxPropDefs);
  for (int p = 0; p < n; ++p) {
    const uint8_t* def = defs + kPropDefsFirst + TPropDef::kRecordSize * p;
    if (def[TPropDef::kName] == 0 || GetI32(def + TPropDef::kSize) <= 0) continue;
    TPropDef& entry = list.Items[list.Count++];
    std::copy(def, def + TPropDef::kRecordSize, entry.Bytes.begin());
    entry.Bytes[TPropDef::kSlotIndex] = static_cast<uint8_t>(p);
  }
}

// The model but the map, as a load reads it, and of the map its head, where
// its object lies and what was read of its cells. The load makes the model
// of them; the dry run only looks.
struct SmallParts {
  OldMap model;  // its map left absent
  bool has_map = false;
  std::array<uint8_t, TMapData::kHeadSize> map_head{};
  TKVXFile::Mark map_object{};
  int64_t cells_held = 0;
  std::unique_ptr<uint8_t[]> map_bytes;  // the map's first bytes, when its cells are read
  int64_t loaded_cells = 0;              // the cells map_bytes holds after the head
};

// The first cells of a map whose cells stay in the file that the load reads
// with its head: the bytes that reading the objects in front of them may
// have taken into the stream's buffer (at most one buffer's worth), kept so
// that the writer does not read them a second time.
constexpr int64_t kMapFirstCells = 16 * 1024;
static_assert(TMapData::kCellSize * kMapFirstCells >= BufferedFileStream::kBufferSize);

// The bytes of a part that is a block taken whole: (15, 1), (12, 1),
// (11, 1) and (10, 1); none for the map and the property definitions.
std::span<uint8_t> BlockOf(int k, OldMap& model) {
  switch (static_cast<Part>(k)) {
    case kPairPart:
      return model.pair;
    case kOptionsPart:
      return model.options;
    case kTileDefaultsPart:
      return model.tile_defaults;
    case kSettingsPart:
      return model.settings;
    case kMapPart:
    case kPropDefsPart:
      break;
  }
  return {};
}

// Reads the current object of the file, which is part k, into parts: the
// first bytes of its part; of the map, with cells, also the cells a load
// keeps (all of a map held whole, the first ones of a large map).
void ReadPart(TKVXFile& file, int k, bool cells, SmallParts& parts) {
  const uint16_t type = kPartTypes[k];
  if (k == kPropDefsPart) {
    std::array<uint8_t, kPropDefsRead> defs;
    file.ReadObject(type, kOldId, kPropDefsRead, defs.data());
    ReadPropList(defs.data(), parts.model.prop_list.emplace());
    return;
  }
  if (k != kMapPart) {
    const std::span<uint8_t> block = BlockOf(k, parts.model);
    file.ReadObject(type, kOldId, static_cast<int32_t>(block.size()), block.data());
    return;
  }
  parts.has_map = true;
  file.ReadObject(type, kOldId, TMapData::kHeadSize, parts.map_head.data());
  parts.map_object = file.Current();
  const uint16_t width = GetU16(&parts.map_head[TMapData::kWidth]);
  const uint16_t height = GetU16(&parts.map_head[TMapData::kHeight]);
  parts.cells_held = CellsHeld(width, height, parts.map_object.data_pos,
                               parts.map_object.header.DataSize(), file.FileSize());
  if (!cells) return;
  const int64_t count = int64_t{width} * height;
  parts.loaded_cells = count > kMapPieceCells ? std::min(count, kMapFirstCells) : count;
  // A map held whole gets its tail too. ReadObject writes every byte of
  // the buffer, so it needs no zeroing of its own.
  const int64_t size = count > kMapPieceCells
                           ? TMapData::kCells + TMapData::kCellSize * parts.loaded_cells
                           : MapDataSize(width, height);
  parts.map_bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  file.ReadObject(type, kOldId, static_cast<int32_t>(size), parts.map_bytes.get());
}

// Moves part k from one set of parts to another.
void MovePart(int k, SmallParts& from, SmallParts& to) {
  if (k == kMapPart) {
    to.has_map = from.has_map;
    to.map_head = from.map_head;
    to.map_object = from.map_object;
    to.cells_held = from.cells_held;
    to.map_bytes = std::move(from.map_bytes);
    to.loaded_cells = from.loaded_cells;
  } else if (k == kPropDefsPart) {
    to.model.prop_list = from.model.prop_list;
  } else {
    const std::span<uint8_t> block = BlockOf(k, from.model);
    std::copy(block.begin(), block.end(), BlockOf(k, to.model).begin());
  }
}

// Reads the parts of a load in one walk of the file, from its first object
// to its last, each byte once: the objects that the load's lookups take,
// (8, 1), (15, 1), (12, 1), (9, 1), (11, 1) and (10, 1) in this order, are
// those that lookups of the file itself would take. A lookup takes the
// current object when it has the key, else the first object with the key,
// and after one that finds nothing the last object is current; so each
// part is the first object of its key, or the last object of the file
// when it has the key and the lookup before found nothing. The walk reads
// both as it passes them. With cells, the map's cells that a load keeps
// are read too.
SmallParts ReadParts(TKVXFile& file, bool cells) {
  SmallParts first;  // the first object of each part's key
  SmallParts last;   // the last object, when it is a part but not the first of its key
  std::array<int64_t, kParts> first_at;
  first_at.fill(-1);  // the number of each part's first object in the walk
  int64_t last_at = -1;
  int last_part = -1;
  bool last_apart = false;
  if (!file.IsEmpty()) {
    file.First();
    for (int64_t at = 0;; ++at) {
      const int k = PartOf(file.Header());
      const bool is_last = file.IsLast();
      if (k >= 0 && first_at[k] < 0) {
        ReadPart(file, k, cells, first);
        first_at[k] = at;
      } else if (k >= 0 && is_last) {
        ReadPart(file, k, cells, last);
        last_apart = true;
      }
      if (is_last) {
        last_at = at, last_part = k;
        break;
      }
      file.Next();
    }
  }
  // The lookups of a load, from the first object, which an open makes
  // current.
  SmallParts parts;
  int64_t current = last_at < 0 ? -1 : 0;
  for (int k = 0; k < kParts; ++k) {
    if (current >= 0 && current == last_at && last_part == k) {
      MovePart(k, last_apart ? last : first, parts);
    } else if (first_at[k] >= 0) {
      MovePart(k, first, parts);
      current = first_at[k];
    } else {
      current = last_at;
    }
  }
  return parts;
}

// Returns the shape of the objects for a model with these parts: a map of
// width x height when has_map, the property list props (null: none), the
// TileCount field of the tile defaults and the 256 bytes of the settings.
NewMapShape ShapeOfParts(bool has_map, uint16_t width, uint16_t height, const TPropList* props,
                         uint32_t tile_count, const uint8_t* settings) {
  NewMapShape shape;
  shape.has_map = has_map;
  if (has_map) {
    shape.W = width;
    shape.H = height;
  }
  shape.has_props = props != nullptr;
  shape.P = props ? props->Count : 0;
  // The tile defaults hold 384 entries; a larger count would read past them.
  shape.N = std::min<uint32_t>(tile_count, kMaxTileDefaults);
  for (int k = 0; k < kCodeEntries; ++k) {
    if (settings[kOldCodes + kOldCodeEntry * k] != kDroppedCode) ++shape.C;
  }
  return shape;
}

NewMapShape ShapeOfParts(const SmallParts& parts) {
  const OldMap& model = parts.model;
  return ShapeOfParts(parts.has_map, GetU16(&parts.map_head[TMapData::kWidth]),
                      GetU16(&parts.map_head[TMapData::kHeight]),
                      model.prop_list ? &*model.prop_list : nullptr,
                      GetU32(&model.tile_defaults[kTileDefaultsTileCount]), model.settings.data());
}

}  // namespace

uint16_t TMapData::Width() const { return GetU16(Bytes.get() + kWidth); }
uint16_t TMapData::Height() const { return GetU16(Bytes.get() + kHeight); }

MapCells::MapCells(const OldMap& model, TKVXFile& file) : MapCells(model, &file) {}

MapCells::MapCells(const OldMap& model) : MapCells(model, nullptr) {}

MapCells::MapCells(const OldMap& model, TKVXFile* file) {
  if (!model.map) return;
  map_ = &*model.map;
  count_ = int64_t{map_->Width()} * map_->Height();
  if (map_->LoadedCells >= count_) return;
  if (!file) throw std::invalid_argument("The cells of a large map are read from its file.");
  file_ = file;
}

const uint8_t* MapCells::Read(int64_t first, int64_t n, uint8_t* buffer) const {
  const int64_t loaded = map_->LoadedCells;
  if (first + n <= loaded) return map_->Cell(first);
  // The loaded ones from the model, the rest from the file.
  const int64_t k = std::max<int64_t>(0, loaded - first);
  if (k > 0) std::memcpy(buffer, map_->Cell(first), static_cast<size_t>(TMapData::kCellSize * k));
  file_->ReadDataFrom(map_->Source, TMapData::kCells + TMapData::kCellSize * (first + k),
                      TMapData::kCellSize * (n - k), buffer + TMapData::kCellSize * k);
  return buffer;
}

int32_t TPropDef::Size() const { return GetI32(&Bytes[kSize]); }

int64_t CellsHeld(uint16_t width, uint16_t height, int64_t data_pos, int32_t data_size,
                  int64_t file_size) {
  // The load reads the object up to its DataSize or the end of the file,
  // whichever comes first; a negative DataSize reads nothing.
  const int64_t bytes = std::max<int64_t>(0, std::min<int64_t>(data_size, file_size - data_pos));
  const int64_t whole = std::max<int64_t>(0, bytes - TMapData::kCells) / TMapData::kCellSize;
  return std::min<int64_t>(whole, int64_t{width} * height);
}

int64_t MapDataSize(uint16_t width, uint16_t height) {
  return TMapData::kHeadSize + int64_t{TMapData::kCellSize} * width * height;
}

bool TooLargeToConvert(const NewMapShape& shape) {
  // The old map buffer is one allocation of a signed 32-bit size, and every
  // position in the new file is a signed 32-bit number.
  if (shape.has_map &&
      MapDataSize(static_cast<uint16_t>(shape.W), static_cast<uint16_t>(shape.H)) > kMaxSize) {
    return true;
  }
  return NewFileSize(shape) > kMaxSize;
}

NewMapShape ShapeOf(const OldMap& model) {
  const std::optional<TMapData>& map = model.map;
  return ShapeOfParts(map.has_value(), map ? map->Width() : 0, map ? map->Height() : 0,
                      model.prop_list ? &*model.prop_list : nullptr,
                      GetU32(&model.tile_defaults[kTileDefaultsTileCount]), model.settings.data());
}

OldMap LoadOldMap(TKVXFile& file) {
  SmallParts parts = ReadParts(file, true);
  // A small file may claim a map whose buffer could never be made or whose
  // new file could never be written: that is decided here, before the
  // map's buffer is made (a large map's cells stay in the file).
  if (TooLargeToConvert(ShapeOfParts(parts))) throw ETooLarge();

  OldMap model = std::move(parts.model);
  if (!parts.has_map) return model;
  TMapData& map = model.map.emplace();
  map.Size = MapDataSize(GetU16(&parts.map_head[TMapData::kWidth]),
                         GetU16(&parts.map_head[TMapData::kHeight]));
  map.CellsHeld = parts.cells_held;
  map.Bytes = std::move(parts.map_bytes);
  map.LoadedCells = parts.loaded_cells;
  map.CellsInFile = (map.Size - TMapData::kHeadSize) / TMapData::kCellSize > kMapPieceCells;
  map.Source = parts.map_object;
  return model;
}

OldMapSummary SummarizeOldMap(TKVXFile& file) {
  const SmallParts parts = ReadParts(file, false);
  const NewMapShape shape = ShapeOfParts(parts);
  return {TooLargeToConvert(shape), shape, parts.cells_held};
}

}  // namespace vorbel
