// The picture of a map: the palette, the size, and pictures of hand-made
// maps of both versions compared pixel for pixel with the expected ones.
#include "mappicture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "platform.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::AppendU16;
using test::AppendU32;
using test::AppendU8;
using test::Bytes;
using test::Concat;
using test::TempDir;
using test::V0Object;
using test::V0ObjectSized;
using test::V1Object;
using test::WriteFile;

// One pixel as R, G, B, A.
using Pixel = std::array<uint8_t, 4>;

Pixel Opaque(uint32_t tile) {
  const uint32_t c = TileColour(tile);
  return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
          255};
}

constexpr Pixel kClear = {0, 0, 0, 0};

// The mean of the colours of tiles, rounded, as opaque as tiles.size() of
// cells.
Pixel Mean(const std::vector<uint32_t>& tiles, size_t cells) {
  uint32_t sum[3] = {};
  for (uint32_t t : tiles) {
    const Pixel p = Opaque(t);
    for (int i = 0; i < 3; ++i) sum[i] += p[i];
  }
  const auto n = static_cast<uint32_t>(tiles.size());
  const auto total = static_cast<uint32_t>(cells);
  return {static_cast<uint8_t>((sum[0] + n / 2) / n), static_cast<uint8_t>((sum[1] + n / 2) / n),
          static_cast<uint8_t>((sum[2] + n / 2) / n),
          static_cast<uint8_t>((255 * n + total / 2) / total)};
}

std::vector<Pixel> PixelsOf(const MapPicture& picture) {
  EXPECT_EQ(picture.rgba.size(), size_t{4} * picture.size.width * picture.size.height);
  std::vector<Pixel> pixels(picture.rgba.size() / 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int k = 0; k < 4; ++k) pixels[i][k] = picture.rgba[4 * i + k];
  }
  return pixels;
}

// The bytes of a version-0 map file of w x h cells whose cells hold the
// tile words (row after row), with the map object claiming all its cells.
Bytes OldMap(uint16_t w, uint16_t h, const std::vector<uint16_t>& tiles) {
  Bytes body(30, 0x11);
  AppendU16(body, w);
  AppendU16(body, h);
  body.resize(162, 0);
  for (uint16_t t : tiles) {
    AppendU16(body, t);
    for (int s = 0; s < 7; ++s) AppendU16(body, static_cast<uint16_t>(0x7000 + s));
  }
  body.resize(162 + 16 * size_t{w} * h + 16, 0);
  return Concat({test::Text("KVX0"), V0Object(12, 1, Bytes(40, 3)), V0Object(8, 1, body)});
}

// The bytes of a version-1 map file of w x h cells with the 24-bit tile
// numbers tiles.
Bytes NewMap(uint32_t w, uint32_t h, const std::vector<uint32_t>& tiles) {
  Bytes map(128, 0);
  AppendU32(map, w);
  AppendU32(map, h);
  map.resize(404, 0);
  Bytes cells;
  for (uint32_t t : tiles) {
    AppendU8(cells, static_cast<uint8_t>(t >> 16));
    AppendU8(cells, static_cast<uint8_t>(t >> 8));
    AppendU8(cells, static_cast<uint8_t>(t));
  }
  return Concat({test::Text("KVX1"), V1Object(1, 0, 0, Bytes(266, 0)), V1Object(2, 1, 0, map),
                 V1Object(3, 2, 1, cells)});
}

MapPicture Draw(const Bytes& file, int side) {
  TempDir dir;
  WriteFile(dir / "map.vbl", file);
  return DrawMapPicture(dir / "map.vbl", side);
}

// Rec. 709 luma, and a distance between colours weighted for the eye.
double Luma(const Pixel& p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }
double Distance(const Pixel& a, const Pixel& b) {
  const double r = (a[0] + b[0]) / 2.0, dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return std::sqrt((2 + r / 256) * dr * dr + 4 * dg * dg + (2 + (255 - r) / 256) * db * db);
}

