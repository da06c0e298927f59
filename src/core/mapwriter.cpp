#include "mapwriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coding.h"
#include "convert.h"
#include "mapmodel.h"
#include "pipeline.h"

#ifndef VORBEL_HOME_URL
#error "VORBEL_HOME_URL must be defined by the build"
#endif

namespace vorbel {

namespace {

// Keys and master ids of the new objects.
struct ObjectKey {
  uint16_t type, id, master;
};
constexpr ObjectKey kProducerKey{1, 0, 0};
constexpr ObjectKey kMapKey{2, 1, 0};
constexpr ObjectKey kCellKey{3, 2, 1};
constexpr ObjectKey kPropDefsKey{4, 3, 1};
constexpr ObjectKey kCellValuesKey{5, 4, 1};
constexpr ObjectKey kTileDefaultsKey{6, 5, 1};
constexpr ObjectKey kOptionsKey{7, 6, 1};
constexpr ObjectKey kPairKey{8, 7, 1};
constexpr ObjectKey kSettingsKey{9, 8, 1};
constexpr ObjectKey kCodeListKey{10, 9, 8};

constexpr int kObjectHeaderSize = 20;
constexpr int kMagicSize = 4;

// Producer object (1, 0).
constexpr int kProducerName = 0;       // 128-byte text
constexpr int kProducerVersion = 128;  // 10-byte text
constexpr int kProducerInfo = 138;     // 128-byte text
constexpr int kProducerSize = 266;

// Map object (2, 1).
constexpr int kMapName = 0;         // 128-byte text, always empty
constexpr int kMapWidth = 128;      // u32
constexpr int kMapHeight = 132;     // u32
constexpr int kMapPropCount = 136;  // u32, P
constexpr int kMapTileSet = 140;    // 256-byte text
constexpr int kMapTileSetSize = 256;
constexpr int kMapTileCount = 396;  // u32, N
constexpr int kMapTwo = 400;        // u32, always 2
constexpr int kMapSize = 404;

// Cell object (3, 2): per cell a 24-bit tile number, high byte first.
constexpr int kCellEntrySize = 3;

// Property definition object (4, 3): one record per definition.
constexpr int kPropRecordZero = 0;  // u32, always 0
constexpr int kPropRecordSize = 4;  // i32
constexpr int kPropRecordName = 8;  // 32-byte text
constexpr int kPropRecordNameSize = 32;
constexpr int kPropRecord = 40;

// Options object (7, 6), 35 bytes: each field taken from a Block12 offset.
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
constexpr int kOptionsSize = 35;

// Pair object (8, 7): Block15 bytes 4 to 27.
constexpr int kBlock15Pairs = 4;
constexpr int kPairSize = 24;

// Settings object (9, 8), 352 bytes, and its sources in Block10.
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
constexpr int kSettingsSize = 352;

constexpr int kBlock10Text1 = 2;  // zero-terminated, 128-byte field
constexpr int kBlock10Text1Size = 128;
constexpr int kBlock10Byte1 = 130;
constexpr int kBlock10Text2 = 131;  // zero-terminated, 20-byte field
constexpr int kBlock10Text3 = 151;  // zero-terminated, 20-byte field
constexpr int kBlock10TextSize = 20;
constexpr int kBlock10Byte2 = 171;
constexpr int kBlock10Word1 = 172;
constexpr int kBlock10Word2 = 174;
constexpr int kBlock10Codes = 188;  // 8 entries: code byte at +0, u32 at +4
constexpr int kBlock10CodeEntry = 8;
constexpr int kBlock10CodeValue = 4;
constexpr int kCodeEntries = 8;
constexpr int kBlock10Word3 = 252;

// Code list object (10, 9): code byte, three zero bytes, u32 value.
constexpr int kCodeListCode = 0;
constexpr int kCodeListValue = 4;
constexpr int kCodeListEntry = 8;

constexpr uint8_t kDroppedCode = 0x64;

constexpr std::string_view kProgramName = "Vorbel Converter";
constexpr std::string_view kProgramVersion = "0.1";
constexpr std::string_view kHomePrefix = "Home: ";
constexpr std::string_view kHomeUrl = VORBEL_HOME_URL;
static_assert(kHomePrefix.size() + kHomeUrl.size() <= 127,
              "the producer information must fit its 128-byte field");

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

void Write(const ObjectKey& key, int64_t size, const uint8_t* data) {
  NewFile->WriteObject(key.type, key.id, key.master, static_cast<int32_t>(size), data);
}

// The slot each kept definition takes its values from, or -1 when its slot
// lies beyond the seven that cells and tile entries have.
std::array<int, MaxPropDefs> Slots(int64_t p_count) {
  std::array<int, MaxPropDefs> slots{};
  for (int64_t p = 0; p < p_count; ++p) {
    const int s = PropList->Items[p].SlotIndex();
    slots[p] = s < kValueSlots ? s : -1;
  }
  return slots;
}

void WriteProducer() {
  std::array<uint8_t, kProducerSize> obj{};
  PutText(&obj[kProducerName], kProducerVersion - kProducerName, kProgramName);
  PutText(&obj[kProducerVersion], kProducerInfo - kProducerVersion, kProgramVersion);
  const std::string info = std::string(kHomePrefix) + std::string(kHomeUrl);
  PutText(&obj[kProducerInfo], kProducerSize - kProducerInfo, info);
  Write(kProducerKey, kProducerSize, obj.data());
}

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

void WritePropDefs(const NewMapShape& shape) {
  const int64_t size = kPropRecord * shape.P;
  std::array<uint8_t, kPropRecord * MaxPropDefs> obj{};
  for (int64_t p = 0; p < shape.P; ++p) {
    const TPropDef& def = PropList->Items[p];
    uint8_t* rec = &obj[kPropRecord * p];
    static_assert(kPropRecordZero == 0);  // bytes 0 to 3 stay zero
    PutI32(rec + kPropRecordSize, def.Size());
    PutText(rec + kPropRecordName, kPropRecordNameSize,
            LengthPrefixed(&def.Bytes[TPropDef::kName], TPropDef::kNameMax));
  }
  Write(kPropDefsKey, size, obj.data());
}

// The cell and cell value objects of a map of more cells than
// kMapPieceCells are built and written a piece at a time: the pieces stay
// in the processor's cache on their way from the old file to the new one,
// and no buffer of an object's full size is needed. A smaller map is one
// piece. The writes of a piece (128 KiB of each plane) are large enough to
// go to the file without a copy into the stream's buffer.
constexpr int64_t kPieceCells = kMapPieceCells;

// An old cell is eight little-endian u16: the tile, then the seven slots.
static_assert(TMapData::kCellSize == 16 && TMapData::kCellTile == 0 && TMapData::kCellValues == 2 &&
              kValueSlots == 7);

// The cell entry of one old cell. The tile number is the one big-endian
// field: bits 16 to 23 (always 0), then 8 to 15, then 0 to 7. Bits 9 to 15
// of the old word are dropped.
inline void PutEntry(uint8_t* out, const uint8_t* cell) {
  out[0] = 0;
  out[1] = cell[TMapData::kCellTile + 1] & 0x01;
  out[2] = cell[TMapData::kCellTile];
}

// The bytes behind the entries of a piece that BuildPiece may write over.
constexpr int64_t kEntrySlack = 8;

// Builds the cell entries of the n cells at cell into entries (3 * n bytes
// and kEntrySlack more), and the values of each slot s into slots + s *
// slot_stride: the seven slots of a cell go out as seven planes, whichever
// of them the definitions take. Both layouts are little-endian: a value's
// two bytes copy unchanged.
void BuildPiece(const uint8_t* cell, int64_t n, uint8_t* entries, uint8_t* slots,
                int64_t slot_stride) {
  int64_t i = 0;
#if defined(__SSE2__)
  // Eight cells at a time: their eight words each, turned round (an 8 x 8
  // transpose of 16-bit words), give the eight tiles and, for each slot s,
  // its eight values, stored into plane s at once.
  for (; i + 8 <= n; i += 8) {
    const uint8_t* c = cell + TMapData::kCellSize * i;
    auto load = [c](int k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + TMapData::kCellSize * k));
    };
    const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
    const __m128i r4 = load(4), r5 = load(5), r6 = load(6), r7 = load(7);
    const __m128i a0 = _mm_unpacklo_epi16(r0, r1), a1 = _mm_unpackhi_epi16(r0, r1);
    const __m128i a2 = _mm_unpacklo_epi16(r2, r3), a3 = _mm_unpackhi_epi16(r2, r3);
    const __m128i a4 = _mm_unpacklo_epi16(r4, r5), a5 = _mm_unpackhi_epi16(r4, r5);
    const __m128i a6 = _mm_unpacklo_epi16(r6, r7), a7 = _mm_unpackhi_epi16(r6, r7);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    uint8_t* v = slots + 2 * i;
    auto store = [&v, slot_stride](int s, __m128i x) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + s * slot_stride), x);
    };
    store(0, _mm_unpackhi_epi64(b0, b4));
    store(1, _mm_unpacklo_epi64(b1, b5));
    store(2, _mm_unpackhi_epi64(b1, b5));
    store(3, _mm_unpacklo_epi64(b2, b6));
    store(4, _mm_unpackhi_epi64(b2, b6));
    store(5, _mm_unpacklo_epi64(b3, b7));
    store(6, _mm_unpackhi_epi64(b3, b7));
    // The entries: each tile's nine bits with its two bytes swapped and a
    // zero byte in front, as 32-bit lanes [0, hi, lo, 0]; two lanes of a
    // 64-bit half joined into six bytes; the four halves stored six bytes
    // apart, each store's last two bytes overwritten by the next (or lying
    // in the slack behind the entries).
    const __m128i tiles = _mm_and_si128(_mm_unpacklo_epi64(b0, b4), _mm_set1_epi16(0x01FF));
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(tiles, 8), _mm_srli_epi16(tiles, 8));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo4 = _mm_slli_epi32(_mm_unpacklo_epi16(swapped, zero), 8);
    const __m128i hi4 = _mm_slli_epi32(_mm_unpackhi_epi16(swapped, zero), 8);
    const __m128i keep = _mm_set1_epi64x(0xFFFFFF);
    const __m128i lo6 =
        _mm_or_si128(_mm_and_si128(lo4, keep), _mm_andnot_si128(keep, _mm_srli_epi64(lo4, 8)));
    const __m128i hi6 =
        _mm_or_si128(_mm_and_si128(hi4, keep), _mm_andnot_si128(keep, _mm_srli_epi64(hi4, 8)));
    uint8_t* e = entries + kCellEntrySize * i;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e), lo6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e + 6), _mm_srli_si128(lo6, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e + 12), hi6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e + 18), _mm_srli_si128(hi6, 8));
  }
