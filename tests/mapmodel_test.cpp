// Loading the version-0 map model from hand-made old files.
#include "mapmodel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "coding.h"
#include "convert.h"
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
using test::V0Object;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The body of an old map object of w x h cells: 30 bytes of filler, Width,
// Height, a tile set name, then cells and tail as a byte pattern.
Bytes MapBody(uint16_t w, uint16_t h, std::string_view tile_set = "Grass") {
  Bytes b = Pattern(30, 0x11);
  AppendU16(b, w);
  AppendU16(b, h);
  AppendU8(b, static_cast<uint8_t>(tile_set.size()));
  AppendBytes(b, tile_set);
  b.resize(162, 0);
  AppendBytes(b, Pattern(16 * size_t{w} * h + 16, 0x23));
  return b;
}

// One 28-byte old property definition.
Bytes Def(std::string_view name, int32_t size, uint8_t byte0 = 0xAA) {
  Bytes b{byte0};
  AppendU8(b, static_cast<uint8_t>(name.size()));
  AppendBytes(b, name);
  b.resize(24, 0);
  AppendU32(b, static_cast<uint32_t>(size));
  return b;
}

// The body of an old property definition object: 2 bytes of filler, Count,
// then the definitions.
Bytes PropBody(uint16_t count, const std::vector<Bytes>& defs) {
  Bytes b{0x5A, 0x5A};
  AppendU16(b, count);
  for (const Bytes& d : defs) AppendBytes(b, d);
  return b;
}

Bytes OldFileBytes(std::initializer_list<Bytes> objects) {
  Bytes b = {'K', 'V', 'X', '0'};
  for (const Bytes& o : objects) AppendBytes(b, o);
  return b;
}

// The bytes of a part of the model.
template <size_t N>
Bytes Part(const std::array<uint8_t, N>& part) {
  return Bytes(part.begin(), part.end());
}

class MapModelTest : public ::testing::Test {
 protected:
  // Writes an old file and loads the model from it into model_.
  void Load(const Bytes& file) {
    const std::string name = dir_ / "old.vbl";
    test::WriteFile(name, file);
    model_ = OldMap();
    TKVXFile old_file(name, false);
    model_ = LoadOldMap(old_file);
  }

  Bytes MapBytes() const {
    return Bytes(model_.map->Bytes.get(), model_.map->Bytes.get() + model_.map->Size);
  }

  // The name of a kept definition, as its length byte gives it.
  static std::string Name(const TPropDef& d) {
    return std::string(reinterpret_cast<const char*>(&d.Bytes[2]), d.Bytes[1]);
  }

  test::TempDir dir_;
  OldMap model_;
};

TEST_F(MapModelTest, LoadsEveryObjectIntoItsMember) {
  const Bytes map = MapBody(3, 2);
  const Bytes b10 = Pattern(256, 1), b11 = Pattern(5384, 2), b12 = Pattern(40, 3),
              b15 = Pattern(28, 4);
  Load(OldFileBytes({V0Object(10, 1, b10), V0Object(8, 1, map), V0Object(11, 1, b11),
                     V0Object(9, 1, PropBody(2, {Def("h", 4), Def("o", 9)})), V0Object(12, 1, b12),
                     V0Object(15, 1, b15)}));
  ASSERT_TRUE(model_.map);
  EXPECT_EQ(model_.map->Width(), 3);
  EXPECT_EQ(model_.map->Height(), 2);
  EXPECT_EQ(model_.map->Size, 178 + 16 * 6);
  EXPECT_EQ(Hex(MapBytes()), Hex(map));
  EXPECT_EQ(Hex(Part(model_.settings)), Hex(b10));
  EXPECT_EQ(Hex(Part(model_.tile_defaults)), Hex(b11));
  EXPECT_EQ(Hex(Part(model_.options)), Hex(b12));
  EXPECT_EQ(Hex(Part(model_.pair)), Hex(b15));
  ASSERT_TRUE(model_.prop_list);
  EXPECT_EQ(model_.prop_list->Count, 2);
}

