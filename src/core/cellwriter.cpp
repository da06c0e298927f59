#include "cellwriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filepages.h"
#include "mapmodel.h"
#include "newmap.h"
#include "pipeline.h"
#include "prokvxfile.h"
#include "stop.h"

namespace vorbel {

namespace {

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
// which cost it far more. The end of a region's piece that a write leaves
// out is written with the next piece's part, in one call with the two
// buffers; it stays in its buffer until then.
constexpr int64_t kWriteAlign = 128 * 1024;
// A region of every piece but the last is at least as long as kWriteAlign,
// so each write reaches a multiple of it.
static_assert(2 * kPieceCells >= kWriteAlign);

// The sets of buffers: piece k is built into set k % kBuffers. The
// pipeline builds piece k + 1 while piece k is written, and the write of
// piece k also reads what piece k - 1 left, so three sets.
constexpr int kBuffers = kPipelineSlots + 1;

// One region of the new file as it is written, piece by piece: how far it
// is written (an offset in its object), and where the bytes from there to
// the start of the current piece are kept (in the last piece's buffer).
struct RegionState {
  int64_t done = 0;
  const uint8_t* rest = nullptr;
};

// Joins two writes of a region that follow each other in the file, the
// rest of one piece and the start of the next, into one call.
class JoinedWrites {
 public:
  JoinedWrites(TProKVXFile& file, const TProKVXFile::Mark& object) : file_(file), object_(object) {}

  void Put(int64_t pos, const uint8_t* data, int64_t n) {
    if (n_ > 0 && pos == pos_ + n_) {
      Select();
      file_.WriteDataAt(pos_ - object_.data_pos, data_, n_, data, n);
      n_ = 0;
      return;
    }
    Flush();
    pos_ = pos, data_ = data, n_ = n;
  }

  void Flush() {
    if (n_ <= 0) return;
    Select();
    file_.WriteDataAt(pos_ - object_.data_pos, data_, n_);
    n_ = 0;
  }

 private:
  void Select() { file_.Restore(object_); }

  TProKVXFile& file_;
  const TProKVXFile::Mark& object_;
  int64_t pos_ = 0;
  const uint8_t* data_ = nullptr;
  int64_t n_ = 0;
};

}  // namespace

void BuildPiecePlain(const uint8_t* cells, int64_t n, uint8_t* entries, const SlotPlanes& planes) {
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* c = cells + TMapData::kCellSize * i;
    PutEntry(entries + kCellEntrySize * i, c);
    for (int s = 0; s < kValueSlots; ++s) {
      std::memcpy(planes[s] + 2 * i, c + TMapData::kCellValues + 2 * s, 2);
    }
  }
}

#if defined(__SSE2__)
void BuildPieceSse2(const uint8_t* cells, int64_t n, uint8_t* entries, const SlotPlanes& planes) {
  // The planes' addresses stay in registers through the loop.
  uint8_t* const p0 = planes[0];
  uint8_t* const p1 = planes[1];
  uint8_t* const p2 = planes[2];
  uint8_t* const p3 = planes[3];
  uint8_t* const p4 = planes[4];
  uint8_t* const p5 = planes[5];
  uint8_t* const p6 = planes[6];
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
    auto store = [i](uint8_t* plane, __m128i x) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + 2 * i), x);
    };
    store(p0, _mm_unpackhi_epi64(b0, b4));
    store(p1, _mm_unpacklo_epi64(b1, b5));
    store(p2, _mm_unpackhi_epi64(b1, b5));
    store(p3, _mm_unpacklo_epi64(b2, b6));
    store(p4, _mm_unpackhi_epi64(b2, b6));
    store(p5, _mm_unpacklo_epi64(b3, b7));
    store(p6, _mm_unpackhi_epi64(b3, b7));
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
  SlotPlanes rest;
  for (int s = 0; s < kValueSlots; ++s) rest[s] = planes[s] + 2 * i;
  BuildPiecePlain(cells + TMapData::kCellSize * i, n - i, entries + kCellEntrySize * i, rest);
}
#endif

void BuildPiece(const uint8_t* cells, int64_t n, uint8_t* entries, const SlotPlanes& planes) {
#if defined(__SSE2__)
  BuildPieceSse2(cells, n, entries, planes);
#else
  BuildPiecePlain(cells, n, entries, planes);
#endif
}