TEST(TileColour, TileZeroIsTheDarkestAndNeighboursAreFarApart) {
  std::set<uint32_t> colours;
  for (uint32_t t = 0; t < kPaletteSize; ++t) colours.insert(TileColour(t));
  EXPECT_EQ(colours.size(), size_t{kPaletteSize});
  EXPECT_EQ(TileColour(0), 0x000000u);
  for (uint32_t t = 1; t < kPaletteSize; ++t) {
    EXPECT_GT(Luma(Opaque(t)), 40) << "tile " << t << " is hardly brighter than tile 0";
  }
  // The weighted distance runs from 0 to about 765; neighbours keep well
  // over a fifth of it.
  for (uint32_t t = 1; t + 1 < kPaletteSize; ++t) {
    EXPECT_GT(Distance(Opaque(t), Opaque(t + 1)), 200) << "tiles " << t << " and " << t + 1;
  }
}

TEST(TileColour, IsFixedAndTakesTheLowNineBits) {
  // Pictures drawn once (the file manager keeps them) stay right.
  EXPECT_EQ(TileColour(1), 0x2C5ACDu);
  EXPECT_EQ(TileColour(2), 0x7BA048u);
  EXPECT_EQ(TileColour(511), TileColour(0x1FF));
  EXPECT_EQ(TileColour(512 + 7), TileColour(7));
  EXPECT_EQ(TileColour(0xFFFFFF), TileColour(511));
}

TEST(PictureSizeOf, KeepsTheProportionsWithinTheSquare) {
  struct Case {
    int64_t w, h;
    int side;
    PictureSize expected;
  } cases[] = {
      {4, 2, 4, {4, 2}},            // fits exactly
      {4, 2, 9, {8, 4}},            // enlarged by a whole factor, 2
      {1, 100, 256, {2, 200}},      // a column, enlarged twice
      {100, 1, 256, {200, 2}},      // a row
      {1, 1000, 256, {1, 256}},     // shrunk: the short side stays one pixel
      {300, 200, 256, {256, 171}},  // 200 * 256 / 300 = 170.7, rounded
      {4096, 4096, 256, {256, 256}},
      {4096, 2048, 256, {256, 128}},
      {4294967295, 1, 256, {256, 1}},  // the widest a new map can claim
      {0, 5, 256, {0, 0}},             // no cells
      {5, 0, 256, {0, 0}},
      {3, 3, 0, {1, 1}},             // the side is at least one pixel
      {8, 8, 100000, {4096, 4096}},  // and at most kMaxPictureSide
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PictureSizeOf(c.w, c.h, c.side), c.expected)
        << c.w << " x " << c.h << " at " << c.side;
  }
}

// A 4 x 2 map of tiles 0 to 7; tile words with flag bits above bit 8 count
// by their low 9 bits only.
const std::vector<uint16_t> kOldTiles = {0, 1, 2, 3, 4, 0xFE05, 6, 0x0207};
const std::vector<uint32_t> kTiles = {0, 1, 2, 3, 4, 5, 6, 7};

TEST(DrawMapPicture, AFourByTwoMapCellForCellEnlargedAndShrunk) {
  const MapPicture exact = Draw(OldMap(4, 2, kOldTiles), 4);
  EXPECT_EQ(exact.version, 0);
  EXPECT_EQ(exact.map_width, 4);
  EXPECT_EQ(exact.map_height, 2);
  EXPECT_EQ(exact.cells_held, 8);
  ASSERT_EQ(exact.size, (PictureSize{4, 2}));
  std::vector<Pixel> expected;
  for (uint32_t t : kTiles) expected.push_back(Opaque(t));
  EXPECT_EQ(PixelsOf(exact), expected);

  // Twice as large: each cell a square of 2 x 2 pixels.
  const MapPicture enlarged = Draw(OldMap(4, 2, kOldTiles), 9);
  ASSERT_EQ(enlarged.size, (PictureSize{8, 4}));
  const std::vector<Pixel> big = PixelsOf(enlarged);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(big[8 * y + x], Opaque(kTiles[4 * (y / 2) + x / 2])) << x << ", " << y;
    }
  }

  // Half as large: each pixel the mean of a square of 2 x 2 cells.
  const MapPicture shrunk = Draw(OldMap(4, 2, kOldTiles), 2);
  ASSERT_EQ(shrunk.size, (PictureSize{2, 1}));
  EXPECT_EQ(PixelsOf(shrunk), (std::vector<Pixel>{Mean({0, 1, 4, 5}, 4), Mean({2, 3, 6, 7}, 4)}));
}