TEST_F(MapModelTest, MapObjectLoadRules) {
  const Bytes full = MapBody(4, 3);
  const struct {
    const char* what;
    Bytes file;
    bool present;
    int64_t size;
    Bytes content;  // the whole of the map's bytes
  } cases[] = {
      {"missing", OldFileBytes({V0Object(10, 1, Bytes(10, 1))}), false, 0, {}},
      {"31 bytes: Width is byte 30, Height 0",
       OldFileBytes({V0Object(8, 1, Concat({Pattern(30, 0), {0x05}}))}), true, 178,
       Concat({Pattern(30, 0), {0x05}, Bytes(147, 0)})},
      {"width 0", OldFileBytes({V0Object(8, 1, MapBody(0, 9))}), true, 178, MapBody(0, 9)},
      {"cut inside the cells: the rest reads as zero",
       OldFileBytes({V0Object(8, 1, Bytes(full.begin(), full.begin() + 162 + 16 * 5 + 3))}), true,
       178 + 16 * 12,
       Concat({Bytes(full.begin(), full.begin() + 162 + 16 * 5 + 3), Bytes(16 * 7 - 3 + 16, 0)})},
      {"longer: the surplus is not loaded",
       OldFileBytes({V0Object(8, 1, Concat({full, Bytes(100, 0xEE)}))}), true, 178 + 16 * 12, full},
      {"duplicates: the first in file order",
       OldFileBytes({V0Object(8, 1, full), V0Object(8, 1, MapBody(1, 1))}), true, 178 + 16 * 12,
       full},
      {"other ids and types are not the map",
       OldFileBytes({V0Object(8, 2, full), V0Object(7, 1, full)}),
       false,
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.file);
    ASSERT_EQ(model_.map.has_value(), c.present);
    if (!c.present) continue;
    EXPECT_EQ(model_.map->Size, c.size);
    EXPECT_EQ(Hex(MapBytes()), Hex(c.content));
  }
}

TEST_F(MapModelTest, BlockLoadRules) {
  struct Block {
    uint16_t type;
    const uint8_t* data;
    size_t size;
  };
  const Block blocks[] = {{10, model_.settings.data(), 256},
                          {11, model_.tile_defaults.data(), 5384},
                          {12, model_.options.data(), 40},
                          {15, model_.pair.data(), 28}};
  for (const Block& blk : blocks) {
    SCOPED_TRACE(blk.type);
    const Bytes body = Pattern(blk.size + 20, static_cast<uint8_t>(blk.type));
    const Bytes first(body.begin(), body.begin() + static_cast<ptrdiff_t>(blk.size));
    const struct {
      const char* what;
      Bytes file;
      Bytes want;
    } cases[] = {
        {"missing", OldFileBytes({V0Object(blk.type, 2, body)}), Bytes(blk.size, 0)},
        {"short", OldFileBytes({V0Object(blk.type, 1, Bytes(body.begin(), body.begin() + 5))}),
         Concat({Bytes(body.begin(), body.begin() + 5), Bytes(blk.size - 5, 0)})},
        {"long", OldFileBytes({V0Object(blk.type, 1, body)}), first},
        // A lookup that misses leaves the last object current; when that
        // one has the key, it is taken without a new walk.
        {"duplicate, the last current",
         OldFileBytes({V0Object(blk.type, 1, body), V0Object(blk.type, 1, Bytes(9, 1))}),
         Concat({Bytes(9, 1), Bytes(blk.size - 9, 0)})},
        {"duplicate, walked from the first",
         OldFileBytes({V0Object(blk.type, 1, body), V0Object(blk.type, 1, Bytes(9, 1)),
                       V0Object(99, 1, {})}),
         first},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Load(c.file);
      EXPECT_EQ(Hex(Bytes(blk.data, blk.data + blk.size)), Hex(c.want));
    }
  }
}

