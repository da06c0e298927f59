#include "mappicture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coding.h"
#include "convert.h"
#include "kvxfile.h"
#include "mapmodel.h"
#include "newmap.h"
#include "platform.h"
#include "prokvxfile.h"

namespace vorbel {

namespace {

// Returns the colour 0xRRGGBB of hue h (0 to 1535, six sectors of 256),
// saturation s and value v (0 to 255), in whole numbers only, so that the
// palette is the same on every machine.
constexpr uint32_t FromHsv(uint32_t h, uint32_t s, uint32_t v) {
  const uint32_t f = h % 256;
  const uint32_t p = v * (255 - s) / 255;
  const uint32_t q = v * (255 * 255 - s * f) / (255 * 255);
  const uint32_t t = v * (255 * 255 - s * (255 - f)) / (255 * 255);
  const uint32_t sectors[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  const uint32_t* rgb = sectors[h / 256];
  return rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

constexpr std::array<uint32_t, kPaletteSize> MakePalette() {
  std::array<uint32_t, kPaletteSize> colours{};  // tile 0 black
  for (uint32_t tile = 1; tile < kPaletteSize; ++tile) {
    // The hue steps by the golden section of the circle, so that each
    // number's lies far from its neighbours' (137.5 degrees). The value
    // goes round three steps and the saturation two, so that numbers
    // whose hues come close again further apart still differ; the lowest
    // value and the highest saturation leave even pure blue well above
    // black.
    const uint32_t turn = tile * 0x9E3779B9u;
    const uint32_t hue = static_cast<uint32_t>((uint64_t{turn} * 1536) >> 32);
    constexpr uint32_t kValues[3] = {255, 205, 160};
    constexpr uint32_t kSaturations[2] = {200, 140};
    colours[tile] = FromHsv(hue, kSaturations[(tile / 2) % 2], kValues[tile % 3]);
  }
  return colours;
}

constexpr std::array<uint32_t, kPaletteSize> kPalette = MakePalette();
constexpr uint32_t kTileMask = kPaletteSize - 1;

// The palette with the three channels 21 bits apart, so that one addition
// sums all three: kPackedCells cells of 255 fit each field.
constexpr int kFieldBits = 21;
constexpr uint64_t kFieldMask = (uint64_t{1} << kFieldBits) - 1;
constexpr int64_t kPackedCells = kFieldMask / 255;

constexpr std::array<uint64_t, kPaletteSize> MakePackedPalette() {
  std::array<uint64_t, kPaletteSize> packed{};
  for (int tile = 0; tile < kPaletteSize; ++tile) {
    const uint64_t c = kPalette[tile];
    packed[tile] = (c >> 16) << (2 * kFieldBits) | ((c >> 8) & 0xFF) << kFieldBits | (c & 0xFF);
  }
  return packed;
}

constexpr std::array<uint64_t, kPaletteSize> kPackedPalette = MakePackedPalette();

// Returns ceil(k * whole / parts): the first of the whole cells that
// belong to part k of parts.
int64_t Bound(int64_t k, int64_t whole, int64_t parts) { return (k * whole + parts - 1) / parts; }

// Takes the cells of a map in order, row after row, and draws each pixel
// of a picture no larger than the map as the mean colour of the cells it
// covers: pixel column px covers the cells x with x * width / map_width =
// px, and so for the rows. Only the cells of the current row of pixels are
// summed at a time.
class Shrinker {
 public:
  Shrinker(int64_t map_width, int64_t map_height, PictureSize size)
      : map_width_(map_width),
        map_height_(map_height),
        size_(size),
        columns_(size.width + 1),
        sums_(size.width),
        rgba_(size_t{4} * size.width * size.height) {
    for (int px = 0; px <= size.width; ++px) columns_[px] = Bound(px, map_width, size.width);
    column_end_ = columns_[1];
    row_end_ = Bound(1, map_height_, size_.height);
  }

  // Adds the next n cells, stride bytes apart from cells on; tile_of gives
  // a cell's tile number.
  template <class TileOf>
  void Add(const uint8_t* cells, int64_t n, int stride, TileOf tile_of) {
    while (n > 0) {
      // The cells up to the end of this pixel column are summed in a
      // register, and into the column's sums once.
      const int64_t run = std::min(n, column_end_ - x_);
      Sum& sum = sums_[px_];
      for (int64_t done = 0; done < run;) {
        const int64_t part = std::min(run - done, kPackedCells);
        uint64_t packed = 0;
        for (int64_t i = 0; i < part; ++i, cells += stride) {
          packed += kPackedPalette[tile_of(cells) & kTileMask];
        }
        sum.r += packed >> (2 * kFieldBits);
        sum.g += (packed >> kFieldBits) & kFieldMask;
        sum.b += packed & kFieldMask;
        done += part;
      }
      sum.n += static_cast<uint64_t>(run);
      x_ += run;
      n -= run;
      if (x_ == column_end_) {
        if (x_ == map_width_) {
          EndRow();
        } else {
          column_end_ = columns_[++px_ + 1];
        }
      }
    }
  }

  // Returns the picture: the pixels whose cells were never added are
  // transparent.
  std::vector<uint8_t> Finish() {
    if (py_ < size_.height && (x_ > 0 || y_ > Bound(py_, map_height_, size_.height))) PutRow();
    return std::move(rgba_);
  }

 private:
  struct Sum {
    uint64_t r = 0, g = 0, b = 0, n = 0;
  };

  void EndRow() {
    x_ = 0;
    px_ = 0;
    column_end_ = columns_[1];
    if (++y_ == row_end_) {
      PutRow();
      ++py_;
      row_end_ = Bound(py_ + 1, map_height_, size_.height);
    }
  }

  // Writes the pixels of row py_ from the sums, and clears them.
  void PutRow() {
    const int64_t rows = row_end_ - Bound(py_, map_height_, size_.height);
    uint8_t* out = rgba_.data() + size_t{4} * size_.width * py_;
    for (int px = 0; px < size_.width; ++px, out += 4) {
      Sum& sum = sums_[px];
      if (sum.n > 0) {
        const uint64_t cells = static_cast<uint64_t>(columns_[px + 1] - columns_[px]) * rows;
        out[0] = static_cast<uint8_t>((sum.r + sum.n / 2) / sum.n);
        out[1] = static_cast<uint8_t>((sum.g + sum.n / 2) / sum.n);
        out[2] = static_cast<uint8_t>((sum.b + sum.n / 2) / sum.n);
        out[3] = static_cast<uint8_t>((255 * sum.n + cells / 2) / cells);
      }
      sum = Sum{};
    }
  }

  const int64_t map_width_, map_height_;
  const PictureSize size_;
  std::vector<int64_t> columns_;  // per pixel column, its first cell column; then map_width_
  std::vector<Sum> sums_;         // per pixel column, of the cells of the current pixel row
  std::vector<uint8_t> rgba_;
  int64_t x_ = 0, y_ = 0;   // the cell that comes next
  int px_ = 0, py_ = 0;     // its pixel
  int64_t column_end_ = 0;  // the first cell column of the next pixel column
  int64_t row_end_ = 0;     // the first cell row of the next pixel row
};

// Returns the picture enlarged factor times: each pixel a square.
std::vector<uint8_t> Enlarge(const std::vector<uint8_t>& rgba, PictureSize size, int factor) {
  const size_t row_bytes = size_t{4} * size.width * factor;
  std::vector<uint8_t> out(row_bytes * size.height * factor);
  uint8_t* dst = out.data();
  for (int y = 0; y < size.height; ++y) {
    uint8_t* row = dst;
    for (int x = 0; x < size.width; ++x) {
      const uint8_t* pixel = &rgba[size_t{4} * (size_t{1} * y * size.width + x)];
      for (int k = 0; k < factor; ++k, dst += 4) std::copy(pixel, pixel + 4, dst);
    }
    for (int k = 1; k < factor; ++k, dst += row_bytes) std::copy(row, row + row_bytes, dst);
  }
  return out;
}

// The cells a piece holds: those the conversion converts at a time.
constexpr int64_t kPieceCells = kMapPieceCells;

// Draws picture from the cells_held first cells of a map of map_width x
// map_height cells; read(first, n, buffer) returns n cells, cell_size bytes
// each, from cell first on, and tile_of a cell's tile number.
template <class Read, class TileOf>
void Draw(MapPicture& picture, int max_side, int cell_size, Read read, TileOf tile_of,
          const std::function<bool()>& give_up) {
  picture.size = PictureSizeOf(picture.map_width, picture.map_height, max_side);
  if (picture.size.width == 0) return;
  // An enlarged picture is drawn a pixel per cell first.
  const bool enlarged = picture.size.width > picture.map_width;
  const PictureSize drawn = enlarged ? PictureSize{static_cast<int>(picture.map_width),
                                                   static_cast<int>(picture.map_height)}
                                     : picture.size;
  Shrinker shrinker(picture.map_width, picture.map_height, drawn);
  std::vector<uint8_t> buffer(
      static_cast<size_t>(cell_size * std::min(picture.cells_held, kPieceCells)));
  for (int64_t first = 0; first < picture.cells_held; first += kPieceCells) {
    if (give_up && give_up()) throw EPictureAbandoned("The drawing was abandoned.");
    const int64_t n = std::min(kPieceCells, picture.cells_held - first);
    shrinker.Add(read(first, n, buffer.data()), n, cell_size, tile_of);
  }
  picture.rgba = shrinker.Finish();
  if (enlarged) {
    picture.rgba = Enlarge(picture.rgba, drawn, picture.size.width / drawn.width);
  }
}

// The version-0 map object (8, 1), whose layout is the model's.
constexpr uint16_t kOldMapType = 8;
constexpr uint16_t kOldMapId = 1;

void DrawOldMap(std::unique_ptr<FileStream> opened, int max_side,
                const std::function<bool()>& give_up, MapPicture& picture) {
  TKVXFile file(std::move(opened));
  picture.modified_ns = file.Stream().Identity().modified_ns;
  if (!file.Find(kOldMapType, kOldMapId)) return;
  std::array<uint8_t, TMapData::kHeadSize> head;
  file.ReadObject(kOldMapType, kOldMapId, TMapData::kHeadSize, head.data());
  const uint16_t width = GetU16(&head[TMapData::kWidth]);
  const uint16_t height = GetU16(&head[TMapData::kHeight]);
  picture.map_width = width;
  picture.map_height = height;
  picture.cells_held =
      CellsHeld(width, height, file.DataPos(), file.Header().DataSize(), file.FileSize());
  // The map object stays current: only its body is read from here on.
  Draw(
      picture, max_side, TMapData::kCellSize,
      [&file](int64_t first, int64_t n, uint8_t* buffer) {
        file.ReadDataAt(TMapData::kCells + TMapData::kCellSize * first, TMapData::kCellSize * n,
                        buffer);
        return buffer;
      },
      [](const uint8_t* cell) { return uint32_t{GetU16(cell + TMapData::kCellTile)}; }, give_up);
}

void DrawNewMap(std::unique_ptr<FileStream> opened, int max_side,
                const std::function<bool()>& give_up, MapPicture& picture) {
  TProKVXFile file(std::move(opened), TProKVXFile::Opened{});
  picture.version = 1;
  picture.modified_ns = file.Stream().Identity().modified_ns;
  if (!file.Find(kMapKey.type, kMapKey.id)) return;
  std::array<uint8_t, kMapSize> map{};
  file.ReadData(map.data(), kMapSize);
  const uint64_t width = GetU32(&map[kMapWidth]);
  const uint64_t height = GetU32(&map[kMapHeight]);
  picture.map_width = static_cast<int64_t>(width);
  picture.map_height = static_cast<int64_t>(height);
  if (file.Find(kCellKey.type, kCellKey.id)) {
    // What the object and the file hold of the cells: a body cut short by
    // the end of the file, or one shorter than the map, ends them early. No
    // more than width x height are taken, which as a product of two 32-bit
    // numbers fits 64 bits unsigned.
    const int64_t bytes = std::max<int64_t>(
        0, std::min<int64_t>(file.Header().DataSize(), file.FileSize() - file.DataPos()));
    picture.cells_held = static_cast<int64_t>(
        std::min<uint64_t>(width * height, static_cast<uint64_t>(bytes / kCellEntrySize)));
  }
  Draw(
      picture, max_side, kCellEntrySize,
      [&file](int64_t first, int64_t n, uint8_t* buffer) {
        file.ReadDataAt(kCellEntrySize * first, kCellEntrySize * n, buffer);
        return buffer;
      },
      // The tile number is 24 bits, high byte first.
      [](const uint8_t* cell) {
        return uint32_t{cell[0]} << 16 | uint32_t{cell[1]} << 8 | cell[2];
      },
      give_up);
}

}  // namespace

uint32_t TileColour(uint32_t tile) { return kPalette[tile & kTileMask]; }

PictureSize PictureSizeOf(int64_t map_width, int64_t map_height, int max_side) {
  if (map_width <= 0 || map_height <= 0) return {};
  const int64_t side = std::clamp(max_side, 1, kMaxPictureSide);
  const int64_t longer = std::max(map_width, map_height);
  if (longer <= side) {
    const int64_t factor = side / longer;
    return {static_cast<int>(map_width * factor), static_cast<int>(map_height * factor)};
  }
  // Rounded to the nearest pixel, and never less than one.
  const auto pixels = [&](int64_t cells) {
    return static_cast<int>(std::max<int64_t>(1, (cells * side + longer / 2) / longer));
  };
  return {pixels(map_width), pixels(map_height)};
}

MapPicture DrawMapPicture(const FilePlace& place, int max_side,
                          const std::function<bool()>& give_up) {
  MapPicture picture;
  // The conversion's own look at the first bytes, so that a file it
  // refuses as no map is refused here in its words; as every read here,
  // it holds the file against no one.
  std::unique_ptr<FileStream> stream =
      place.folder->OpenFollowing(place.entry, OpenMode::kReadShared).stream;
  const FileKind kind = ProbeStream(*stream);
  stream->Seek(0);
  if (kind == FileKind::kOldMap) {
    DrawOldMap(std::move(stream), max_side, give_up, picture);
  } else if (kind == FileKind::kConverted) {
    DrawNewMap(std::move(stream), max_side, give_up, picture);
  } else {
    const std::string file_name = place.Path();
    throw ENotAMap(file_name + ": " + OutcomeText(RefusalOf(kind), file_name));
  }
  return picture;
}

MapPicture DrawMapPicture(const std::string& file_name, int max_side,
                          const std::function<bool()>& give_up) {
  return DrawMapPicture(PlaceOf(CurrentFileSystem(), file_name), max_side, give_up);
}

}  // namespace vorbel