TEST(DrawMapPicture, ANewMapDrawsAsTheOldOneItWasConvertedFrom) {
  const MapPicture hand_made = Draw(NewMap(4, 2, {0, 1, 2, 3, 4, 0x000205, 6, 0xFF0007}), 4);
  EXPECT_EQ(hand_made.version, 1);
  EXPECT_EQ(hand_made.cells_held, 8);
  std::vector<Pixel> expected;
  for (uint32_t t : kTiles) expected.push_back(Opaque(t));
  EXPECT_EQ(PixelsOf(hand_made), expected);

  TempDir dir(true);
  WriteFile("map.vbl", OldMap(4, 2, kOldTiles));
  const MapPicture before = DrawMapPicture("map.vbl", 8);
  ConvertFile("map.vbl");
  const MapPicture after = DrawMapPicture("map.vbl", 8);
  EXPECT_EQ(after.version, 1);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.rgba, before.rgba);
  EXPECT_EQ(after.modified_ns,
            CurrentFileSystem().Open("map.vbl", OpenMode::kRead)->Identity().modified_ns);
}

TEST(DrawMapPicture, AColumnAndARowKeepTheirProportions) {
  std::vector<uint16_t> tiles(100);
  for (uint16_t i = 0; i < 100; ++i) tiles[i] = static_cast<uint16_t>(i * 5);

  // 1 x 100 at 256: 2 x 200, cell y in rows 2y and 2y + 1.
  const MapPicture column = Draw(OldMap(1, 100, tiles), 256);
  ASSERT_EQ(column.size, (PictureSize{2, 200}));
  const std::vector<Pixel> c = PixelsOf(column);
  for (int y = 0; y < 200; ++y) {
    EXPECT_EQ(c[2 * y], Opaque(tiles[y / 2])) << y;
    EXPECT_EQ(c[2 * y + 1], Opaque(tiles[y / 2])) << y;
  }

  // 100 x 1 at 30: 30 x 1, pixel px the mean of the cells x with
  // x * 30 / 100 = px (three or four of them).
  const MapPicture row = Draw(OldMap(100, 1, tiles), 30);
  ASSERT_EQ(row.size, (PictureSize{30, 1}));
  const std::vector<Pixel> r = PixelsOf(row);
  for (int px = 0; px < 30; ++px) {
    std::vector<uint32_t> covered;
    for (int x = 0; x < 100; ++x) {
      if (x * 30 / 100 == px) covered.push_back(tiles[x]);
    }
    EXPECT_EQ(r[px], Mean(covered, covered.size())) << px;
  }
}

