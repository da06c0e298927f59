#include "mapwriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cellcompare.h"
#include "cellwriter.h"
#include "coding.h"
#include "comparingstream.h"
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

// What the builders of the objects share: the model they are built from,
// its shape, and the file they go into.
struct Target {
  const OldMap& model;
  const NewMapShape& shape;
  TProKVXFile& file;
  int64_t file_size;               // of the whole new file, for the progress of the safe points
  const FileReporting& reporting;  // where the safe points tell it
};

// Appends one object; before it, a safe point to stop at, with how far the
// new file has come.
void Write(Target& to, const ObjectKey& key, int64_t size, const uint8_t* data) {
  to.reporting.Checkpoint(to.file.Stream().Size(), to.file_size);
  to.file.AppendObject(key.type, key.id, key.master, static_cast<int32_t>(size), data);
}

// 1. Producer (1, 0), kProducerSize bytes: which program wrote the file.
constexpr int kProducerName = 0;       // 128-byte text
constexpr int kProducerVersion = 128;  // 10-byte text
constexpr int kProducerInfo = 138;     // 128-byte text: "Home: " and the address

constexpr std::string_view kHomePrefix = "Home: ";
static_assert(kHomePrefix.size() + kHomeUrl.size() <= 127,
              "the producer information must fit its 128-byte field");

void WriteProducer(Target& to) {
  std::array<uint8_t, kProducerSize> obj{};
  PutText(&obj[kProducerName], kProducerVersion - kProducerName, kProgramName);
  PutText(&obj[kProducerVersion], kProducerInfo - kProducerVersion, kProgramVersion);
  const std::string info = std::string(kHomePrefix) + std::string(kHomeUrl);
  PutText(&obj[kProducerInfo], kProducerSize - kProducerInfo, info);
  Write(to, kProducerKey, kProducerSize, obj.data());
}

// 2. Map (2, 1), kMapSize bytes; its fields are in newmap.h, which readers
// of new maps share.

void WriteMapObject(Target& to) {
  const NewMapShape& shape = to.shape;
  std::array<uint8_t, kMapSize> obj{};
  static_assert(kMapName == 0);  // the map name stays empty
  PutU32(&obj[kMapWidth], static_cast<uint32_t>(shape.W));
  PutU32(&obj[kMapHeight], static_cast<uint32_t>(shape.H));
  PutU32(&obj[kMapPropCount], static_cast<uint32_t>(shape.P));
  if (const std::optional<TMapData>& map = to.model.map) {
    PutText(&obj[kMapTileSet], kMapTileSetSize,
            LengthPrefixed(map->Bytes.get() + TMapData::kTileSetName, TMapData::kTileSetNameMax));
  }
  PutU32(&obj[kMapTileCount], static_cast<uint32_t>(shape.N));
  PutU32(&obj[kMapTwo], 2);
  Write(to, kMapKey, kMapSize, obj.data());
}

// 3. Cells (3, 2) and 5. cell values (5, 4): per cell a 24-bit tile number,
// high byte first; per definition a plane of one u16 per cell. Their bodies
// are filled by WriteCellObjects (cellwriter.h).

// 4. Property definitions (4, 3): one record of kPropRecord bytes per
// definition, in the order of the property list.
constexpr int kPropRecordZero = 0;  // u32, always 0
constexpr int kPropRecordSize = 4;  // i32
constexpr int kPropRecordName = 8;  // 32-byte text
constexpr int kPropRecordNameSize = 32;

void WritePropDefs(Target& to) {
  const NewMapShape& shape = to.shape;
  std::array<uint8_t, kPropRecord * kMaxPropDefs> obj{};
  for (int64_t p = 0; p < shape.P; ++p) {
    const TPropDef& def = to.model.prop_list->Items[p];
    uint8_t* rec = &obj[kPropRecord * p];
    static_assert(kPropRecordZero == 0);  // bytes 0 to 3 stay zero
    PutI32(rec + kPropRecordSize, def.Size());
    PutText(rec + kPropRecordName, kPropRecordNameSize,
            LengthPrefixed(&def.Bytes[TPropDef::kName], TPropDef::kNameMax));
  }
  Write(to, kPropDefsKey, shape.PropDefsSize(), obj.data());
}

