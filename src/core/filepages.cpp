#include "filepages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorbel {

namespace {

// The zeros that the sink is given for zero bytes without data: the runs
// too short to be left out, the parts of blocks, and every zero of a region
// without holes. A read-only page that was never written costs no memory.
constexpr int64_t kZeroChunk = 64 * 1024;
const uint8_t kZeros[kZeroChunk] = {};

}  // namespace

uint8_t* PlaceAt(uint8_t* raw, int64_t file_offset) {
  const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(raw) % kPageSize);
  const int64_t shift = ((file_offset - address) % kPageSize + kPageSize) % kPageSize;
  return raw + shift;
}

PlacedBuffer::PlacedBuffer(int64_t size, int64_t file_offset)
    : raw_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size + kPageSize - 1))),
      data_(PlaceAt(raw_.get(), file_offset)) {}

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

void HoleWriter::EndRun(int64_t end, int64_t from) {
  if (end - run_ >= kHoleMin) {
    if (left_out_) left_out_(run_, end - run_);
  } else if (run_ < from) {
    Put(run_, nullptr, from - run_);
  }
  run_ = -1;
}

void HoleWriter::Write(int64_t pos, const uint8_t* data, int64_t n) {
  if (n <= 0) return;
  if (!holes_) {
    Put(pos, data, n);
    return;
  }
  if (pos != end_) Finish();
  const int64_t end = pos + n;
  auto at_data = [&](int64_t at) { return data ? data + (at - pos) : nullptr; };
  // The bytes of this write from `from` on are neither given to the sink
  // nor left out yet. A run of zero blocks that ends within the write is
  // left out when it is long enough; a short one stays among the bytes
  // written, or, for its part in earlier writes, which was held back, is
  // written as zeros.
  int64_t from = pos;
  for (int64_t at = pos; at < end;) {
    const int64_t block_end = std::min(end, (at / kPageSize + 1) * kPageSize);
    const bool whole = at % kPageSize == 0 && block_end - at == kPageSize;
    if (whole && (!data || AllZero(data + (at - pos), kPageSize))) {
      if (run_ < 0) run_ = at;
    } else if (run_ >= 0) {
      const bool long_run = at - run_ >= kHoleMin;
      if (long_run && run_ > from) Put(from, at_data(from), run_ - from);
      EndRun(at, pos);
      if (long_run) from = at;
    }
    at = block_end;
  }
  // A run open at the end may go on in the next write: it is held back.
  const int64_t upto = run_ >= 0 ? std::max(run_, from) : end;
  Put(from, at_data(from), upto - from);
  end_ = end;
}

void HoleWriter::Finish() {
  if (run_ >= 0) EndRun(end_, end_);
}

}  // namespace vorbel
