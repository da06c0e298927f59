#include "mapgen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "coding.h"

namespace vorbel::mapgen {

namespace {

// Old map object (8, 1): Width, Height, length-prefixed tile set name, then
// 16 bytes per cell (tile word and seven value slots) and a 16-byte tail.
constexpr int kMapWidth = 30;
constexpr int kMapHeight = 32;
constexpr int kMapTileSetName = 34;
constexpr int kMapCells = 162;
constexpr int kCellSize = 16;
constexpr int kMapTail = 16;

// Property definitions (9, 1): Count at 2, 28-byte definitions from 4, each
// with a length-prefixed name at 1 and a signed size at 24.
constexpr int kPropCount = 2;
constexpr int kPropFirst = 4;
constexpr int kPropRecord = 28;
constexpr int kPropName = 1;
constexpr int kPropNameMax = 22;
constexpr int kPropSize = 24;
constexpr int kMaxProps = 31;

// Tile defaults (11, 1): TileCount at 4, 384 entries of seven u16 from 8.
constexpr int kTileDefaultsSize = 8 + 384 * 14;
constexpr int kTileCount = 4;

// The settings (10, 1): three zero-terminated texts, bytes and words, and eight
// code list entries of 8 bytes from 188.
constexpr int kSettingsSize = 256;
constexpr int kSettingsText1 = 2;    // 128-byte field
constexpr int kSettingsText2 = 131;  // 20-byte field
constexpr int kSettingsText3 = 151;  // 20-byte field
constexpr int kSettingsCodes = 188;

constexpr int kOptionsSize = 40;
constexpr int kPairSize = 28;

constexpr std::array<std::string_view, 12> kTileSets{"forest",   "desert",  "swamp",   "castle",
                                                     "dungeon",  "harbour", "glacier", "cavern",
                                                     "moorland", "village", "ruins",   "volcano"};

constexpr std::array<std::string_view, 16> kPropNames{
    "Height",  "Moisture",  "Owner",  "Danger",     "Light", "Sound",  "Spawn",    "Cover",
    "Terrain", "Fertility", "Region", "Visibility", "Noise", "Warmth", "Movement", "Trigger"};

constexpr std::array<std::string_view, 8> kAuthors{"Ada", "Brin",  "Cato",  "Dunja",
                                                   "Eli", "Fenna", "Goran", "Hild"};

void PutText(uint8_t* dst, std::string_view text) { std::memcpy(dst, text.data(), text.size()); }

void FillRandom(Random& rng, uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng.Next());
}

void AppendObject(std::vector<uint8_t>& out, uint16_t type, uint16_t id,
                  const std::vector<uint8_t>& body) {
  const size_t at = out.size();
  out.resize(at + 8);
  PutU16(&out[at], type);
  PutU16(&out[at + 2], id);
  PutI32(&out[at + 4], static_cast<int32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> MapObject(const MapParams& params, Random& rng) {
  const int64_t cells = int64_t{params.width} * params.height;
  std::vector<uint8_t> obj(static_cast<size_t>(kMapCells + kCellSize * cells + kMapTail));
  FillRandom(rng, obj.data(), kMapWidth);
  PutU16(&obj[kMapWidth], params.width);
  PutU16(&obj[kMapHeight], params.height);
  const std::string name = "tiles/" + std::string(kTileSets[rng.Below(kTileSets.size())]) + ".kts";
  obj[kMapTileSetName] = static_cast<uint8_t>(name.size());
  PutText(&obj[kMapTileSetName + 1], name);
  uint8_t* cell = &obj[kMapCells];
  for (int64_t i = 0; i < cells; ++i, cell += kCellSize) {
    const uint64_t a = rng.Next(), b = rng.Next();
    // Tiles 0 to 511; one cell in eight carries flags in the upper bits.
    uint16_t tile = static_cast<uint16_t>(a & 0x1FF);
    if (((a >> 9) & 7) == 0) tile |= static_cast<uint16_t>(((a >> 12) & 0x7F) << 9);
    PutU16(cell, tile);
    PutU16(cell + 2, static_cast<uint16_t>(a >> 20));
    PutU16(cell + 4, static_cast<uint16_t>(a >> 36));
    PutU16(cell + 6, static_cast<uint16_t>(a >> 48));
    PutU16(cell + 8, static_cast<uint16_t>(b));
    PutU16(cell + 10, static_cast<uint16_t>(b >> 16));
    PutU16(cell + 12, static_cast<uint16_t>(b >> 32));
    PutU16(cell + 14, static_cast<uint16_t>(b >> 48));
  }
  FillRandom(rng, cell, kMapTail);
  return obj;
}

std::vector<uint8_t> PropObject(const MapParams& params, Random& rng) {
  const int kept = std::clamp(params.props, 0, kMaxProps);
  const int dropped = std::clamp(params.dropped, 0, kMaxProps - kept);
  const int total = kept + dropped;
  // Dropped definitions stand among the first seven when all fit there, so
  // the kept ones take other slots than their place in the list; otherwise
  // they come last and every kept definition has values of its own.
  std::vector<bool> is_dropped(static_cast<size_t>(total), false);
  if (total <= 7) {
    for (int d = 0; d < dropped;) {
      const uint32_t at = rng.Below(static_cast<uint32_t>(total));
      if (!is_dropped[at]) is_dropped[at] = true, ++d;
    }
  } else {
    for (int p = kept; p < total; ++p) is_dropped[p] = true;
  }
  std::vector<uint8_t> obj(static_cast<size_t>(kPropFirst + kPropRecord * total));
  FillRandom(rng, obj.data(), kPropCount);
  PutU16(&obj[kPropCount], static_cast<uint16_t>(total));
  int drop_kind = 0;
  for (int p = 0; p < total; ++p) {
    uint8_t* def = &obj[kPropFirst + kPropRecord * p];
    def[0] = static_cast<uint8_t>(rng.Next());  // not used by the conversion
    std::string name(kPropNames[p % kPropNames.size()]);
    if (p >= static_cast<int>(kPropNames.size())) name += std::to_string(p);
    name.resize(std::min<size_t>(name.size(), kPropNameMax));
    int32_t size = std::array<int32_t, 5>{1, 2, 4, 8, 16}[rng.Below(5)];
    if (is_dropped[p]) {
      // The three ways a definition is dropped, in turn.
      switch (drop_kind++ % 3) {
        case 0:
          size = 0;
          break;
        case 1:
          size = -static_cast<int32_t>(1 + rng.Below(100));
          break;
        case 2:
          name.clear();
          break;
      }
    }
    def[kPropName] = static_cast<uint8_t>(name.size());
    PutText(def + kPropName + 1, name);
    PutI32(def + kPropSize, size);
  }
  return obj;
}

std::vector<uint8_t> TileDefaultsObject(Random& rng) {
  std::vector<uint8_t> obj(kTileDefaultsSize);
  FillRandom(rng, obj.data(), kTileDefaultsSize);
  PutU32(&obj[kTileCount], 256 + rng.Below(129));
  return obj;
}

std::vector<uint8_t> SettingsObject(Random& rng) {
  std::vector<uint8_t> obj(kSettingsSize);
  FillRandom(rng, obj.data(), kSettingsSize);
  const std::string author(kAuthors[rng.Below(kAuthors.size())]);
  const std::string text1 = "A map of the " + std::string(kTileSets[rng.Below(kTileSets.size())]) +
                            " by " + author + ", level " + std::to_string(1 + rng.Below(40));
  const std::string text2 = author;
  const std::string text3 = "rev " + std::to_string(rng.Below(1000));
  std::memset(&obj[kSettingsText1], 0, 128);
  std::memset(&obj[kSettingsText2], 0, 20);
  std::memset(&obj[kSettingsText3], 0, 20);
  PutText(&obj[kSettingsText1], text1);
  PutText(&obj[kSettingsText2], text2);
  PutText(&obj[kSettingsText3], text3);
  for (int k = 0; k < 8; ++k) {
    // About one entry in four is of the kind the conversion drops (0x64);
    // the others are the three renamed codes or any other byte.
    const uint32_t r = rng.Below(8);
    uint8_t code = r < 2   ? 0x64
                   : r < 5 ? static_cast<uint8_t>(0x65 + r - 2)
                           : static_cast<uint8_t>(rng.Next());
    obj[kSettingsCodes + 8 * k] = code;
  }
  return obj;
}

std::vector<uint8_t> RandomObject(Random& rng, int size) {
  std::vector<uint8_t> obj(static_cast<size_t>(size));
  FillRandom(rng, obj.data(), size);
  return obj;
}

}  // namespace

uint64_t Random::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<uint8_t> MakeMap(const MapParams& params) {
  Random rng(params.seed);
  std::vector<uint8_t> out = {'K', 'V', 'X', '0'};
  out.reserve(static_cast<size_t>(int64_t{params.width} * params.height * kCellSize + 8192));
  // Unrelated objects stand before and after the map's own, so a lookup
  // steps over some of them; their types are none that the map uses.
  const int extras = std::max(params.extra_objects, 0);
  uint16_t extra_type = 20;
  auto extra = [&] {
    AppendObject(out, extra_type++, 1, RandomObject(rng, 16 + static_cast<int>(rng.Below(240))));
  };
  if (extras > 0) extra();
  AppendObject(out, 10, 1, SettingsObject(rng));
  if (params.cell_offset >= 0) {
    // The cells start 8 + 8 + kMapCells bytes after this object's body.
    const int64_t cells_at = static_cast<int64_t>(out.size()) + 8 + 8 + kMapCells;
    const int64_t pad = ((params.cell_offset - cells_at) % 4096 + 4096) % 4096;
    std::vector<uint8_t> body(static_cast<size_t>(pad));
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13 + 5);
    AppendObject(out, extra_type++, 2, body);
  }
  AppendObject(out, 8, 1, MapObject(params, rng));
  AppendObject(out, 9, 1, PropObject(params, rng));
  AppendObject(out, 11, 1, TileDefaultsObject(rng));
  AppendObject(out, 12, 1, RandomObject(rng, kOptionsSize));
  AppendObject(out, 15, 1, RandomObject(rng, kPairSize));
  for (int k = 1; k < extras; ++k) extra();
  return out;
}

std::vector<uint8_t> MakeObjectFile(int count, int body_size, uint64_t seed) {
  Random rng(seed);
  std::vector<uint8_t> out = {'K', 'V', 'X', '0'};
  out.reserve(4 + static_cast<size_t>(count) * (8 + static_cast<size_t>(body_size)));
  for (int k = 0; k < count; ++k) {
    AppendObject(out, ObjectType(k), ObjectId(k), RandomObject(rng, body_size));
  }
  return out;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool WriteMapFolder(const std::string& dir, int count, const MapParams& params) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  for (int i = 0; i < count; ++i) {
    MapParams one = params;
    one.seed = params.seed + static_cast<uint64_t>(i);
    char name[32];
    std::snprintf(name, sizeof name, "/map%05d.vbl", i);
    if (!WriteWholeFile(dir + name, MakeMap(one))) return false;
  }
  return true;
}

}  // namespace vorbel::mapgen