TEST(DrawMapPicture, AMapOfSeveralPiecesIsTheMeanOfEachBlock) {
  // 400 x 400 cells are three pieces of reading, whose ends fall inside
  // rows; 400 to 256 pixels gives blocks of one or two cells each way.
  constexpr int kSide = 400, kPixels = 256;
  std::vector<uint16_t> tiles(kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) tiles[i] = static_cast<uint16_t>((i * 7919) % 1024);
  int asked = 0;
  TempDir dir;
  WriteFile(dir / "big.vbl", OldMap(kSide, kSide, tiles));
  const MapPicture picture = DrawMapPicture(dir / "big.vbl", kPixels, [&asked] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(picture.size, (PictureSize{kPixels, kPixels}));
  const std::vector<Pixel> pixels = PixelsOf(picture);
  for (int py = 0; py < kPixels; ++py) {
    for (int px = 0; px < kPixels; ++px) {
      std::vector<uint32_t> covered;
      for (int y = 0; y < kSide; ++y) {
        if (y * kPixels / kSide != py) continue;
        for (int x = 0; x < kSide; ++x) {
          if (x * kPixels / kSide == px) covered.push_back(tiles[kSide * y + x]);
        }
      }
      ASSERT_EQ(pixels[kPixels * py + px], Mean(covered, covered.size())) << px << ", " << py;
    }
  }
}

TEST(DrawMapPicture, ACutShortMapDrawsTheCellsItHoldsAndLeavesTheRestClear) {
  // The file ends inside the sixth cell of the 4 x 2 map.
  Bytes old_map = OldMap(4, 2, kOldTiles);
  old_map.resize(old_map.size() - 16 - 16 * 3 + 5);
  const MapPicture exact = Draw(old_map, 4);
  EXPECT_EQ(exact.cells_held, 5);
  EXPECT_EQ(PixelsOf(exact), (std::vector<Pixel>{Opaque(0), Opaque(1), Opaque(2), Opaque(3),
                                                 Opaque(4), kClear, kClear, kClear}));
  // Shrunk, a pixel with held and missing cells is as opaque as its part.
  const MapPicture shrunk = Draw(old_map, 2);
  EXPECT_EQ(PixelsOf(shrunk), (std::vector<Pixel>{Mean({0, 1, 4}, 4), Mean({2, 3}, 4)}));

  // A map object that claims fewer bytes than its cells, in a file that
  // goes on: only what it claims counts.
  Bytes body(30, 0);
  AppendU16(body, 4);
  AppendU16(body, 2);
  body.resize(162, 0);
  for (uint16_t t : kOldTiles) {
    AppendU16(body, t);
    body.resize(body.size() + 14, 0);
  }
  const Bytes claims_less = Concat(
      {test::Text("KVX0"), V0ObjectSized(8, 1, 162 + 16 * 3, body), V0Object(12, 1, Bytes(40))});
  EXPECT_EQ(PixelsOf(Draw(claims_less, 4)),
            (std::vector<Pixel>{Opaque(0), Opaque(1), Opaque(2), kClear, kClear, kClear, kClear,
                                kClear}));

  // A new map whose cell object ends after two and a half cells.
  Bytes new_map = NewMap(4, 2, kTiles);
  new_map.resize(new_map.size() - 3 * 8 + 7);
  EXPECT_EQ(PixelsOf(Draw(new_map, 4)), (std::vector<Pixel>{Opaque(0), Opaque(1), kClear, kClear,
                                                            kClear, kClear, kClear, kClear}));
}

TEST(DrawMapPicture, EveryCutOfAMapDrawsWithoutFault) {
  // Cut at every length, each version's map draws what it holds, or is
  // no map when its magic is cut.
  for (const Bytes& whole : {OldMap(4, 2, kOldTiles), NewMap(4, 2, kTiles)}) {
    for (size_t n = 0; n <= whole.size(); ++n) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < 4) {
        EXPECT_THROW(Draw(cut, 8), ENotAMap) << n;
        continue;
      }
      const MapPicture picture = Draw(cut, 8);
      EXPECT_LE(picture.cells_held, 8);
      EXPECT_EQ(picture.rgba.size(), size_t{4} * picture.size.width * picture.size.height);
    }
  }
}