void BuildCells(const MapCells& cells, int64_t first, int64_t n, uint8_t* source,
                const PieceBuffers& buf) {
  for (int64_t i = 0; i < n; i += kReadCells) {
    const int64_t m = std::min(kReadCells, n - i);
    const uint8_t* old = cells.Read(first + i, m, source);
    SlotPlanes planes;
    for (int s = 0; s < kValueSlots; ++s) planes[s] = buf.planes[s] + 2 * i;
    BuildPiece(old, m, buf.entries + kCellEntrySize * i, planes);
  }
}

std::array<int, kMaxPropDefs> PlaneSlots(const NewMapShape& shape, const OldMap& model) {
  std::array<int, kMaxPropDefs> slots{};
  for (int64_t p = 0; p < shape.P; ++p) slots[p] = model.prop_list->Items[p].ValueSlot();
  return slots;
}

void WriteCellObjects(TProKVXFile& file, const NewMapShape& shape, const OldMap& model,
                      const MapCells& cells_source, const CellObjectBody& cell_object,
                      const CellObjectBody& value_object, const FileReporting& reporting) {
  const int64_t cells = shape.Cells();
  const int64_t piece = std::min(cells, kPieceCells);
  const int64_t pieces = piece == 0 ? 0 : (cells + piece - 1) / piece;
  const int64_t cell_pos = cell_object.mark.data_pos;
  const int64_t value_pos = value_object.mark.data_pos;

  // Plane p of the values is the plane of the slot of definition p, or
  // zero for a definition whose slot the cells do not have. No two
  // definitions take the same slot, so each slot's plane is placed for
  // the one definition that takes it (if any).
  const std::array<int, kMaxPropDefs> slots = PlaneSlots(shape, model);
  std::array<int64_t, kValueSlots> slot_pos{};  // where the plane's first value goes
  for (int64_t p = 0; p < shape.P; ++p) {
    if (slots[p] >= 0) slot_pos[slots[p]] = value_pos + 2 * p * cells;
  }

  // The reads of a piece start at the same offset modulo the page as the
  // first, and so do the writes of each region: a piece's cells, entries
  // and values are whole pages long when there are several pieces.
  static_assert(TMapData::kCellSize * kReadCells % kPageSize == 0 &&
                kCellEntrySize * kPieceCells % kPageSize == 0 &&
                kValueSize * kPieceCells % kPageSize == 0);
  // All buffers come from one arena: the sets, and the old cells when they
  // come from the file, read kReadCells at a time into one buffer, which
  // the building thread alone uses, and built from there while they are in
  // the processor's cache.
  const int64_t sets = std::min<int64_t>(pieces, kBuffers);
  const int64_t entries_size = kCellEntrySize * piece + kEntrySlack;
  const int64_t plane_size = kValueSize * piece;
  const int64_t source_size = TMapData::kCellSize * std::min(piece, kReadCells);
  PlacedArena arena(
      sets * (PlacedArena::Room(entries_size) + kValueSlots * PlacedArena::Room(plane_size)) +
      (cells_source.FromFile() ? PlacedArena::Room(source_size) : 0));
  std::array<PieceBuffers, kBuffers> buffers;
  for (int b = 0; b < sets; ++b) {
    buffers[b].entries = arena.Take(entries_size, cell_pos);
    for (int s = 0; s < kValueSlots; ++s) {
      buffers[b].planes[s] = arena.Take(plane_size, slot_pos[s]);
    }
  }
  uint8_t* const source =
      cells_source.FromFile() ? arena.Take(source_size, cells_source.FileOffset()) : nullptr;

  // Each region, the cell object and each plane of the values, goes
  // through a writer of its own, which knows whether its body reads as
  // zero. Where the bodies read as zero and the map comes in several
  // pieces, the disk space of the regions that are built from the cells is
  // set aside first, all at once, and that of a run of zeros that a writer
  // leaves out is given back; the zero planes are never set aside, so they
  // stay holes. A map of one piece is written with one call per region,
  // which the space set aside would not make faster.
  JoinedWrites cell_joined(file, cell_object.mark);
  std::vector<JoinedWrites> plane_joined(static_cast<size_t>(shape.P),
                                         JoinedWrites(file, value_object.mark));
  auto sink = [](JoinedWrites& joined) {
    return [&joined](int64_t pos, const uint8_t* data, int64_t n) { joined.Put(pos, data, n); };
  };
  auto give_back = [&file](int64_t pos, int64_t n) { file.Stream().Unreserve(pos, n); };
  auto left_out = [&](bool reserved) { return reserved ? give_back : HoleWriter::LeftOut(); };
  const bool reserve_cells = cell_object.reads_zero && pieces > 1;
  const bool reserve_values = value_object.reads_zero && pieces > 1;
  if (reserve_cells) file.Stream().Reserve(cell_pos, kCellEntrySize * cells);
  HoleWriter cell_writer(sink(cell_joined), cell_object.reads_zero, left_out(reserve_cells));
  RegionState cell_state;
  std::vector<HoleWriter> plane_writers;
  std::vector<RegionState> plane_states(static_cast<size_t>(shape.P));
  for (int64_t p = 0; p < shape.P; ++p) {
    plane_writers.emplace_back(sink(plane_joined[p]), value_object.reads_zero,
                               left_out(reserve_values && slots[p] >= 0));
    plane_states[p].done = 2 * p * cells;
  }
  if (reserve_values) {
    // The planes built from the cells, in runs of neighbours.
    for (int64_t p = 0; p < shape.P;) {
      if (slots[p] < 0) {
        ++p;
        continue;
      }
      int64_t q = p + 1;
      while (q < shape.P && slots[q] >= 0) ++q;
      file.Stream().Reserve(value_pos + 2 * p * cells, 2 * (q - p) * cells);
      p = q;
    }
  }

  auto cells_of = [&](int64_t k) { return std::min(piece, cells - k * piece); };
  auto plane_of = [&](int b, int64_t p) -> uint8_t* {
    return slots[p] < 0 ? nullptr : buffers[b].planes[slots[p]];
  };
  // Only the building thread reads the cells.
  auto build = [&](int64_t k, int) {
    BuildCells(cells_source, k * piece, cells_of(k), source, buffers[k % kBuffers]);
  };
  // Writes a region from where it was left to the end of this piece's n
  // bytes at data, which belong at offset begin of the object whose body
  // starts at data_pos: first what the last piece left (kept at
  // state.rest), then this piece's bytes up to the last multiple of
  // kWriteAlign in the file, or to the end for the last piece. A zero plane
  // (data null) is written to the end of each piece.
  auto write_region = [&](HoleWriter& writer, JoinedWrites& joined, RegionState& state,
                          int64_t data_pos, const uint8_t* data, int64_t begin, int64_t n,
                          bool last) {
    const int64_t end = begin + n;
    const int64_t cut =
        last || !data ? end : (data_pos + end) / kWriteAlign * kWriteAlign - data_pos;
    writer.Write(data_pos + state.done, state.rest, begin - state.done);
    writer.Write(data_pos + begin, data, cut - begin);
    joined.Flush();
    state.done = cut;
    state.rest = data ? data + (cut - begin) : nullptr;
    if (last) {
      writer.Finish();
      joined.Flush();
    }
  };
  // Each piece begins with a safe point to stop at, on the consumer's
  // thread, the caller's.
  const int64_t objects_size = shape.CellObjectSize() + shape.CellValuesSize();
  const int64_t file_size = NewFileSize(shape);
  auto write = [&](int64_t k, int) {
    reporting.Checkpoint(cell_pos + objects_size * k / pieces, file_size);
    const int b = static_cast<int>(k % kBuffers);
    const int64_t first = k * piece, n = cells_of(k);
    const bool last = k == pieces - 1;
    write_region(cell_writer, cell_joined, cell_state, cell_pos, buffers[b].entries,
                 kCellEntrySize * first, kCellEntrySize * n, last);
    for (int64_t p = 0; p < shape.P; ++p) {
      write_region(plane_writers[p], plane_joined[p], plane_states[p], value_pos, plane_of(b, p),
                   2 * (p * cells + first), 2 * n, last);
    }
  };
  RunPipelined(pieces, build, write);
  file.Restore(value_object.mark);
}

}  // namespace vorbel
