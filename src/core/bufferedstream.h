// BufferedFileStream: the buffering that the file streams of every system
// share. A stream of the platform layer holds its file exclusively (on
// POSIX against every opener that locks, on Windows against every opener),
// so the file's size is tracked here instead of asked of the system; small
// reads and writes go through one buffer, large ones straight to the file.
// A system's stream adds the calls that read, write and resize its file at
// an offset, and the rest of FileStream (platform_posix.cpp,
// platform_win.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace vorbel {

class BufferedFileStream : public FileStream {
 public:
  // The size of the buffer. The two streams open at once during a conversion
  // take buffers that live as long as the program; others take one from the
  // heap.
  static constexpr int64_t kBufferSize = 256 * 1024;
  // A write of this size or more that does not continue the buffer goes
  // straight to the file, and so does a read of this size or more past
  // what the buffer holds: a copy through the buffer would gain nothing.
  static constexpr int64_t kDirectWrite = 64 * 1024;
  static constexpr int64_t kDirectRead = 64 * 1024;

  ~BufferedFileStream() override;

  int64_t Read(void* buf, int64_t n) final;
  int64_t ReadNoMore(void* buf, int64_t n) final;
  // REQUIRES: no write of the stream is still in its buffer.
  int64_t ReadFrom(int64_t pos, void* buf, int64_t n) final;
  void Write(const void* buf, int64_t n) final;
  void WriteZeros(int64_t n) final;
  void WriteTwo(const void* a, int64_t na, const void* b, int64_t nb) final;
  void Seek(int64_t pos) final { pos_ = pos; }
  void SeekEnd() final { pos_ = size_; }
  int64_t Position() const final { return pos_; }
  int64_t Size() const final { return size_; }
  void Flush() final;

 protected:
  BufferedFileStream(std::string name, int64_t size) : name_(std::move(name)), size_(size) {}

  const std::string& name() const { return name_; }

  // Flushes without reporting a failure, for a destructor: it runs on paths
  // where an error is already on its way, or after Close, and a write error
  // there has nobody left to tell.
  void FlushQuietly();

  // Reads from offset at until n bytes are in dst or the file ends, and
  // returns how many arrived. Throws EFileError "Cannot read file NAME:
  // REASON".
  virtual int64_t ReadAt(uint8_t* dst, int64_t n, int64_t at) = 0;

  // Writes all n bytes at offset at, or throws EFileError "Cannot write file
  // NAME: REASON"; a write the disk takes only in part is an error, since a
  // full disk must never pass as a finished file.
  virtual void WriteAt(const uint8_t* src, int64_t n, int64_t at) = 0;

  // Writes the na bytes at a and then the nb bytes at b at offset at, as
  // two WriteAt calls do (the default), or with one call to the system.
  virtual void WriteTwoAt(const uint8_t* a, int64_t na, const uint8_t* b, int64_t nb, int64_t at);

  // Makes the file size bytes long; the bytes it grows by read as zeros.
  // Throws EFileError "Cannot write file NAME: REASON".
  virtual void Resize(int64_t size) = 0;

 private:
  bool InBuffer(int64_t pos) const { return pos >= buf_start_ && pos < buf_start_ + buf_len_; }
  // Returns true when a write at the position would go into the buffer.
  bool ContinuesBuffer() const {
    return buf_ && pos_ >= buf_start_ && pos_ <= buf_start_ + buf_len_ &&
           pos_ - buf_start_ < kBufferSize;
  }
  // After a write that went past the buffer straight to the file: the
  // buffer, clean then, no longer holds the file's bytes where the two
  // overlap, so it holds none.
  void ForgetBuffered(int64_t at, int64_t n) {
    if (at < buf_start_ + buf_len_ && buf_start_ < at + n) buf_len_ = 0;
  }
  void EnsureBuffer();
  // Read, with read_ahead: whether a read past the buffer fills it.
  int64_t ReadSome(void* buf, int64_t n, bool read_ahead);

  std::string name_;
  int64_t pos_ = 0;
  int64_t size_;
  uint8_t* buf_ = nullptr;  // from the pool, given back when the stream goes
  int64_t buf_start_ = 0;
  int64_t buf_len_ = 0;
  int64_t dirty_lo_ = kBufferSize, dirty_hi_ = 0;  // dirty bytes of buf_, empty when lo >= hi
};

}  // namespace vorbel
