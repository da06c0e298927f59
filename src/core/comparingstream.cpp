/*
 * Checks written data against the existing file at once, while zeros are only noted as runs in
 * zeros_ and read back in Close. Data written over such a run cuts it out, so Close checks just
 * what is still zeros. Write and WriteZeros advance pos_ and size_ through Grow; CompareAt touches
 * neither.
 */
#include "comparingstream.h"

#include <algorithm>
#include <cstring>

#include "filepages.h"

namespace vorbel {

ComparingStream::ComparingStream(FileStream& existing)
    : existing_(existing), existing_size_(existing.Size()) {}

void ComparingStream::ReadExisting(int64_t pos, int64_t n, uint8_t* out) {
  existing_.Seek(pos);
  // The existing file was at least this long when it was opened; shorter
  // now, it is no longer the file being compared.
  if (existing_.Read(out, n) != n) throw EDiffers();
}

// n must not exceed kChunk, the size of the buffer; the next call overwrites the bytes returned.
const uint8_t* ComparingStream::ReadExisting(int64_t pos, int64_t n) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  ReadExisting(pos, n, buffer_.get());
  return buffer_.get();
}

void ComparingStream::ForgetZeros(int64_t from, int64_t to) {
  auto it = zeros_.upper_bound(from);
  // Runs never overlap, so of those beginning at or before from, only the last can reach past it.
  if (it != zeros_.begin()) --it;
  while (it != zeros_.end() && it->first < to) {
    const int64_t begin = it->first, end = it->second;
    if (end <= from) {
      ++it;
      continue;
    }
    // Forgetting [40, 60) in a run [0, 100) leaves [0, 40) and [60, 100).
    it = zeros_.erase(it);
    if (begin < from) zeros_.emplace(begin, from);
    if (end > to) {
      zeros_.emplace(to, end);
      break;
    }
  }
}

void ComparingStream::NoteZeros(int64_t from, int64_t to) {
  // A start beyond the end is pulled back to it, so the run takes in the gap: size 100, zeros for
  // [150, 160) give [100, 160).
  if (from > size_) from = size_;
  if (from >= to) return;
  ForgetZeros(from, to);
  zeros_.emplace(from, to);
}

void ComparingStream::Grow(int64_t n) {
  if (pos_ > size_) NoteZeros(size_, pos_);
  size_ = std::max(size_, pos_ + n);
  pos_ += n;
}

int64_t ComparingStream::Read(void* buf, int64_t n) {
  // Negative after a seek past the end, which reads as 0 bytes.
  n = std::min(n, size_ - pos_);
  if (n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  ReadExisting(pos_, n, out);
  // Where zeros were written last, the new file holds zeros, whatever the
  // existing one holds there.
  const int64_t end = pos_ + n;
  auto it = zeros_.upper_bound(pos_);
  if (it != zeros_.begin()) --it;
  for (; it != zeros_.end() && it->first < end; ++it) {
    const int64_t from = std::max(it->first, pos_), to = std::min(it->second, end);
    if (from < to) std::memset(out + (from - pos_), 0, static_cast<size_t>(to - from));
  }
  pos_ = end;
  return n;
}

void ComparingStream::Write(const void* buf, int64_t n) {
  if (n <= 0) return;
  // The new file would be longer than the existing one.
  if (pos_ + n > existing_size_) throw EDiffers();
  const auto* bytes = static_cast<const uint8_t*>(buf);
  for (int64_t done = 0; done < n;) {
    const int64_t k = std::min(n - done, kChunk);
    if (std::memcmp(ReadExisting(pos_ + done, k), bytes + done, static_cast<size_t>(k)) != 0) {
      throw EDiffers();
    }
    done += k;
  }
  ForgetZeros(pos_, pos_ + n);
  Grow(n);
}

void ComparingStream::WriteZeros(int64_t n) {
  if (n <= 0) return;
  if (pos_ + n > existing_size_) throw EDiffers();
  NoteZeros(pos_, pos_ + n);
  Grow(n);
}

void ComparingStream::CompareAt(int64_t pos, const uint8_t* data, int64_t n, uint8_t* scratch) {
  if (n <= 0) return;
  if (pos + n > existing_size_ || existing_.ReadFrom(pos, scratch, n) != n ||
      std::memcmp(scratch, data, static_cast<size_t>(n)) != 0) {
    throw EDiffers();
  }
  // Only the map is guarded, so reads and compares run in parallel. The other methods use zeros_
  // without this lock and must not overlap CompareAt.
  std::lock_guard<std::mutex> turn(zeros_turn_);
  ForgetZeros(pos, pos + n);
}

void ComparingStream::Close() {
  // With equal sizes, each remembered run lies within the existing file.
  if (size_ != existing_size_) throw EDiffers();
  for (const auto& [from, to] : zeros_) {
    for (int64_t pos = from; pos < to;) {
      const int64_t k = std::min(to - pos, kChunk);
      if (!AllZero(ReadExisting(pos, k), k)) throw EDiffers();
      pos += k;
    }
  }
  zeros_.clear();
}

}  // namespace vorbel