#endif
  // The cells that do not fill a group of eight, or all of them.
  for (; i < n; ++i) {
    const uint8_t* c = cell + TMapData::kCellSize * i;
    PutEntry(entries + kCellEntrySize * i, c);
    for (int s = 0; s < kValueSlots; ++s) {
      std::memcpy(slots + s * slot_stride + 2 * i, c + TMapData::kCellValues + 2 * s, 2);
    }
  }
}

// The writes of a region end on a multiple of kWriteAlign in the file
// (but for the last): the system then keeps the new file's pages in large
// blocks, where writes that start and end anywhere leave it small ones,
// which cost it far more. The end of a region that a write leaves out goes
// in front of the same region in the next piece's buffer, which has this
// much room for it.
constexpr int64_t kWriteAlign = 128 * 1024;
// A region of every piece but the last is at least as long as the room,
// so each write reaches a multiple of it.
static_assert(2 * kPieceCells >= kWriteAlign);

// The buffers of one piece: the old cells when they come from the file,
// the cell entries, and the values of the seven slots as seven planes, the
// entries and each plane with room in front: kWriteAlign bytes when there
// are several pieces, none for one.
struct PieceBuffers {
  std::unique_ptr<uint8_t[]> source, entries, planes;
};

// Writes the cell object, the property definitions when there are any, and
// the cell value object, whose plane p holds the value of definition p for
// every cell, from the plane of its slot, or zero. Both cell objects are
// filled in one pass over the cells: each piece of cells gives its part of
// the cell object and the same cells of each plane. While one piece is
// written, the next is read and built on a second thread.
void WriteCellObjects(const NewMapShape& shape) {
  const int64_t cells = shape.W * shape.H;
  const int64_t piece = std::min(cells, kPieceCells);
  const int64_t pieces = piece == 0 ? 0 : (cells + piece - 1) / piece;
  const int64_t plane_size = 2 * piece;
  const int64_t room = pieces > 1 ? kWriteAlign : 0;
  const int64_t plane_stride = room + plane_size;

  std::array<PieceBuffers, kPipelineSlots> buffers;
  for (int b = 0; b < std::min<int64_t>(pieces, kPipelineSlots); ++b) {
    if (MapData->CellsInFile) {
      buffers[b].source = std::make_unique_for_overwrite<uint8_t[]>(TMapData::kCellSize * piece);
    }
    buffers[b].entries =
        std::make_unique_for_overwrite<uint8_t[]>(room + kCellEntrySize * piece + kEntrySlack);
    buffers[b].planes = std::make_unique_for_overwrite<uint8_t[]>(kValueSlots * plane_stride);
  }
  const std::array<int, MaxPropDefs> slots = Slots(shape.P);
  std::unique_ptr<uint8_t[]> zero_plane;  // its room in front is zero too
  for (int64_t p = 0; p < shape.P; ++p) {
    if (slots[p] < 0 && !zero_plane) zero_plane = std::make_unique<uint8_t[]>(plane_stride);
  }

  NewFile->PrepareObject(kCellKey.type, kCellKey.id, kCellKey.master,
                         static_cast<int32_t>(kCellEntrySize * cells));
  const TProKVXFile::Mark cell_object = NewFile->Current();
  if (shape.has_props) WritePropDefs(shape);
  NewFile->PrepareObject(kCellValuesKey.type, kCellValuesKey.id, kCellValuesKey.master,
                         static_cast<int32_t>(2 * shape.P * cells));
  const TProKVXFile::Mark value_object = NewFile->Current();

  // How far each region, the cell object and each plane of the values, is
  // written: an offset in its object.
  int64_t cells_done = 0;
  std::array<int64_t, MaxPropDefs> plane_done;
  for (int64_t p = 0; p < shape.P; ++p) plane_done[p] = 2 * p * cells;

  auto cells_of = [&](int64_t k) { return std::min(piece, cells - k * piece); };
  auto entries_of = [&](int b) { return buffers[b].entries.get() + room; };
  auto plane_of = [&](int b, int64_t p) {
    return slots[p] < 0 ? zero_plane.get() + room
                        : buffers[b].planes.get() + room + slots[p] * plane_stride;
  };
  auto build = [&](int64_t k, int b) {
    PieceBuffers& buf = buffers[b];
    const uint8_t* old = MapData->Cells(k * piece, cells_of(k), buf.source.get());
    BuildPiece(old, cells_of(k), entries_of(b), buf.planes.get() + room, plane_stride);
  };
  // Writes a region from done, where it was left, to the end of this
  // piece's n bytes at data, which belong at offset begin of the object;
  // the bytes from done to begin are in front of data. The write ends on
  // the last multiple of kWriteAlign in the file, or at the end for the
  // last piece, when next is null. What it leaves out goes in front of
  // next, the region's part of the next piece; a zero plane is its own
  // next and has zeros there.
  auto write_region = [&](int64_t& done, int64_t data_pos, const uint8_t* data, int64_t begin,
                          int64_t n, uint8_t* next) {
    const int64_t end = begin + n;
    const int64_t cut = next ? (data_pos + end) / kWriteAlign * kWriteAlign - data_pos : end;
    NewFile->WriteDataAt(done, data - (begin - done), cut - done);
    done = cut;
    const int64_t rest = end - cut;
    if (rest > 0 && next != data) std::memcpy(next - rest, data + n - rest, rest);
  };
  // The consumer owns the room in front of the next piece's regions, even
  // while the other thread builds the piece behind it.
  auto write = [&](int64_t k, int b) {
    const int64_t first = k * piece, n = cells_of(k);
    const bool last = k == pieces - 1;
    const int next = (b + 1) % kPipelineSlots;
    NewFile->Restore(cell_object);
    write_region(cells_done, cell_object.data_pos, entries_of(b), kCellEntrySize * first,
                 kCellEntrySize * n, last ? nullptr : entries_of(next));
    NewFile->Restore(value_object);
    for (int64_t p = 0; p < shape.P; ++p) {
      write_region(plane_done[p], value_object.data_pos, plane_of(b, p), 2 * (p * cells + first),
                   2 * n, last ? nullptr : plane_of(next, p));
    }
  };
  RunPipelined(pieces, build, write);
}

