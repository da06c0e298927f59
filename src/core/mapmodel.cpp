#include "mapmodel.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "coding.h"
#include "convert.h"
#include "mainlib.h"
#include "mapwriter.h"

namespace vorbel {

std::unique_ptr<TMapData> MapData;
std::array<uint8_t, kBlock10Size> Block10{};
std::array<uint8_t, kBlock15Size> Block15{};
std::array<uint8_t, kBlock12Size> Block12{};
std::unique_ptr<TPropList> PropList;
std::array<uint8_t, kTileDefaultsSize> TileDefaults{};

namespace {

// The keys of the old map objects; all have id 1.
constexpr uint16_t kMapType = 8;
constexpr uint16_t kPropDefsType = 9;
constexpr uint16_t kBlock10Type = 10;
constexpr uint16_t kTileDefaultsType = 11;
constexpr uint16_t kBlock12Type = 12;
constexpr uint16_t kBlock15Type = 15;
constexpr uint16_t kOldId = 1;

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

// Reads the first count bytes of object (type, 1) into buffer, zero where
// the object is shorter. Returns false, reading nothing, when it is missing.
bool ReadIfThere(TKVXFile& file, uint16_t type, int32_t count, void* buffer) {
  if (!file.Find(type, kOldId)) return false;
  file.ReadObject(type, kOldId, count, buffer);
  return true;
}

// Fills list from the definitions of object (9, 1): at most MaxPropDefs are
// examined, and only those with a name and a positive Size are kept, each
// marked with its position in the object.
void ReadPropList(TKVXFile& file, TPropList& list) {
  int n;
  {
    std::array<uint8_t, kPropDefsHeadSize> head{};
    file.ReadObject(kPropDefsType, kOldId, kPropDefsHeadSize, head.data());
    n = std::min<int>(GetU16(&head[kPropDefsCount]), MaxPropDefs);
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

}  // namespace

uint16_t TMapData::Width() const { return GetU16(Bytes.get() + kWidth); }
uint16_t TMapData::Height() const { return GetU16(Bytes.get() + kHeight); }

const uint8_t* TMapData::Cells(int64_t first, int64_t n, uint8_t* buffer) const {
  if (!CellsInFile) return Cell(first);
  OldFile->Restore(Source);
  OldFile->ReadDataAt(kCells + kCellSize * first, kCellSize * n, buffer);
  return buffer;
}

int32_t TPropDef::Size() const { return GetI32(&Bytes[kSize]); }

int64_t MapDataSize(uint16_t width, uint16_t height) {
  return TMapData::kHeadSize + int64_t{TMapData::kCellSize} * width * height;
}

void ClearModel() {
  MapData.reset();
  PropList.reset();
  ZeroMem(Block10.data(), kBlock10Size);
  ZeroMem(Block15.data(), kBlock15Size);
  ZeroMem(Block12.data(), kBlock12Size);
  ZeroMem(TileDefaults.data(), kTileDefaultsSize);
}

void LoadOldMap() {
  ClearModel();
  TKVXFile& file = *OldFile;

  if (file.Find(kMapType, kOldId)) {
    std::array<uint8_t, TMapData::kHeadSize> head{};
    file.ReadObject(kMapType, kOldId, TMapData::kHeadSize, head.data());
    const int64_t size =
        MapDataSize(GetU16(&head[TMapData::kWidth]), GetU16(&head[TMapData::kHeight]));
    if (size > kMaxSize) throw ETooLarge();
    // A small file may claim a map whose new file could never be written.
    // The small objects tell, so that is asked before the map's buffer is
    // made; the look leaves the current object as it was, so the lookups
    // below take the same objects as without it.
    const TKVXFile::Mark mark = file.Current();
    const bool too_large = OldMapTooLarge(file);
    file.Restore(mark);
    if (too_large) throw ETooLarge();
    auto map = std::make_unique<TMapData>();
    map->Size = size;
    const int64_t cells = (size - TMapData::kHeadSize) / TMapData::kCellSize;
    if (cells > kMapPieceCells) {
      // The head is all the model keeps; Cells reads the rest when asked.
      map->Bytes = std::make_unique<uint8_t[]>(TMapData::kHeadSize);
      std::copy(head.begin(), head.end(), map->Bytes.get());
      map->CellsInFile = true;
      map->Source = file.Current();
      MapData = std::move(map);
    } else {
      // ReadObject writes every byte of the buffer, so it needs no zeroing
      // of its own.
      map->Bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
      MapData = std::move(map);
      file.ReadObject(kMapType, kOldId, static_cast<int32_t>(size), MapData->Bytes.get());
    }
  }
  ReadIfThere(file, kBlock15Type, kBlock15Size, Block15.data());
  ReadIfThere(file, kBlock12Type, kBlock12Size, Block12.data());
  if (file.Find(kPropDefsType, kOldId)) {
    PropList = std::make_unique<TPropList>();
    ReadPropList(file, *PropList);
  }
  ReadIfThere(file, kTileDefaultsType, kTileDefaultsSize, TileDefaults.data());
  ReadIfThere(file, kBlock10Type, kBlock10Size, Block10.data());

  // Every position in the new file is a signed 32-bit number.
  if (NewFileSize(ShapeOfModel()) > kMaxSize) throw ETooLarge();
}

bool OldMapTooLarge(TKVXFile& file, NewMapShape* shape_out) {
  bool has_map = false;
  uint16_t width = 0, height = 0;
  if (file.Find(kMapType, kOldId)) {
    std::array<uint8_t, TMapData::kHeadSize> head{};
    file.ReadObject(kMapType, kOldId, TMapData::kHeadSize, head.data());
    has_map = true;
    width = GetU16(&head[TMapData::kWidth]);
    height = GetU16(&head[TMapData::kHeight]);
    if (MapDataSize(width, height) > kMaxSize) return true;
  }
  std::unique_ptr<TPropList> props;
  if (file.Find(kPropDefsType, kOldId)) {
    props = std::make_unique<TPropList>();
    ReadPropList(file, *props);
  }
  std::array<uint8_t, kTileDefaultsEntries> tile_head{};
  ReadIfThere(file, kTileDefaultsType, kTileDefaultsEntries, tile_head.data());
  std::array<uint8_t, kBlock10Size> block10{};
  ReadIfThere(file, kBlock10Type, kBlock10Size, block10.data());
  const NewMapShape shape = ShapeOf(has_map, width, height, props.get(),
                                    GetU32(&tile_head[kTileDefaultsTileCount]), block10.data());
  if (NewFileSize(shape) > kMaxSize) return true;
  if (shape_out) *shape_out = shape;
  return false;
}

}  // namespace vorbel