TEST(DrawMapPicture, AMapWithoutCellsGivesNoPixels) {
  struct Case {
    const char* what;
    Bytes file;
    PictureSize size;
    int64_t width, height;
  } cases[] = {
      {"an old file of only its magic", test::Text("KVX0"), {0, 0}, 0, 0},
      {"an old map object of 0 x 7 cells", OldMap(0, 7, {}), {0, 0}, 0, 7},
      {"a new file without a map object",
       Concat({test::Text("KVX1"), V1Object(1, 0, 0, Bytes(266))}),
       {0, 0},
       0,
       0},
  };
  for (const Case& c : cases) {
    const MapPicture picture = Draw(c.file, 64);
    EXPECT_EQ(picture.size, c.size) << c.what;
    EXPECT_TRUE(picture.rgba.empty()) << c.what;
    EXPECT_EQ(picture.map_width, c.width) << c.what;
    EXPECT_EQ(picture.map_height, c.height) << c.what;
  }
  // A new map without its cell object holds none of its cells.
  Bytes map(128, 0);
  AppendU32(map, 2);
  AppendU32(map, 1);
  map.resize(404, 0);
  const MapPicture empty = Draw(Concat({test::Text("KVX1"), V1Object(2, 1, 0, map)}), 2);
  EXPECT_EQ(empty.cells_held, 0);
  EXPECT_EQ(PixelsOf(empty), (std::vector<Pixel>{kClear, kClear}));
}

TEST(DrawMapPicture, AFileThatIsNoMapIsRefusedInTheConversionsWords) {
  TempDir dir(true);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"note.txt", test::Text("A note, not a map."), "note.txt: This is not a valid Vorbel file."},
      {"short.vbl", test::Text("KVX"), "short.vbl: This is not a valid Vorbel file."},
      {"two.vbl", test::Text("KVX2 and more"), "two.vbl: This Vorbel file is of a higher version."},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    try {
      DrawMapPicture(c.name, 64);
      ADD_FAILURE() << c.name << " was drawn";
    } catch (const ENotAMap& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(DrawMapPicture("missing.vbl", 64), EFileError);
}

TEST(DrawMapPicture, GivingUpEndsTheDrawing) {
  TempDir dir;
  WriteFile(dir / "map.vbl", OldMap(4, 2, kOldTiles));
  EXPECT_THROW(DrawMapPicture(dir / "map.vbl", 4, [] { return true; }), EPictureAbandoned);
}

#ifndef _WIN32
// A picture holds no map and waits for none: a conversion of the map goes
// on while its picture is being drawn, the picture still of the original
// bytes (now the backup's), and the map of either version draws while a
// conversion holds it. (On Windows a conversion's hold shares nothing, so
// there the two still keep each other out.)
TEST(DrawMapPicture, AConversionAndAPictureOfOneMapDoNotKeepEachOtherOut) {
  TempDir dir(true);
  const Bytes old_map = OldMap(4, 2, kOldTiles);
  WriteFile("map.vbl", old_map);
  const MapPicture alone = DrawMapPicture("map.vbl", 4);
  ASSERT_EQ(alone.size, (PictureSize{4, 2}));
  {
    const std::unique_ptr<FileStream> held = CurrentFileSystem().Open("map.vbl", OpenMode::kRead);
    EXPECT_EQ(DrawMapPicture("map.vbl", 4).rgba, alone.rgba);
  }

  // The map is open in the picture maker when it first asks whether to
  // give up, before the cells are read.
  std::optional<FileReport> converted;
  const MapPicture during = DrawMapPicture("map.vbl", 4, [&] {
    if (!converted) converted = ConvertFile("map.vbl");
    return false;
  });
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->outcome, Outcome::kConverted);
  EXPECT_EQ(during.version, 0);
  EXPECT_EQ(during.rgba, alone.rgba);
  EXPECT_EQ(test::ReadFile("map.bak"), old_map);
  EXPECT_EQ(ProbeFile("map.vbl"), FileKind::kConverted);

  const std::unique_ptr<FileStream> held = CurrentFileSystem().Open("map.vbl", OpenMode::kRead);
  const MapPicture converted_picture = DrawMapPicture("map.vbl", 4);
  EXPECT_EQ(converted_picture.version, 1);
  EXPECT_EQ(converted_picture.rgba, alone.rgba);
}
#endif

}  // namespace
}  // namespace vorbel