// 6. Tile defaults (6, 5): P planes of N values; plane p holds, for each
// tile entry, the value in the slot of definition p.
void WriteTileDefaults(Target& to) {
  const NewMapShape& shape = to.shape;
  // The first TileDefaultsSize() bytes are set.
  std::array<uint8_t, kValueSize * kMaxTileDefaults * kMaxPropDefs> obj;
  // Plane by plane, each written in order; the plane of a definition
  // without values is zero.
  for (int64_t p = 0; p < shape.P; ++p) {
    uint8_t* out = &obj[kValueSize * p * shape.N];
    const int slot = to.model.prop_list->Items[p].ValueSlot();
    if (slot < 0) {
      std::memset(out, 0, static_cast<size_t>(kValueSize * shape.N));
      continue;
    }
    const uint8_t* value = &to.model.tile_defaults[kTileDefaultsEntries + kValueSize * slot];
    for (int64_t t = 0; t < shape.N; ++t) {
      std::memcpy(out + kValueSize * t, value + kTileEntrySize * t, kValueSize);
    }
  }
  Write(to, kTileDefaultsKey, shape.TileDefaultsSize(), obj.data());
}

// 7. Options (7, 6), kOptionsSize bytes: each field taken from an offset
// of the old options.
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
    // offset 15: the old byte 15 widened to 16 bits (the high byte stays 0)
    {17, 18, 2},
    {19, 20, 2},
    {21, 22, 2},
    {23, 24, 4},
    {27, 28, 4},
    {31, 32, 4},
}};
constexpr int kOptionsWidened = 15;  // u16 from the old byte 15
constexpr int kOldOptionsWidened = 15;

void WriteOptions(Target& to) {
  const std::array<uint8_t, kOldOptionsSize>& old = to.model.options;
  std::array<uint8_t, kOptionsSize> obj{};
  for (const FieldCopy& f : kOptionsCopies) {
    std::memcpy(&obj[f.to], &old[f.from], static_cast<size_t>(f.width));
  }
  PutU16(&obj[kOptionsWidened], old[kOldOptionsWidened]);
  Write(to, kOptionsKey, kOptionsSize, obj.data());
}

// 8. Pair (8, 7), kPairSize bytes: bytes 4 to 27 of the old pair.
constexpr int kOldPairEntries = 4;

void WritePair(Target& to) { Write(to, kPairKey, kPairSize, &to.model.pair[kOldPairEntries]); }

// 9. Settings (9, 8), kSettingsSize bytes, and its sources in the old
// settings (whose code list is in mapmodel.h).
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

constexpr int kOldSettingsText1 = 2;  // zero-terminated, 128-byte field
constexpr int kOldSettingsText1Size = 128;
constexpr int kOldSettingsByte1 = 130;
constexpr int kOldSettingsText2 = 131;  // zero-terminated, 20-byte field
constexpr int kOldSettingsText3 = 151;  // zero-terminated, 20-byte field
constexpr int kOldSettingsTextSize = 20;
constexpr int kOldSettingsByte2 = 171;
constexpr int kOldSettingsWord1 = 172;
constexpr int kOldSettingsWord2 = 174;
constexpr int kOldSettingsWord3 = 252;

void WriteSettings(Target& to, int code_count) {
  std::array<uint8_t, kSettingsSize> obj{};
  const uint8_t* b = to.model.settings.data();
  PutText(&obj[kSettingsText1], kSettingsText1Size,
          ZeroTerminated(b + kOldSettingsText1, kOldSettingsText1Size));
  obj[kSettingsByte1] = b[kOldSettingsByte1];
  PutText(&obj[kSettingsText2], kSettingsTextSize,
          ZeroTerminated(b + kOldSettingsText2, kOldSettingsTextSize));
  PutText(&obj[kSettingsText3], kSettingsTextSize,
          ZeroTerminated(b + kOldSettingsText3, kOldSettingsTextSize));
  obj[kSettingsByte2] = b[kOldSettingsByte2];
  PutU16(&obj[kSettingsWord1], GetU16(b + kOldSettingsWord1));
  PutU16(&obj[kSettingsWord2], GetU16(b + kOldSettingsWord2));
  PutU16(&obj[kSettingsWord3], GetU16(b + kOldSettingsWord3));
  PutU16(&obj[kSettingsCodeCount], static_cast<uint16_t>(code_count));
  Write(to, kSettingsKey, kSettingsSize, obj.data());
}

