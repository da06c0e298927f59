// The version-1 map objects, built from hand-made models and checked byte
// for byte against fixtures written out field by field.
#include "mapwriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "coding.h"
#include "convert.h"
#include "mapmodel.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::AppendBytes;
using test::AppendU16;
using test::AppendU32;
using test::AppendU8;
using test::Bytes;
using test::Concat;
using test::Hex;
using test::V1Object;

// One object of a version-1 file as found on disk.
struct V1Obj {
  uint16_t type = 0, id = 0, master = 0;
  Bytes body;
};

// Splits a version-1 file into its objects; fails the test on a bad magic,
// marker, reserved field or a body that runs past the end.
std::vector<V1Obj> ParseV1(const Bytes& file) {
  std::vector<V1Obj> objs;
  if (file.size() < 4 || std::memcmp(file.data(), "KVX1", 4) != 0) {
    ADD_FAILURE() << "no KVX1 magic";
    return objs;
  }
  size_t pos = 4;
  while (pos < file.size()) {
    if (file.size() - pos < 20) {
      ADD_FAILURE() << "header cut short at " << pos;
      break;
    }
    const uint8_t* h = file.data() + pos;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 6), "ZUNKAT") << "at " << pos;
    EXPECT_EQ(GetU32(h + 12), 0u) << "reserved at " << pos;
    V1Obj o{GetU16(h + 6), GetU16(h + 8), GetU16(h + 10), {}};
    const size_t size = GetU32(h + 16);
    pos += 20;
    if (file.size() - pos < size) {
      ADD_FAILURE() << "body cut short at " << pos;
      break;
    }
    o.body.assign(file.begin() + static_cast<ptrdiff_t>(pos),
                  file.begin() + static_cast<ptrdiff_t>(pos + size));
    pos += size;
    objs.push_back(std::move(o));
  }
  return objs;
}

// A text field: the characters, then zeros up to field bytes.
Bytes Text(std::string_view s, size_t field) {
  Bytes b(s.begin(), s.end());
  b.resize(field, 0);
  return b;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

Bytes U32(uint32_t v) {
  Bytes b;
  AppendU32(b, v);
  return b;
}

// The producer object's fixed content.
Bytes ProducerBody() {
  return Concat({Text("Vorbel Converter", 128), Text("0.1", 10),
                 Text("Home: " + std::string(HomeUrl()), 128)});
}

class MapWriterTest : public ::testing::Test {
 protected:
  // Gives the model a map of w x h cells, all zero, with a tile set name
  // whose length byte is len (the length of name when negative).
  void SetMap(uint16_t w, uint16_t h, std::string_view name, int len = -1) {
    TMapData& map = model_.map.emplace();
    map.Size = MapDataSize(w, h);
    map.LoadedCells = int64_t{w} * h;
    map.Bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(map.Size));
    PutU16(map.Bytes.get() + 30, w);
    PutU16(map.Bytes.get() + 32, h);
    map.Bytes[34] = static_cast<uint8_t>(len < 0 ? name.size() : len);
    std::memcpy(map.Bytes.get() + 35, name.data(), name.size());
  }

  uint8_t* Cell(int i) { return model_.map->Bytes.get() + 162 + 16 * i; }

  // Appends a kept definition to the model (creating the list).
  void AddProp(uint8_t slot, std::string_view name, int32_t size, int len = -1) {
    if (!model_.prop_list) model_.prop_list.emplace();
    TPropDef& d = model_.prop_list->Items[model_.prop_list->Count++];
    d.Bytes[0] = slot;
    d.Bytes[1] = static_cast<uint8_t>(len < 0 ? name.size() : len);
    std::memcpy(&d.Bytes[2], name.data(), name.size());
    PutI32(&d.Bytes[24], size);
  }

  void SetTileCount(uint32_t n) { PutU32(&model_.tile_defaults[4], n); }
  uint8_t* TileEntry(int t) { return &model_.tile_defaults[8 + 14 * t]; }

  // Makes every code byte 0x64, so the code list is empty.
  void DropAllCodes() {
    for (int k = 0; k < 8; ++k) model_.settings[188 + 8 * k] = 0x64;
  }

  // Writes the model into a new file and returns its objects; checks that
  // the file is exactly as long as NewFileSize says.
  std::vector<V1Obj> Write() {
    file_ = WriteBytes();
    return ParseV1(file_);
  }

  Bytes WriteBytes() {
    const std::string name = dir_ / "new.vbl";
    {
      TProKVXFile file(name, true);
      WriteNewMap(model_, MapCells(model_), file);
      file.Close();
    }
    Bytes bytes = test::ReadFile(name);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), NewFileSize(ShapeOf(model_)));
    return bytes;
  }

  static const V1Obj* FindObj(const std::vector<V1Obj>& objs, uint16_t type) {
    for (const V1Obj& o : objs) {
      if (o.type == type) return &o;
    }
    return nullptr;
  }

  static std::vector<uint16_t> Types(const std::vector<V1Obj>& objs) {
    std::vector<uint16_t> t;
    for (const V1Obj& o : objs) t.push_back(o.type);
    return t;
  }

  test::TempDir dir_;
  OldMap model_;
  Bytes file_;
};