void WriteTileDefaults(const NewMapShape& shape) {
  const int64_t size = 2 * shape.N * shape.P;
  std::array<uint8_t, 2 * kMaxTileDefaults * MaxPropDefs> obj;  // the first size bytes are set
  const std::array<int, MaxPropDefs> slots = Slots(shape.P);
  // Plane by plane, each written in order; the plane of a definition
  // without values is zero.
  for (int64_t p = 0; p < shape.P; ++p) {
    uint8_t* out = &obj[2 * p * shape.N];
    if (slots[p] < 0) {
      std::memset(out, 0, static_cast<size_t>(2 * shape.N));
      continue;
    }
    const uint8_t* value = &TileDefaults[kTileDefaultsEntries + 2 * slots[p]];
    for (int64_t t = 0; t < shape.N; ++t) std::memcpy(out + 2 * t, value + kTileEntrySize * t, 2);
  }
  Write(kTileDefaultsKey, size, obj.data());
}

void WriteOptions() {
  std::array<uint8_t, kOptionsSize> obj{};
  for (const FieldCopy& f : kOptionsCopies) {
    std::memcpy(&obj[f.to], &Block12[f.from], static_cast<size_t>(f.width));
  }
  PutU16(&obj[kOptionsWidened], Block12[kBlock12Widened]);
  Write(kOptionsKey, kOptionsSize, obj.data());
}

