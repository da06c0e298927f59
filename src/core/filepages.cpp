#include "filepages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vorbel {

namespace {

// The zeros that the sink is given for zero bytes without data: the runs
// too short to be left out, the parts of blocks, and every zero of a region
// without holes. A read-only page that was never written costs no memory.
constexpr int64_t kZeroChunk = 64 * 1024;
const uint8_t kZeros[kZeroChunk] = {};

// The block boundaries at or after, and at or before, a file offset.
int64_t BlockUp(int64_t pos) { return (pos + kPageSize - 1) / kPageSize * kPageSize; }
int64_t BlockDown(int64_t pos) { return pos / kPageSize * kPageSize; }

// How far from raw the first address lies that agrees with file_offset.
int64_t ShiftTo(const uint8_t* raw, int64_t file_offset) {
  const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(raw) % kPageSize);
  return ((file_offset - address) % kPageSize + kPageSize) % kPageSize;
}

}  // namespace

uint8_t* PlaceAt(uint8_t* raw, int64_t file_offset) { return raw + ShiftTo(raw, file_offset); }

PlacedArena::PlacedArena(int64_t capacity)
    : raw_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity))),
      next_(raw_.get()),
      end_(raw_.get() + capacity) {}

uint8_t* PlacedArena::Take(int64_t size, int64_t file_offset) {
  const int64_t shift = ShiftTo(next_, file_offset);
  if (end_ - next_ < shift + size) {
    throw std::logic_error("A placed buffer does not fit its arena.");
  }
  uint8_t* buffer = next_ + shift;
  next_ = buffer + size;
  return buffer;
}

bool AllZero(const uint8_t* p, int64_t n) {
  // Eight words at a time, which the compiler turns into vector loads; data
  // that is not zero mostly ends the look at its first group.
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t any = 0;
    for (int k = 0; k < 8; ++k) {
      uint64_t word;
      std::memcpy(&word, p + i + 8 * k, sizeof word);
      any |= word;
    }
    if (any != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

void HoleWriter::Put(int64_t pos, const uint8_t* data, int64_t n) const {
  if (data) {
    if (n > 0) sink_(pos, data, n);
    return;
  }
  for (int64_t done = 0; done < n; done += kZeroChunk) {
    sink_(pos + done, kZeros, std::min(kZeroChunk, n - done));
  }
}

int64_t HoleWriter::EndRun(int64_t at, int64_t pos, int64_t from, const uint8_t* data) {
  const int64_t hole = BlockUp(run_), hole_end = BlockDown(at);
  const bool long_enough = hole_end - hole >= kHoleMin;
  // The zeros that earlier writes held back, up to the hole or all of them.
  Put(run_, nullptr, std::max<int64_t>(0, std::min(long_enough ? hole : at, pos) - run_));
  run_ = -1;
  if (!long_enough) return from;
  if (hole > from) Put(from, data ? data + (from - pos) : nullptr, hole - from);
  if (left_out_) left_out_(hole, hole_end - hole);
  if (hole_end < pos) Put(hole_end, nullptr, pos - hole_end);
  return std::max(hole_end, pos);
}

void HoleWriter::Write(int64_t pos, const uint8_t* data, int64_t n) {
  if (n <= 0) return;
  if (!holes_) {
    Put(pos, data, n);
    return;
  }
  if (pos != end_) Finish();
  const int64_t end = pos + n;
  // The write is looked at a block, or the part of one that it holds, at a
  // time. Its bytes from `from` on are neither given to the sink nor left
  // out yet; a stretch of zeros that ends within it is decided there.
  int64_t from = pos;
  for (int64_t at = pos; at < end;) {
    const int64_t next = std::min(end, BlockDown(at) + kPageSize);
    if (!data || AllZero(data + (at - pos), next - at)) {
      if (run_ < 0) run_ = at;
    } else if (run_ >= 0) {
      from = EndRun(at, pos, from, data);
    }
    at = next;
  }
  // A stretch open at the end may go on in the next write: it is held back.
  const int64_t upto = run_ >= 0 ? std::max(run_, from) : end;
  Put(from, data ? data + (from - pos) : nullptr, upto - from);
  end_ = end;
}

void HoleWriter::Finish() {
  if (run_ >= 0) EndRun(end_, end_, end_, nullptr);
}

}  // namespace vorbel