TEST_F(MapModelTest, PropertyDefinitionRules) {
  std::vector<Bytes> forty;
  for (int p = 0; p < 40; ++p)
    forty.push_back(Def(std::string("p").append(std::to_string(p)), p + 1));
  const struct {
    const char* what;
    Bytes body;
    std::vector<int> slots;  // SlotIndex of each kept entry, in order
  } cases[] = {
      {"Count 0 gives a present, empty list", PropBody(0, {Def("a", 1)}), {}},
      {"the keep rule",
       PropBody(5, {Def("a", 0), Def("b", 16), Def("c", -5), Def("", 8), Def("e", 2)}),
       {1, 4}},
      {"largest Size kept, top bit set dropped",
       PropBody(2, {Def("a", 0x7FFFFFFF), Def("b", static_cast<int32_t>(0x80000000))}),
       {0}},
      {"Count above 31: only 31 examined",
       PropBody(40, forty),
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
      {"Count 10 with 3 definitions: the rest read as empty",
       PropBody(10, {Def("a", 1), Def("b", 1), Def("c", 1)}),
       {0, 1, 2}},
      {"cut inside a Size: its low byte is there, the rest reads as zero",
       [] {
         Bytes b = PropBody(2, {Def("a", 1), Def("b", 0x7F000001)});
         b.resize(b.size() - 3);
         return b;
       }(),
       {0, 1}},
      {"cut right after byte 0 of a definition: its name reads as empty",
       [] {
         Bytes b = PropBody(2, {Def("a", 1), Def("b", 1)});
         b.resize(4 + 28 + 1);
         return b;
       }(),
       {0}},
      {"Count beyond 31 definitions of which none is kept", PropBody(65535, {}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load(OldFileBytes({V0Object(9, 1, c.body)}));
    ASSERT_TRUE(model_.prop_list);
    ASSERT_EQ(model_.prop_list->Count, c.slots.size());
    for (size_t e = 0; e < c.slots.size(); ++e) {
      EXPECT_EQ(model_.prop_list->Items[e].SlotIndex(), c.slots[e]) << e;
      EXPECT_GT(model_.prop_list->Items[e].Size(), 0);
    }
  }
}

TEST_F(MapModelTest, KeptEntryIsTheDefinitionWithSlotIndexInByteZero) {
  Load(OldFileBytes(
      {V0Object(9, 1, PropBody(3, {Def("", 5), Def("skip", 0), Def("Height", 77, 0xFE)}))}));
  ASSERT_TRUE(model_.prop_list);
  ASSERT_EQ(model_.prop_list->Count, 1);
  const TPropDef& d = model_.prop_list->Items[0];
  Bytes want = Def("Height", 77, 2);
  EXPECT_EQ(Hex(Bytes(d.Bytes.begin(), d.Bytes.end())), Hex(want));
  EXPECT_EQ(Name(d), "Height");
  EXPECT_EQ(d.Size(), 77);
}

TEST_F(MapModelTest, NothingSurvivesIntoTheNextFile) {
  Load(OldFileBytes({V0Object(8, 1, MapBody(2, 2)), V0Object(9, 1, PropBody(1, {Def("a", 1)})),
                     V0Object(10, 1, Pattern(256, 9)), V0Object(12, 1, Pattern(40, 9))}));
  ASSERT_TRUE(model_.map);
  ASSERT_TRUE(model_.prop_list);
  Load(OldFileBytes({V0Object(12, 1, Bytes(3, 0x77))}));
  EXPECT_FALSE(model_.map);
  EXPECT_FALSE(model_.prop_list);
  EXPECT_EQ(Hex(Part(model_.settings)), Hex(Bytes(256, 0)));
  EXPECT_EQ(Hex(Part(model_.options)), Hex(Concat({Bytes(3, 0x77), Bytes(37, 0)})));
}

TEST_F(MapModelTest, HugeMapIsTooLargeBeforeAnythingIsAllocated) {
  // 178 + 16 * 65535 * 65535 bytes would be needed for the old map alone.
  Bytes head = Bytes(30, 0);
  AppendU16(head, 65535);
  AppendU16(head, 65535);
  const Bytes file = OldFileBytes({V0Object(8, 1, head), V0Object(10, 1, Pattern(256, 1))});
  EXPECT_THROW(Load(file), ETooLarge);
  EXPECT_FALSE(model_.map);
}

// SummarizeOldMap answers for a file without loading its cells.
TEST_F(MapModelTest, TooLargeIsJudgedFromTheSmallObjects) {
  auto head = [](uint16_t w, uint16_t h) {
    Bytes b(30, 0);
    AppendU16(b, w);
    AppendU16(b, h);
    return b;
  };
  std::vector<Bytes> defs31;
  for (int p = 0; p < 31; ++p) defs31.push_back(Def("p", 1));
  const struct {
    const char* what;
    Bytes file;
    bool too_large;
  } cases[] = {
      {"small map", OldFileBytes({V0Object(8, 1, MapBody(3, 2))}), false},
      {"no map object", OldFileBytes({V0Object(9, 1, PropBody(31, defs31))}), false},
      {"old buffer too large", OldFileBytes({V0Object(8, 1, head(65535, 65535))}), true},
      // 8000 x 8000 cells fit the old buffer (about 1 GB), but 31 planes of
      // values make a new file of about 4 GB.
      {"new file too large",
       OldFileBytes({V0Object(8, 1, head(8000, 8000)), V0Object(9, 1, PropBody(31, defs31))}),
       true},
      {"the same map with one definition fits",
       OldFileBytes({V0Object(8, 1, head(8000, 8000)), V0Object(9, 1, PropBody(1, defs31))}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir_ / "check.vbl";
    test::WriteFile(name, c.file);
    TKVXFile file(name, false);
    EXPECT_EQ(SummarizeOldMap(file).too_large, c.too_large);
  }
}

// A key that occurs twice: a lookup takes the current object when it has
// the key, so which (9, 1) the load takes follows from the lookups before
// it. Here (15, 1) and (12, 1) are missing, each lookup for them ends on
// the last object, and the load takes the last (9, 1). The verdict is
// taken of that one too: 8000 x 8000 cells fit the old buffer (about 1 GB),
// and with no definitions the new file (about 192 MB) fits, with 31 (about
// 4 GB) it does not.
TEST_F(MapModelTest, TooLargeJudgesTheObjectsThatTheLoadTakes) {
  Bytes head(30, 0);
  AppendU16(head, 8000);
  AppendU16(head, 8000);
  std::vector<Bytes> defs31;
  for (int p = 0; p < 31; ++p) defs31.push_back(Def("p", 1));
  const Bytes none = V0Object(9, 1, PropBody(0, {}));
  const Bytes all = V0Object(9, 1, PropBody(31, defs31));
  const struct {
    const char* what;
    Bytes file;
    bool too_large;
  } cases[] = {
      {"31 definitions first, none last", OldFileBytes({V0Object(8, 1, head), all, none}), false},
      {"none first, 31 definitions last", OldFileBytes({V0Object(8, 1, head), none, all}), true},
      // With (12, 1) found, the lookup of (9, 1) starts again from the
      // first object and takes the first one.
      {"31 first, none last, and a (12, 1) object",
       OldFileBytes({V0Object(8, 1, head), all, none, V0Object(12, 1, Bytes(40, 1))}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir_ / "dup.vbl";
    test::WriteFile(name, c.file);
    {
      TKVXFile file(name, false);
      EXPECT_EQ(SummarizeOldMap(file).too_large, c.too_large);
    }
    if (c.too_large) {
      EXPECT_THROW(Load(c.file), ETooLarge);
      continue;
    }
    Load(c.file);
    ASSERT_TRUE(model_.map && model_.prop_list);
    EXPECT_EQ(model_.map->Width(), 8000);
    EXPECT_TRUE(model_.map->CellsInFile);
    EXPECT_EQ(model_.prop_list->Count, 0);
    EXPECT_FALSE(TooLargeToConvert(ShapeOf(model_)));
  }
}

// The cells of a map, a piece at a time: a small map's are the model's own
// bytes; a large map's stay in the old file and are read from it, zero
// where the object ends; and a large map's cells cannot be had without
// their file.
TEST_F(MapModelTest, MapCellsComeFromTheModelOrFromTheOldFile) {
  const Bytes small_body = MapBody(3, 2);
  Load(OldFileBytes({V0Object(8, 1, small_body)}));
  {
    const MapCells cells(model_);
    ASSERT_EQ(cells.Count(), 6);
    EXPECT_FALSE(cells.FromFile());
    const uint8_t* got = cells.Read(4, 2, nullptr);
    EXPECT_EQ(Hex(Bytes(got, got + 32)),
              Hex(Bytes(small_body.begin() + 162 + 64, small_body.begin() + 162 + 96)));
  }

  constexpr uint16_t kSide = 300;  // 90,000 cells: more than one piece
  Bytes body = MapBody(kSide, kSide);
  const int64_t last = int64_t{kSide} * kSide - 1;
  const size_t at = TMapData::kCells + TMapData::kCellSize * static_cast<size_t>(last);
  body.resize(at + 5);  // the last cell is cut after 5 bytes
  const std::string name = dir_ / "large.vbl";
  test::WriteFile(name, OldFileBytes({V0Object(8, 1, body), V0Object(12, 1, Bytes(40, 1))}));
  TKVXFile file(name, false);
  const OldMap model = LoadOldMap(file);
  ASSERT_TRUE(model.map && model.map->CellsInFile);
  EXPECT_THROW(MapCells{model}, std::invalid_argument);
  const MapCells cells(model, file);
  ASSERT_EQ(cells.Count(), last + 1);
  ASSERT_TRUE(cells.FromFile());
  EXPECT_EQ(cells.FileOffset(), 4 + 8 + TMapData::kCells);
  std::array<uint8_t, 2 * TMapData::kCellSize> two{};
  const uint8_t* got = cells.Read(last - 1, 2, two.data());
  EXPECT_EQ(got, two.data());
  EXPECT_EQ(Hex(Bytes(got, got + 2 * TMapData::kCellSize)),
            Hex(Concat({Bytes(body.end() - TMapData::kCellSize - 5, body.end()),
                        Bytes(TMapData::kCellSize - 5, 0)})));
  // What the model holds itself stays in it.
  EXPECT_EQ(model.map->Width(), kSide);
}

}  // namespace
}  // namespace vorbel