// 10. Code list (10, 9): per entry of kCodeListEntry bytes the new code,
// three zero bytes, and the old entry's u32 value.
constexpr int kCodeListCode = 0;
constexpr int kCodeListValue = 4;

// Builds the code list from the old settings into list and returns its
// entry count C.
int BuildCodeList(const OldMap& model, std::array<uint8_t, kCodeListEntry * kCodeEntries>& list) {
  int c = 0;
  for (int k = 0; k < kCodeEntries; ++k) {
    const uint8_t* entry = &model.settings[kOldCodes + kOldCodeEntry * k];
    const int code = NewCode(entry[0]);
    if (code < 0) continue;
    uint8_t* out = &list[kCodeListEntry * c];
    out[kCodeListCode] = static_cast<uint8_t>(code);
    PutU32(out + kCodeListValue, GetU32(entry + kOldCodeValue));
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

namespace {

// Writes the objects of the model into file, as WriteNewMap does; with
// comparison (the stream that file writes to), the bodies of the cell
// objects are compared with the existing file's instead of written, on
// several threads, in any order: a comparison writes nothing.
void WriteObjects(const OldMap& model, const MapCells& cells, TProKVXFile& file,
                  ComparingStream* comparison, const FileReporting& reporting) {
  // Each object is appended once: the file holds none to look up.
  if (!file.IsEmpty()) throw std::invalid_argument("The new map's file holds objects already.");
  const NewMapShape shape = ShapeOf(model);
  Target to{model, shape, file, NewFileSize(shape), reporting};
  WriteProducer(to);
  WriteMapObject(to);
  if (shape.has_map) {
    // The two cell objects take their places at their full size, with the
    // property definitions between them; their bodies are then filled
    // together, a piece of the map at a time. Bodies that the file was
    // extended over read as zero, so their runs of zeros need no writing.
    file.AppendObject(kCellKey.type, kCellKey.id, kCellKey.master,
                      static_cast<int32_t>(shape.CellObjectSize()));
    const TProKVXFile::Mark cell_object = file.Current();
    if (shape.has_props) WritePropDefs(to);
    file.AppendObject(kCellValuesKey.type, kCellValuesKey.id, kCellValuesKey.master,
                      static_cast<int32_t>(shape.CellValuesSize()));
    const TProKVXFile::Mark value_object = file.Current();
    if (comparison != nullptr) {
      CompareCellObjects(*comparison, shape, model, cells, cell_object.data_pos,
                         value_object.data_pos, reporting);
    } else {
      WriteCellObjects(file, shape, model, cells, {cell_object, true}, {value_object, true},
                       reporting);
    }
  } else if (shape.has_props) {
    WritePropDefs(to);
  }
  WriteTileDefaults(to);
  WriteOptions(to);
  WritePair(to);
  // The code list is built before the settings, which hold its count, and
  // written after them.
  std::array<uint8_t, kCodeListEntry * kCodeEntries> codes{};
  const int c = BuildCodeList(model, codes);
  WriteSettings(to, c);
  Write(to, kCodeListKey, kCodeListEntry * c, codes.data());
}

}  // namespace

void WriteNewMap(const OldMap& model, const MapCells& cells, TProKVXFile& file,
                 const FileReporting& reporting) {
  WriteObjects(model, cells, file, nullptr, reporting);
}

void CompareNewMap(const OldMap& model, const MapCells& cells, FileStream& existing,
                   const FileReporting& reporting) {
  auto stream = std::make_unique<ComparingStream>(existing);
  ComparingStream& comparison = *stream;
  TProKVXFile file(std::move(stream));
  WriteObjects(model, cells, file, &comparison, reporting);
  file.Close();
}

}  // namespace vorbel
