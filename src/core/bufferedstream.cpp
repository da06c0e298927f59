#include "bufferedstream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vorbel {

namespace {

// The buffers of the streams. A batch opens three streams per map; the two
// that are open at once during a conversion take the pool's own buffers,
// which live as long as the program, so no stream costs an allocation (with
// its system calls and page faults) of its own. Further streams get one
// from the heap. The bytes of a buffer are never read before they are
// written, so they are not zeroed. A flag per buffer, taken by one atomic
// exchange, needs no lock, and so no constructor that runs at start-up.
class BufferPool {
 public:
  static constexpr int64_t kSize = BufferedFileStream::kBufferSize;

  uint8_t* Take() {
    for (int i = 0; i < kCount; ++i) {
      if (!used_[i].exchange(true, std::memory_order_acquire)) return storage_[i];
    }
    return new uint8_t[kSize];
  }

  void Give(uint8_t* buffer) {
    if (buffer == nullptr) return;
    for (int i = 0; i < kCount; ++i) {
      if (buffer == storage_[i]) {
        used_[i].store(false, std::memory_order_release);
        return;
      }
    }
    delete[] buffer;
  }

 private:
  static constexpr int kCount = 2;
  std::atomic<bool> used_[kCount] = {};
  alignas(64) uint8_t storage_[kCount][kSize] = {};
};

constinit BufferPool g_buffers;

}  // namespace

BufferedFileStream::~BufferedFileStream() { g_buffers.Give(buf_); }

void BufferedFileStream::FlushQuietly() {
  try {
    Flush();
  } catch (const EFileError&) {
  }
}

int64_t BufferedFileStream::Read(void* buf, int64_t n) {
  // A large read takes from the buffer only what it holds already, and the
  // rest straight from the file, however little: a fill would take the
  // start of the next large read into the buffer, and so every one.
  return ReadSome(buf, n, std::min(n, size_ - pos_) < kDirectRead);
}

int64_t BufferedFileStream::ReadNoMore(void* buf, int64_t n) { return ReadSome(buf, n, false); }

int64_t BufferedFileStream::ReadFrom(int64_t pos, void* buf, int64_t n) {
  // The size does not change while the stream is only read.
  n = std::min(n, size_ - pos);
  if (pos < 0 || n <= 0) return 0;
  return ReadAt(static_cast<uint8_t*>(buf), n, pos);
}

int64_t BufferedFileStream::ReadSome(void* buf, int64_t n, bool read_ahead) {
  auto* dst = static_cast<uint8_t*>(buf);
  int64_t done = 0;
  // Nothing else changes the file, so nothing past its end is asked for:
  // a short read needs no second call to confirm the end of the file.
  n = std::min(n, size_ - pos_);
  while (n > 0) {
    if (InBuffer(pos_)) {
      const int64_t k = std::min(n, buf_start_ + buf_len_ - pos_);
      std::memcpy(dst, buf_ + (pos_ - buf_start_), k);
      dst += k, pos_ += k, n -= k, done += k;
      continue;
    }
    Flush();
    if (!read_ahead) {
      const int64_t k = ReadAt(dst, n, pos_);
      pos_ += k, done += k;
      break;
    }
    EnsureBuffer();
    buf_start_ = pos_;
    buf_len_ = ReadAt(buf_, std::min(kBufferSize, size_ - pos_), pos_);
    if (buf_len_ == 0) break;  // the end of the file
  }
  return done;
}

void BufferedFileStream::Write(const void* buf, int64_t n) {
  const auto* src = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    if (ContinuesBuffer()) {
      const int64_t at = pos_ - buf_start_;
      const int64_t k = std::min(n, kBufferSize - at);
      std::memcpy(buf_ + at, src, k);
      dirty_lo_ = std::min(dirty_lo_, at);
      dirty_hi_ = std::max(dirty_hi_, at + k);
      buf_len_ = std::max(buf_len_, at + k);
      src += k, pos_ += k, n -= k;
      size_ = std::max(size_, pos_);
      continue;
    }
    Flush();
    if (n >= kDirectWrite) {
      WriteAt(src, n, pos_);
      ForgetBuffered(pos_, n);
      pos_ += n;
      size_ = std::max(size_, pos_);
      return;
    }
    EnsureBuffer();
    buf_start_ = pos_;
    buf_len_ = 0;
  }
}

void BufferedFileStream::WriteTwo(const void* a, int64_t na, const void* b, int64_t nb) {
  // Where Write would copy into the buffer, or the two are small, they go
  // as two Writes.
  if (na <= 0 || nb <= 0 || na + nb < kDirectWrite || ContinuesBuffer()) {
    FileStream::WriteTwo(a, na, b, nb);
    return;
  }
  Flush();
  WriteTwoAt(static_cast<const uint8_t*>(a), na, static_cast<const uint8_t*>(b), nb, pos_);
  ForgetBuffered(pos_, na + nb);
  pos_ += na + nb;
  size_ = std::max(size_, pos_);
}

void BufferedFileStream::WriteTwoAt(const uint8_t* a, int64_t na, const uint8_t* b, int64_t nb,
                                    int64_t at) {
  WriteAt(a, na, at);
  WriteAt(b, nb, at + na);
}

void BufferedFileStream::WriteZeros(int64_t n) {
  if (n < kBufferSize || pos_ != size_) {
    FileStream::WriteZeros(n);
    return;
  }
  // At the end of the file, growing it gives the zeros without writing
  // them; the blocks are allocated (and a full disk reported) when the
  // real data is written over them.
  Flush();
  Resize(size_ + n);
  pos_ += n;
  size_ += n;
}

void BufferedFileStream::Flush() {
  if (dirty_lo_ >= dirty_hi_) return;
  const int64_t lo = dirty_lo_, hi = dirty_hi_;
  // Whatever happens, these bytes are not tried a second time: a failed
  // write is reported once and the file is then abandoned.
  dirty_lo_ = kBufferSize, dirty_hi_ = 0;
  WriteAt(buf_ + lo, hi - lo, buf_start_ + lo);
}

void BufferedFileStream::EnsureBuffer() {
  if (!buf_) buf_ = g_buffers.Take();
}

}  // namespace vorbel
