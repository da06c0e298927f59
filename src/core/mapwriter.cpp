#include "mapwriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cellwriter.h"
#include "coding.h"
#include "mapmodel.h"
#include "newmap.h"
#include "prokvxfile.h"
#include "stop.h"
#include "version.h"

namespace vorbel {

namespace {

// Puts text into the zeroed field at dst of field_size bytes: the text is
// cut before its first zero byte and to field_size - 1 characters, and a
// zero byte follows it.
void PutText(uint8_t* dst, int field_size, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const size_t n = std::min(text.size(), static_cast<size_t>(field_size - 1));
  std::memcpy(dst, text.data(), n);
}

// Returns a length-prefixed text whose length byte is at src, taking at most
// max characters.
std::string_view LengthPrefixed(const uint8_t* src, int max) {
  const int n = std::min<int>(src[0], max);
  return {reinterpret_cast<const char*>(src + 1), static_cast<size_t>(n)};
}

// Returns the text of a field of field_size bytes at src: up to its first
// zero byte, or the whole field when it has none.
std::string_view ZeroTerminated(const uint8_t* src, int field_size) {
  std::string_view field(reinterpret_cast<const char*>(src), static_cast<size_t>(field_size));
  return field.substr(0, field.find('\0'));
}

// Writes one object; before it, a safe point to stop at, with how far the
// new file has come.
void Write(const ObjectKey& key, int64_t size, const uint8_t* data) {
  Checkpoint(NewFile->Stream().Size(), NewFileSize(ShapeOfModel()));
  NewFile->WriteObject(key.type, key.id, key.master, static_cast<int32_t>(size), data);
}

// 1. Producer (1, 0), kProducerSize bytes: which program wrote the file.
constexpr int kProducerName = 0;       // 128-byte text
constexpr int kProducerVersion = 128;  // 10-byte text
constexpr int kProducerInfo = 138;     // 128-byte text: "Home: " and the address

constexpr std::string_view kHomePrefix = "Home: ";
static_assert(kHomePrefix.size() + kHomeUrl.size() <= 127,
              "the producer information must fit its 128-byte field");

void WriteProducer() {
  std::array<uint8_t, kProducerSize> obj{};
  PutText(&obj[kProducerName], kProducerVersion - kProducerName, kProgramName);
  PutText(&obj[kProducerVersion], kProducerInfo - kProducerVersion, kProgramVersion);
  const std::string info = std::string(kHomePrefix) + std::string(kHomeUrl);
  PutText(&obj[kProducerInfo], kProducerSize - kProducerInfo, info);
  Write(kProducerKey, kProducerSize, obj.data());
}

// 2. Map (2, 1), kMapSize bytes; its fields are in newmap.h, which readers
// of new maps share.

void WriteMapObject(const NewMapShape& shape) {
  std::array<uint8_t, kMapSize> obj{};
  static_assert(kMapName == 0);  // the map name stays empty
  PutU32(&obj[kMapWidth], static_cast<uint32_t>(shape.W));
  PutU32(&obj[kMapHeight], static_cast<uint32_t>(shape.H));
  PutU32(&obj[kMapPropCount], static_cast<uint32_t>(shape.P));
  if (MapData) {
    PutText(
        &obj[kMapTileSet], kMapTileSetSize,
        LengthPrefixed(MapData->Bytes.get() + TMapData::kTileSetName, TMapData::kTileSetNameMax));
  }
  PutU32(&obj[kMapTileCount], static_cast<uint32_t>(shape.N));
  PutU32(&obj[kMapTwo], 2);
  Write(kMapKey, kMapSize, obj.data());
}

// 3. Cells (3, 2) and 5. cell values (5, 4): per cell a 24-bit tile number,
// high byte first; per definition a plane of one u16 per cell. Their bodies
// are filled by WriteCellObjects (cellwriter.h).

// 4. Property definitions (4, 3): one record of kPropRecord bytes per
// definition, in the order of PropList.
constexpr int kPropRecordZero = 0;  // u32, always 0
constexpr int kPropRecordSize = 4;  // i32
constexpr int kPropRecordName = 8;  // 32-byte text
constexpr int kPropRecordNameSize = 32;

void WritePropDefs(const NewMapShape& shape) {
  std::array<uint8_t, kPropRecord * MaxPropDefs> obj{};
  for (int64_t p = 0; p < shape.P; ++p) {
    const TPropDef& def = PropList->Items[p];
    uint8_t* rec = &obj[kPropRecord * p];
    static_assert(kPropRecordZero == 0);  // bytes 0 to 3 stay zero
    PutI32(rec + kPropRecordSize, def.Size());
    PutText(rec + kPropRecordName, kPropRecordNameSize,
            LengthPrefixed(&def.Bytes[TPropDef::kName], TPropDef::kNameMax));
  }
  Write(kPropDefsKey, shape.PropDefsSize(), obj.data());
}

// 6. Tile defaults (6, 5): P planes of N values; plane p holds, for each
// tile entry, the value in the slot of definition p.
void WriteTileDefaults(const NewMapShape& shape) {
  // The first TileDefaultsSize() bytes are set.
  std::array<uint8_t, kValueSize * kMaxTileDefaults * MaxPropDefs> obj;
  // Plane by plane, each written in order; the plane of a definition
  // without values is zero.
  for (int64_t p = 0; p < shape.P; ++p) {
    uint8_t* out = &obj[kValueSize * p * shape.N];
    const int slot = PropList->Items[p].ValueSlot();
    if (slot < 0) {
      std::memset(out, 0, static_cast<size_t>(kValueSize * shape.N));
      continue;
    }
    const uint8_t* value = &TileDefaults[kTileDefaultsEntries + kValueSize * slot];
    for (int64_t t = 0; t < shape.N; ++t) {
      std::memcpy(out + kValueSize * t, value + kTileEntrySize * t, kValueSize);
    }
  }
  Write(kTileDefaultsKey, shape.TileDefaultsSize(), obj.data());
}

// 7. Options (7, 6), kOptionsSize bytes: each field taken from a Block12
// offset.
struct FieldCopy {
  int to, from, width;
};
constexpr std::array<FieldCopy, 14> kOptionsCopies{{
    {0, 4, 4},
    {4, 8, 4},
    {8, 36, 1},
    {9, 14, 1},
    {10, 16, 1},
    {11, 17, 1},
    {12, 37, 1},
    {13, 12, 2},
    // offset 15: Block12 byte 15 widened to 16 bits (the high byte stays 0)
    {17, 18, 2},
    {19, 20, 2},
    {21, 22, 2},
    {23, 24, 4},
    {27, 28, 4},
    {31, 32, 4},
}};
constexpr int kOptionsWidened = 15;  // u16 from Block12 byte 15
constexpr int kBlock12Widened = 15;

void WriteOptions() {
  std::array<uint8_t, kOptionsSize> obj{};
  for (const FieldCopy& f : kOptionsCopies) {
    std::memcpy(&obj[f.to], &Block12[f.from], static_cast<size_t>(f.width));
  }
  PutU16(&obj[kOptionsWidened], Block12[kBlock12Widened]);
  Write(kOptionsKey, kOptionsSize, obj.data());
}

// 8. Pair (8, 7), kPairSize bytes: Block15 bytes 4 to 27.
constexpr int kBlock15Pairs = 4;

void WritePair() { Write(kPairKey, kPairSize, &Block15[kBlock15Pairs]); }

// 9. Settings (9, 8), kSettingsSize bytes, and its sources in Block10
// (whose code list is in mapmodel.h).
constexpr int kSettingsText1 = 0;  // 255-byte text
constexpr int kSettingsText1Size = 255;
constexpr int kSettingsByte1 = 255;
constexpr int kSettingsText2 = 256;  // 40-byte text
constexpr int kSettingsText3 = 296;  // 40-byte text
constexpr int kSettingsTextSize = 40;
constexpr int kSettingsByte2 = 336;
constexpr int kSettingsWord1 = 337;      // u16
constexpr int kSettingsWord2 = 339;      // u16
constexpr int kSettingsWord3 = 341;      // u16
constexpr int kSettingsCodeCount = 350;  // u16, C; 343 to 349 stay 0

constexpr int kBlock10Text1 = 2;  // zero-terminated, 128-byte field
constexpr int kBlock10Text1Size = 128;
constexpr int kBlock10Byte1 = 130;
constexpr int kBlock10Text2 = 131;  // zero-terminated, 20-byte field
constexpr int kBlock10Text3 = 151;  // zero-terminated, 20-byte field
constexpr int kBlock10TextSize = 20;
constexpr int kBlock10Byte2 = 171;
constexpr int kBlock10Word1 = 172;
constexpr int kBlock10Word2 = 174;
constexpr int kBlock10Word3 = 252;

void WriteSettings(int code_count) {
  std::array<uint8_t, kSettingsSize> obj{};
  const uint8_t* b = Block10.data();
  PutText(&obj[kSettingsText1], kSettingsText1Size,
          ZeroTerminated(b + kBlock10Text1, kBlock10Text1Size));
  obj[kSettingsByte1] = b[kBlock10Byte1];
  PutText(&obj[kSettingsText2], kSettingsTextSize,
          ZeroTerminated(b + kBlock10Text2, kBlock10TextSize));
  PutText(&obj[kSettingsText3], kSettingsTextSize,
          ZeroTerminated(b + kBlock10Text3, kBlock10TextSize));
  obj[kSettingsByte2] = b[kBlock10Byte2];
  PutU16(&obj[kSettingsWord1], GetU16(b + kBlock10Word1));
  PutU16(&obj[kSettingsWord2], GetU16(b + kBlock10Word2));
  PutU16(&obj[kSettingsWord3], GetU16(b + kBlock10Word3));
  PutU16(&obj[kSettingsCodeCount], static_cast<uint16_t>(code_count));
  Write(kSettingsKey, kSettingsSize, obj.data());
}

// 10. Code list (10, 9): per entry of kCodeListEntry bytes the new code,
// three zero bytes, and the old entry's u32 value.
constexpr int kCodeListCode = 0;
constexpr int kCodeListValue = 4;

// Builds the code list from Block10 into list and returns its entry count C.
int BuildCodeList(std::array<uint8_t, kCodeListEntry * kCodeEntries>& list) {
  int c = 0;
  for (int k = 0; k < kCodeEntries; ++k) {
    const uint8_t* entry = &Block10[kBlock10Codes + kBlock10CodeEntry * k];
    const int code = NewCode(entry[0]);
    if (code < 0) continue;
    uint8_t* out = &list[kCodeListEntry * c];
    out[kCodeListCode] = static_cast<uint8_t>(code);
    PutU32(out + kCodeListValue, GetU32(entry + kBlock10CodeValue));
    ++c;
  }
  return c;
}

}  // namespace

int NewCode(uint8_t old_code) {
  switch (old_code) {
    case kDroppedCode:
      return -1;
    case 0x65:
      return 1;
    case 0x66:
      return 9;
    case 0x67:
      return 10;
    default:
      return (old_code + 11) % 256;
  }
}

std::string_view HomeUrl() { return kHomeUrl; }

void WriteNewMap() {
  const NewMapShape shape = ShapeOfModel();
  WriteProducer();
  WriteMapObject(shape);
  if (shape.has_map) {
    // The two cell objects take their places at their full size, with the
    // property definitions between them; their bodies are then filled
    // together, a piece of the map at a time. Bodies that the file was
    // extended over read as zero, so their runs of zeros need no writing.
    const bool cells_zero = NewFile->PrepareObject(kCellKey.type, kCellKey.id, kCellKey.master,
                                                   static_cast<int32_t>(shape.CellObjectSize()));
    const TProKVXFile::Mark cell_object = NewFile->Current();
    if (shape.has_props) WritePropDefs(shape);
    const bool values_zero =
        NewFile->PrepareObject(kCellValuesKey.type, kCellValuesKey.id, kCellValuesKey.master,
                               static_cast<int32_t>(shape.CellValuesSize()));
    const TProKVXFile::Mark value_object = NewFile->Current();
    WriteCellObjects(*NewFile, shape, {cell_object, cells_zero}, {value_object, values_zero});
  } else if (shape.has_props) {
    WritePropDefs(shape);
  }
  WriteTileDefaults(shape);
  WriteOptions();
  WritePair();
  // The code list is built before the settings, which hold its count, and
  // written after them.
  std::array<uint8_t, kCodeListEntry * kCodeEntries> codes{};
  const int c = BuildCodeList(codes);
  WriteSettings(c);
  Write(kCodeListKey, kCodeListEntry * c, codes.data());
}

}  // namespace vorbel
