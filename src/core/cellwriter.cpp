#include "cellwriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mapmodel.h"
#include "newmap.h"
#include "pipeline.h"
#include "prokvxfile.h"
#include "stop.h"

namespace vorbel {

namespace {

// The cell objects of a map of more cells than kMapPieceCells are built and
// written a piece at a time: the pieces stay in the processor's cache on
// their way from the old file to the new one, and no buffer of an object's
// full size is needed. A smaller map is one piece. The writes of a piece
// (128 KiB of each plane) are large enough to go to the file without a copy
// into the stream's buffer.
constexpr int64_t kPieceCells = kMapPieceCells;

// An old cell is eight little-endian u16: the tile, then the seven slots;
// a value is two bytes in both layouts, so it copies unchanged.
static_assert(TMapData::kCellSize == 16 && TMapData::kCellTile == 0 && TMapData::kCellValues == 2 &&
              kValueSlots == 7 && kValueSize == 2 && kCellEntrySize == 3);

// The cell entry of one old cell. The tile number is the one big-endian
// field: bits 16 to 23 (always 0), then 8 to 15, then 0 to 7. Bits 9 to 15
// of the old word are dropped.
inline void PutEntry(uint8_t* out, const uint8_t* cell) {
  out[0] = 0;
  out[1] = cell[TMapData::kCellTile + 1] & 0x01;
  out[2] = cell[TMapData::kCellTile];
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

}  // namespace

void BuildPiecePlain(const uint8_t* cells, int64_t n, uint8_t* entries, uint8_t* slots,
                     int64_t slot_stride) {
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* c = cells + TMapData::kCellSize * i;
    PutEntry(entries + kCellEntrySize * i, c);
    for (int s = 0; s < kValueSlots; ++s) {
      std::memcpy(slots + s * slot_stride + 2 * i, c + TMapData::kCellValues + 2 * s, 2);
    }
  }
}

#if defined(__SSE2__)
void BuildPieceSse2(const uint8_t* cells, int64_t n, uint8_t* entries, uint8_t* slots,
                    int64_t slot_stride) {
  int64_t i = 0;
  // Eight cells at a time: their eight words each, turned round (an 8 x 8
  // transpose of 16-bit words), give the eight tiles and, for each slot s,
  // its eight values, stored into plane s at once.
  for (; i + 8 <= n; i += 8) {
    const uint8_t* c = cells + TMapData::kCellSize * i;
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
  // The cells that do not fill a group of eight.
  BuildPiecePlain(cells + TMapData::kCellSize * i, n - i, entries + kCellEntrySize * i,
                  slots + 2 * i, slot_stride);
}
#endif

void BuildPiece(const uint8_t* cells, int64_t n, uint8_t* entries, uint8_t* slots,
                int64_t slot_stride) {
#if defined(__SSE2__)
  BuildPieceSse2(cells, n, entries, slots, slot_stride);
#else
  BuildPiecePlain(cells, n, entries, slots, slot_stride);
#endif
}

void WriteCellObjects(TProKVXFile& file, const NewMapShape& shape,
                      const TProKVXFile::Mark& cell_object, const TProKVXFile::Mark& value_object) {
  const int64_t cells = shape.Cells();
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
  // Plane p of the values is the plane of the slot of definition p, or
  // zero for a definition whose slot the cells do not have.
  std::array<int, MaxPropDefs> slots{};
  std::unique_ptr<uint8_t[]> zero_plane;  // its room in front is zero too
  for (int64_t p = 0; p < shape.P; ++p) {
    slots[p] = PropList->Items[p].ValueSlot();
    if (slots[p] < 0 && !zero_plane) zero_plane = std::make_unique<uint8_t[]>(plane_stride);
  }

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
  // The model is this thread's: the building thread is given the map.
  const TMapData& map = *MapData;
  auto build = [&](int64_t k, int b) {
    PieceBuffers& buf = buffers[b];
    const uint8_t* old = map.Cells(k * piece, cells_of(k), buf.source.get());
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
    file.WriteDataAt(done, data - (begin - done), cut - done);
    done = cut;
    const int64_t rest = end - cut;
    if (rest > 0 && next != data) std::memcpy(next - rest, data + n - rest, rest);
  };
  // The consumer owns the room in front of the next piece's regions, even
  // while the other thread builds the piece behind it. Each piece begins
  // with a safe point to stop at, on the consumer's thread, the caller's.
  const int64_t objects_size = shape.CellObjectSize() + shape.CellValuesSize();
  const int64_t file_size = NewFileSize(shape);
  auto write = [&](int64_t k, int b) {
    Checkpoint(cell_object.data_pos + objects_size * k / pieces, file_size);
    const int64_t first = k * piece, n = cells_of(k);
    const bool last = k == pieces - 1;
    const int next = (b + 1) % kPipelineSlots;
    file.Restore(cell_object);
    write_region(cells_done, cell_object.data_pos, entries_of(b), kCellEntrySize * first,
                 kCellEntrySize * n, last ? nullptr : entries_of(next));
    file.Restore(value_object);
    for (int64_t p = 0; p < shape.P; ++p) {
      write_region(plane_done[p], value_object.data_pos, plane_of(b, p), 2 * (p * cells + first),
                   2 * n, last ? nullptr : plane_of(next, p));
    }
  };
  RunPipelined(pieces, build, write);
}

}  // namespace vorbel
