#include "cellcompare.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cellwriter.h"
#include "comparingstream.h"
#include "filepages.h"
#include "mapmodel.h"
#include "newmap.h"
#include "stop.h"

namespace vorbel {

namespace {

// The most threads of a comparison: the reads of both files and the
// memory they pass through gain little from more.
constexpr int kMostThreads = 4;

int ThreadsFor(int64_t pieces) {
  const int64_t processors = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
  return static_cast<int>(std::min({pieces, processors, int64_t{kMostThreads}}));
}

// Joins the threads on every way out.
class JoinAll {
 public:
  explicit JoinAll(std::vector<std::thread>& threads) : threads_(threads) {}
  JoinAll(const JoinAll&) = delete;
  JoinAll& operator=(const JoinAll&) = delete;
  ~JoinAll() {
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::vector<std::thread>& threads_;
};

}  // namespace

void CompareCellObjects(ComparingStream& existing, const NewMapShape& shape, const OldMap& model,
                        const MapCells& cells, int64_t cell_pos, int64_t value_pos,
                        const FileReporting& reporting) {
  const int64_t count = shape.Cells();
  const int64_t piece = std::min(count, kPieceCells);
  const int64_t pieces = piece == 0 ? 0 : (count + piece - 1) / piece;
  const std::array<int, kMaxPropDefs> slots = PlaneSlots(shape, model);
  const int64_t objects_size = shape.CellObjectSize() + shape.CellValuesSize();
  const int64_t file_size = NewFileSize(shape);

  std::atomic<int64_t> next{0};      // the next piece to take
  std::atomic<int64_t> compared{0};  // pieces compared, for the progress
  std::atomic<bool> failed{false};
  std::mutex failure_turn;
  std::exception_ptr failure;  // the calling thread's, else the first

  // One thread's part: whole pieces, taken in turn until none is left, each
  // built into buffers of its own and compared region by region, the cell
  // entries and each plane that is built from the cells.
  auto work = [&](bool caller) {
    try {
      const int64_t entries_size = kCellEntrySize * piece + kEntrySlack;
      const int64_t plane_size = kValueSize * piece;
      const int64_t source_size = TMapData::kCellSize * std::min(piece, kReadCells);
      // The existing bytes of a region, read into a buffer that agrees with
      // their place in the file modulo the page (filepages.h).
      const int64_t region_size = kCellEntrySize * piece;
      PlacedArena arena(
          PlacedArena::Room(entries_size) + kValueSlots * PlacedArena::Room(plane_size) +
          PlacedArena::Room(source_size) + PlacedArena::Room(PlacedArena::Room(region_size)));
      PieceBuffers buffers;
      buffers.entries = arena.Take(entries_size, 0);
      for (uint8_t*& plane : buffers.planes) plane = arena.Take(plane_size, 0);
      uint8_t* const source =
          cells.FromFile() ? arena.Take(source_size, cells.FileOffset()) : nullptr;
      uint8_t* const room = arena.Take(PlacedArena::Room(region_size), 0);
      auto compare = [&](int64_t pos, const uint8_t* data, int64_t n) {
        existing.CompareAt(pos, data, n, PlaceAt(room, pos));
      };
      for (;;) {
        if (failed.load()) return;
        // The others leave the pieces to the calling thread once a stop is
        // asked for: its safe point then stops the comparison.
        if (caller) {
          reporting.Checkpoint(cell_pos + objects_size * compared.load() / pieces, file_size);
        } else if (StopRequested()) {
          return;
        }
        const int64_t k = next++;
        if (k >= pieces) return;
        const int64_t first = k * piece, n = std::min(piece, count - first);
        BuildCells(cells, first, n, source, buffers);
        compare(cell_pos + kCellEntrySize * first, buffers.entries, kCellEntrySize * n);
        for (int64_t p = 0; p < shape.P; ++p) {
          if (slots[p] < 0) continue;
          compare(value_pos + kValueSize * (p * count + first), buffers.planes[slots[p]],
                  kValueSize * n);
        }
        ++compared;
      }
    } catch (...) {
      std::lock_guard<std::mutex> turn(failure_turn);
      if (caller || !failure) failure = std::current_exception();
      failed = true;
    }
  };

  std::vector<std::thread> helpers;
  {
    JoinAll join(helpers);
    for (int t = 1; t < ThreadsFor(pieces); ++t) {
      try {
        helpers.emplace_back(work, false);
      } catch (const std::system_error&) {
        break;  // fewer threads: the comparison just takes longer
      }
    }
    work(true);
  }
  // A stop asked for while the last pieces were compared elsewhere stops
  // at the safe point of the next object.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorbel
