#include "mapmodel.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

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

// Reads the first count bytes of object (type, 1) into buffer, zero where
// the object is shorter. Returns false, reading nothing, when it is missing.
bool ReadIfThere(TKVXFile& file, uint16_t type, int32_t count, void* buffer) {
  if (!file.Find(type, kOldId)) return false;
  file.ReadObject(type, kOldId, count, buffer);
  return true;
}

// Fills list from the definitions of object (9, 1): at most kMaxPropDefs are
// examined, and only those with a name and a positive Size are kept, each
// marked with its position in the object.
void ReadPropList(TKVXFile& file, TPropList& list) {
  int n;
  {
    std::array<uint8_t, kPropDefsHeadSize> head{};
    file.ReadObject(kPropDefsType, kOldId, kPropDefsHeadSize, head.data());
    n = std::min<int>(GetU16(&head[kPropDefsCount]), kMaxPropDefs);
  }
  list.Count = 0;
  const int32_t size = kPropDefsHeadSize + TPropDef::kRecordSize * n;
  auto defs = std::make_unique_for_overwrite<uint8_t[]>(size);
  file.ReadObject(kPropDefsType, kOldId, size, defs.get());
  for (int p = 0; p < n; ++p) {
    const uint8_t* def = defs.get() + kPropDefsFirst + TPropDef::kRecordSize * p;
    if (def[TPropDef::kName] == 0 || GetI32(def + TPropDef::kSize) <= 0) continue;
    TPropDef& entry = list.Items[list.Count++];
    std::copy(def, def + TPropDef::kRecordSize, entry.Bytes.begin());
    entry.Bytes[TPropDef::kSlotIndex] = static_cast<uint8_t>(p);
  }
}

// The model but the map, as the first steps of a load read it, and of the
// map the head of its object and where the object lies. The load makes the
// model of them; the dry run only looks.
struct SmallParts {
  OldMap model;  // its map left absent
  bool has_map = false;
  std::array<uint8_t, TMapData::kHeadSize> map_head{};
  TKVXFile::Mark map_object{};
  int64_t cells_held = 0;
};

// Takes the objects in the order of the load: (8, 1), (15, 1), (12, 1),
// (9, 1), (11, 1), (10, 1). Every lookup of a load happens here, and the
// cells are read afterwards through the mark of the map object, so the
// load and the dry run take the same objects also where a key occurs twice
// (a lookup takes the current object when it has the key, and which one is
// current follows from the lookups before it).
void ReadSmallParts(TKVXFile& file, SmallParts& parts) {
  if (file.Find(kMapType, kOldId)) {
    parts.has_map = true;
    file.ReadObject(kMapType, kOldId, TMapData::kHeadSize, parts.map_head.data());
    parts.map_object = file.Current();
    parts.cells_held = CellsHeld(
        GetU16(&parts.map_head[TMapData::kWidth]), GetU16(&parts.map_head[TMapData::kHeight]),
        parts.map_object.data_pos, parts.map_object.header.DataSize(), file.FileSize());
  }
  OldMap& model = parts.model;
  ReadIfThere(file, kPairType, kOldPairSize, model.pair.data());
  ReadIfThere(file, kOptionsType, kOldOptionsSize, model.options.data());
  if (file.Find(kPropDefsType, kOldId)) ReadPropList(file, model.prop_list.emplace());
  ReadIfThere(file, kTileDefaultsType, kTileDefaultsSize, model.tile_defaults.data());
  ReadIfThere(file, kSettingsType, kOldSettingsSize, model.settings.data());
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

MapCells::MapCells(const OldMap& model, TKVXFile& file) {
  if (!model.map) return;
  map_ = &*model.map;
  count_ = int64_t{map_->Width()} * map_->Height();
  if (map_->CellsInFile) file_ = &file;
}

MapCells::MapCells(const OldMap& model) {
  if (!model.map) return;
  if (model.map->CellsInFile) {
    throw std::invalid_argument("The cells of a large map are read from its file.");
  }
  map_ = &*model.map;
  count_ = int64_t{map_->Width()} * map_->Height();
}

const uint8_t* MapCells::Read(int64_t first, int64_t n, uint8_t* buffer) const {
  if (!file_) return map_->Cell(first);
  file_->Restore(map_->Source);
  file_->ReadDataAt(TMapData::kCells + TMapData::kCellSize * first, TMapData::kCellSize * n,
                    buffer);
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
  SmallParts parts;
  ReadSmallParts(file, parts);
  // A small file may claim a map whose buffer could never be made or whose
  // new file could never be written: that is decided here, before the
  // map's buffer is made.
  if (TooLargeToConvert(ShapeOfParts(parts))) throw ETooLarge();

  OldMap model = std::move(parts.model);
  if (!parts.has_map) return model;

  TMapData& map = model.map.emplace();
  map.Size = MapDataSize(GetU16(&parts.map_head[TMapData::kWidth]),
                         GetU16(&parts.map_head[TMapData::kHeight]));
  map.CellsHeld = parts.cells_held;
  const int64_t cells = (map.Size - TMapData::kHeadSize) / TMapData::kCellSize;
  if (cells > kMapPieceCells) {
    // The head is all the model keeps; MapCells reads the rest when asked.
    map.Bytes = std::make_unique<uint8_t[]>(TMapData::kHeadSize);
    std::copy(parts.map_head.begin(), parts.map_head.end(), map.Bytes.get());
    map.CellsInFile = true;
    map.Source = parts.map_object;
  } else {
    // ReadObject writes every byte of the buffer, so it needs no zeroing
    // of its own. The map object is current again, so the lookup inside
    // ReadObject takes it without a walk.
    map.Bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(map.Size));
    file.Restore(parts.map_object);
    file.ReadObject(kMapType, kOldId, static_cast<int32_t>(map.Size), map.Bytes.get());
  }
  return model;
}

OldMapSummary SummarizeOldMap(TKVXFile& file) {
  SmallParts parts;
  ReadSmallParts(file, parts);
  const NewMapShape shape = ShapeOfParts(parts);
  return {TooLargeToConvert(shape), shape, parts.cells_held};
}

}  // namespace vorbel