// The example model: a 3 x 2 map, two definitions (slots 1 and 3), four
// tiles with defaults and seven code list entries. Every object and the
// whole file are compared with fixtures spelled out field by field.
TEST_F(MapWriterTest, FullModelGivesEveryObjectByteForByte) {
  SetMap(3, 2, "Grass");
  const uint16_t tiles[6] = {0x0005, 0xFFFF, 0x01FF, 0x0200, 0x0100, 0x00AB};
  for (int i = 0; i < 6; ++i) {
    PutU16(Cell(i), tiles[i]);
    for (int s = 0; s < 7; ++s)
      PutU16(Cell(i) + 2 + 2 * s, static_cast<uint16_t>(0xA000 | (i << 4) | s));
  }
  // The 16-byte tail after the cells is loaded but never used.
  std::memset(model_.map->Bytes.get() + 162 + 16 * 6, 0xEE, 16);
  AddProp(1, "Height", 16);
  AddProp(3, "Owner", 8);
  SetTileCount(4);
  for (int t = 0; t < 6; ++t) {  // entries 4 and 5 lie beyond TileCount
    for (int s = 0; s < 7; ++s)
      PutU16(TileEntry(t) + 2 * s, static_cast<uint16_t>(0xB000 | (t << 4) | s));
  }
  for (int i = 0; i < kOldOptionsSize; ++i) model_.options[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < kOldPairSize; ++i) model_.pair[i] = static_cast<uint8_t>(0x40 + i);
  model_.settings.fill(0xEE);  // every byte not set below must stay out of the file
  std::memcpy(&model_.settings[2], "Level one\0XYZ", 13);
  model_.settings[130] = 0x81;
  std::memcpy(&model_.settings[131], "Alice\0Q", 7);
  std::memcpy(&model_.settings[151], "Bob", 4);
  model_.settings[171] = 0x82;
  PutU16(&model_.settings[172], 0x1234);
  PutU16(&model_.settings[174], 0x5678);
  const uint8_t codes[8] = {0x00, 0x64, 0x65, 0x66, 0x67, 0x14, 0xF4, 0xFF};
  for (int k = 0; k < 8; ++k) {
    model_.settings[188 + 8 * k] = codes[k];
    PutU32(&model_.settings[188 + 8 * k + 4], 1000 + k);
  }
  PutU16(&model_.settings[252], 0x9ABC);

  const Bytes map_obj =
      Concat({Zeros(128), U32(3), U32(2), U32(2), Text("Grass", 256), U32(4), U32(2)});
  const Bytes cells = {0x00, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x00, 0x01, 0xFF,
                       0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAB};
  const Bytes prop_defs =
      Concat({U32(0), U32(16), Text("Height", 32), U32(0), U32(8), Text("Owner", 32)});
  Bytes cell_values;
  for (int slot : {1, 3}) {
    for (int i = 0; i < 6; ++i)
      AppendU16(cell_values, static_cast<uint16_t>(0xA000 | (i << 4) | slot));
  }
  Bytes tile_defaults;
  for (int slot : {1, 3}) {
    for (int t = 0; t < 4; ++t)
      AppendU16(tile_defaults, static_cast<uint16_t>(0xB000 | (t << 4) | slot));
  }
  const Bytes options = {5,  6,  7,  8,  9,  10, 11, 12,  // old options 4..7, 8..11
                         37, 15, 17, 18, 38,              // bytes 36, 14, 16, 17, 37
                         13, 14,                          // 16-bit at 12
                         16, 0,                           // byte 15 widened
                         19, 20, 21, 22, 23, 24,          // 16-bit at 18, 20, 22
                         25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  Bytes pair;
  for (int i = 4; i < 28; ++i) pair.push_back(static_cast<uint8_t>(0x40 + i));
  Bytes settings = Concat({Text("Level one", 255),
                           {0x81},
                           Text("Alice", 40),
                           Text("Bob", 40),
                           {0x82, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A},
                           Zeros(7),
                           {7, 0}});
  Bytes code_list;
  const uint8_t new_codes[7] = {11, 1, 9, 10, 31, 255, 10};
  const uint32_t values[7] = {1000, 1002, 1003, 1004, 1005, 1006, 1007};
  for (int c = 0; c < 7; ++c) {
    AppendBytes(code_list, Bytes{new_codes[c], 0, 0, 0});
    AppendU32(code_list, values[c]);
  }

  const std::vector<V1Obj> objs = Write();
  ASSERT_EQ(objs.size(), 10u);
  const struct {
    uint16_t type, id, master;
    size_t size;
    Bytes body;
  } want[10] = {
      {1, 0, 0, 266, ProducerBody()}, {2, 1, 0, 404, map_obj},    {3, 2, 1, 18, cells},
      {4, 3, 1, 80, prop_defs},       {5, 4, 1, 24, cell_values}, {6, 5, 1, 16, tile_defaults},
      {7, 6, 1, 35, options},         {8, 7, 1, 24, pair},        {9, 8, 1, 352, settings},
      {10, 9, 8, 56, code_list},
  };
  Bytes whole = {'K', 'V', 'X', '1'};
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE("object " + std::to_string(k + 1));
    EXPECT_EQ(objs[k].type, want[k].type);
    EXPECT_EQ(objs[k].id, want[k].id);
    EXPECT_EQ(objs[k].master, want[k].master);
    ASSERT_EQ(want[k].body.size(), want[k].size);  // the fixture itself
    EXPECT_EQ(Hex(objs[k].body), Hex(want[k].body));
    AppendBytes(whole, V1Object(want[k].type, want[k].id, want[k].master, want[k].body));
  }
  EXPECT_EQ(file_.size(), 4u + 10 * 20 + 266 + 404 + 18 + 80 + 24 + 16 + 35 + 24 + 352 + 56);
  EXPECT_EQ(Hex(file_), Hex(whole));
}