void WritePair() { Write(kPairKey, kPairSize, &Block15[kBlock15Pairs]); }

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

NewMapShape ShapeOf(bool has_map, uint16_t width, uint16_t height, const TPropList* props,
                    uint32_t tile_count, const uint8_t* block10) {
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
    if (block10[kBlock10Codes + kBlock10CodeEntry * k] != kDroppedCode) ++shape.C;
  }
  return shape;
}

NewMapShape ShapeOfModel() {
  return ShapeOf(MapData != nullptr, MapData ? MapData->Width() : 0,
                 MapData ? MapData->Height() : 0, PropList.get(),
                 GetU32(&TileDefaults[kTileDefaultsTileCount]), Block10.data());
}

int64_t NewFileSize(const NewMapShape& s) {
  int64_t objects = 7;
  int64_t data = kProducerSize + kMapSize + 2 * s.N * s.P + kOptionsSize + kPairSize +
                 kSettingsSize + kCodeListEntry * s.C;
  if (s.has_map) {
    objects += 2;
    data += kCellEntrySize * s.W * s.H + 2 * s.P * s.W * s.H;
  }
  if (s.has_props) {
    objects += 1;
    data += kPropRecord * s.P;
  }
  return kMagicSize + kObjectHeaderSize * objects + data;
}

void WriteNewMap() {
  const NewMapShape shape = ShapeOfModel();
  WriteProducer();
  WriteMapObject(shape);
  if (shape.has_map) {
    WriteCellObjects(shape);
  } else if (shape.has_props) {
    WritePropDefs(shape);
  }
  WriteTileDefaults(shape);
  WriteOptions();
  WritePair();
  std::array<uint8_t, kCodeListEntry * kCodeEntries> codes{};
  const int c = BuildCodeList(codes);
  WriteSettings(c);
  Write(kCodeListKey, kCodeListEntry * c, codes.data());
}

}  // namespace vorbel