TEST_F(MapWriterTest, WithoutMapObjectTheMapIsEmptyAndCellObjectsAreLeftOut) {
  AddProp(0, "h", 4);
  SetTileCount(2);
  const std::vector<V1Obj> objs = Write();
  EXPECT_EQ(Types(objs), (std::vector<uint16_t>{1, 2, 4, 6, 7, 8, 9, 10}));
  const V1Obj* map = FindObj(objs, 2);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(Hex(map->body),
            Hex(Concat({Zeros(128), U32(0), U32(0), U32(1), Zeros(256), U32(2), U32(2)})));
  EXPECT_EQ(FindObj(objs, 6)->body.size(), 2u * 2 * 1);
}

TEST_F(MapWriterTest, WithoutPropListPIsZeroAndDefinitionsAreLeftOut) {
  SetMap(2, 1, "t");
  SetTileCount(5);
  const std::vector<V1Obj> objs = Write();
  EXPECT_EQ(Types(objs), (std::vector<uint16_t>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(GetU32(FindObj(objs, 2)->body.data() + 136), 0u);
  EXPECT_EQ(GetU32(FindObj(objs, 2)->body.data() + 396), 5u);
  EXPECT_EQ(FindObj(objs, 3)->body.size(), 6u);
  EXPECT_EQ(FindObj(objs, 5)->body.size(), 0u);
  EXPECT_EQ(FindObj(objs, 6)->body.size(), 0u);
}

TEST_F(MapWriterTest, EmptyShapesAreWrittenAsEmptyObjects) {
  // Width 0, an empty list present, TileCount 0, all codes dropped: every
  // object that depends on them is still written, with data size 0.
  SetMap(0, 7, "");
  model_.prop_list.emplace();
  DropAllCodes();
  const std::vector<V1Obj> objs = Write();
  ASSERT_EQ(Types(objs), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (const uint16_t type : std::initializer_list<uint16_t>{3, 4, 5, 6, 10})
    EXPECT_EQ(FindObj(objs, type)->body.size(), 0u) << type;
  const Bytes& map = FindObj(objs, 2)->body;
  EXPECT_EQ(GetU32(map.data() + 128), 0u);
  EXPECT_EQ(GetU32(map.data() + 132), 7u);
  EXPECT_EQ(Hex(Bytes(map.begin() + 140, map.begin() + 396)), Hex(Zeros(256)));
  EXPECT_EQ(GetU16(FindObj(objs, 9)->body.data() + 350), 0u);
}

TEST_F(MapWriterTest, SlotsBeyondSixGiveZeroPlanes) {
  // Every byte of the cells and tile entries is non-zero, so a plane read
  // from a neighbouring cell or past an entry would show.
  SetMap(2, 2, "");
  std::memset(model_.map->Bytes.get() + 162, 0xCC, 16 * 4 + 16);
  for (int i = 0; i < 4; ++i) PutU16(Cell(i) + 2 + 2 * 6, static_cast<uint16_t>(0x0600 | i));
  AddProp(7, "seven", 1);
  AddProp(6, "six", 1);
  AddProp(30, "thirty", 1);
  SetTileCount(3);
  std::memset(&model_.tile_defaults[8], 0xDD, 14 * 384);
  for (int t = 0; t < 3; ++t) PutU16(TileEntry(t) + 12, static_cast<uint16_t>(0x0700 | t));
  const std::vector<V1Obj> objs = Write();
  Bytes cell_values = Zeros(8);
  for (int i = 0; i < 4; ++i) AppendU16(cell_values, static_cast<uint16_t>(0x0600 | i));
  AppendBytes(cell_values, Zeros(8));
  EXPECT_EQ(Hex(FindObj(objs, 5)->body), Hex(cell_values));
  Bytes tile_defaults = Zeros(6);
  for (int t = 0; t < 3; ++t) AppendU16(tile_defaults, static_cast<uint16_t>(0x0700 | t));
  AppendBytes(tile_defaults, Zeros(6));
  EXPECT_EQ(Hex(FindObj(objs, 6)->body), Hex(tile_defaults));
}

TEST_F(MapWriterTest, TileCountAbove384IsCutTo384InBothPlaces) {
  AddProp(2, "p", 1);
  for (int t = 0; t < 384; ++t) PutU16(TileEntry(t) + 4, static_cast<uint16_t>(t));
  const struct {
    uint32_t tile_count, n;
  } cases[] = {
      {0, 0},      {384, 384},        {385, 384},
      {1000, 384}, {0xFFFFFFFF, 384},  // would be negative if read as signed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tile_count);
    SetTileCount(c.tile_count);
    const std::vector<V1Obj> objs = Write();
    EXPECT_EQ(GetU32(FindObj(objs, 2)->body.data() + 396), c.n);
    const Bytes& tiles = FindObj(objs, 6)->body;
    ASSERT_EQ(tiles.size(), 2 * c.n);
    for (uint32_t t = 0; t < c.n; ++t) ASSERT_EQ(GetU16(tiles.data() + 2 * t), t);
  }
}

TEST_F(MapWriterTest, TextsAreCutToTheirOldFields) {
  // Length bytes that claim more than the old field holds.
  SetMap(1, 1, std::string(140, 'T'), 255);
  // A name that fills its 22 places, followed by a Size whose bytes are
  // letters: a name read past its field would take them.
  AddProp(0, std::string(22, 'N'), 0x41414141, 200);
  AddProp(1, std::string_view("ab\0cd", 5), 1);  // a zero inside ends the name
  // Settings texts without a zero byte in their fields.
  std::memset(&model_.settings[2], 'x', 128);
  std::memset(&model_.settings[131], 'y', 20);
  std::memset(&model_.settings[151], 'z', 20);
  model_.settings[130] = 0;  // right after the first field; it is a field of its own
  const std::vector<V1Obj> objs = Write();
  const Bytes& map = FindObj(objs, 2)->body;
  EXPECT_EQ(Hex(Bytes(map.begin() + 140, map.begin() + 396)),
            Hex(Text(std::string(127, 'T'), 256)));
  const Bytes& defs = FindObj(objs, 4)->body;
  EXPECT_EQ(Hex(Bytes(defs.begin() + 8, defs.begin() + 40)), Hex(Text(std::string(22, 'N'), 32)));
  EXPECT_EQ(Hex(Bytes(defs.begin() + 48, defs.begin() + 80)), Hex(Text("ab", 32)));
  const Bytes& settings = FindObj(objs, 9)->body;
  EXPECT_EQ(Hex(Bytes(settings.begin(), settings.begin() + 255)),
            Hex(Text(std::string(128, 'x'), 255)));
  EXPECT_EQ(Hex(Bytes(settings.begin() + 256, settings.begin() + 296)),
            Hex(Text(std::string(20, 'y'), 40)));
  EXPECT_EQ(Hex(Bytes(settings.begin() + 296, settings.begin() + 336)),
            Hex(Text(std::string(20, 'z'), 40)));
}

TEST_F(MapWriterTest, LongestSettingsTextsFillTheirPlaces) {
  std::memset(&model_.settings[2], 'a', 127);
  std::memset(&model_.settings[131], 'b', 19);
  std::memset(&model_.settings[151], 'c', 19);
  const std::vector<V1Obj> objs = Write();
  const Bytes& settings = FindObj(objs, 9)->body;
  EXPECT_EQ(Hex(Bytes(settings.begin(), settings.begin() + 255)),
            Hex(Text(std::string(127, 'a'), 255)));
  EXPECT_EQ(Hex(Bytes(settings.begin() + 256, settings.begin() + 296)),
            Hex(Text(std::string(19, 'b'), 40)));
  EXPECT_EQ(Hex(Bytes(settings.begin() + 296, settings.begin() + 336)),
            Hex(Text(std::string(19, 'c'), 40)));
}

TEST(NewCodeTest, MapsEveryKindOfCode) {
  const struct {
    uint8_t old_code;
    int new_code;
  } cases[] = {
      {0x00, 11},   {0x14, 31}, {0x63, 0x6E},  // the plain rule: b + 11
      {0xF4, 255},  {0xF5, 0},  {0xFF, 10},    // and it wraps past 255
      {0x64, -1},                              // dropped
      {0x65, 1},    {0x66, 9},  {0x67, 10},    // the three letters with codes of their own
      {0x68, 0x73},
  };
  for (const auto& c : cases) EXPECT_EQ(NewCode(c.old_code), c.new_code) << int{c.old_code};
}

TEST_F(MapWriterTest, DroppedCodesCloseUpTheList) {
  const struct {
    uint8_t codes[8];
    Bytes list;  // the new codes, in order
  } cases[] = {
      {{0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64}, {}},
      {{0x64, 1, 2, 0x64, 3, 4, 5, 0x64}, {12, 13, 14, 15, 16}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.list));
    Bytes want;
    for (int k = 0; k < 8; ++k) {
      model_.settings[188 + 8 * k] = c.codes[k];
      std::memset(&model_.settings[188 + 8 * k + 1], 0xEE, 3);  // never read
      PutU32(&model_.settings[188 + 8 * k + 4], 0x01020300u + k);
      if (c.codes[k] != 0x64) {
        AppendBytes(want, Bytes{static_cast<uint8_t>(NewCode(c.codes[k])), 0, 0, 0});
        AppendU32(want, 0x01020300u + k);
      }
    }
    const std::vector<V1Obj> objs = Write();
    EXPECT_EQ(Hex(FindObj(objs, 10)->body), Hex(want));
    EXPECT_EQ(FindObj(objs, 10)->master, 8);
    EXPECT_EQ(GetU16(FindObj(objs, 9)->body.data() + 350), c.list.size());
    for (size_t e = 0; e < c.list.size(); ++e) {
      EXPECT_EQ(FindObj(objs, 10)->body[8 * e], c.list[e]);
    }
  }
}

TEST(NewFileSizeTest, AddsHeadersAndBodies) {
  NewMapShape s;  // no map, no definitions, no tiles, no codes
  EXPECT_EQ(NewFileSize(s), 4 + 7 * 20 + 266 + 404 + 35 + 24 + 352);
  s = {3, 2, 2, 4, 7, true, true};
  EXPECT_EQ(NewFileSize(s), 4 + 10 * 20 + 266 + 404 + 18 + 80 + 24 + 16 + 35 + 24 + 352 + 56);
  // The largest map the old buffer allows, with every definition: far past
  // what signed 32-bit positions reach, and computed without overflow.
  s = {65535, 65535, 31, 384, 8, true, true};
  EXPECT_EQ(NewFileSize(s), 4 + 10 * 20 + 266 + 404 + 3 * 65535LL * 65535 + 40 * 31 +
                                2 * 31 * 65535LL * 65535 + 2 * 384 * 31 + 35 + 24 + 352 + 64);
}

}  // namespace
}  // namespace vorbel
