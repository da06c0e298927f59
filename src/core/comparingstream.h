// ComparingStream: a new file that is never written, only compared. It
// stands in for the file a conversion would write, and checks that file
// against one that exists: whether the conversion would have written
// exactly the existing bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform.h"

namespace vorbel {

// Thrown by ComparingStream at the first byte that differs, and by its
// Close when the existing file is longer than what was written.
class EDiffers : public std::runtime_error {
 public:
  EDiffers() : std::runtime_error("The file differs from the one being compared") {}
};

// A FileStream over an existing file (held open by the caller) that
// writes nothing. Each Write is compared with the existing bytes at its
// offset at once; a run of WriteZeros is remembered and checked as zeros
// at Close, unless data is written over it first (a writer reserves a body
// with zeros and fills it later). Reads give what the new file would hold:
// the existing bytes, where every write so far matched, and zeros where
// zeros were written. Close checks that the sizes agree. A byte that a
// writer writes twice with data must match both times; a conversion
// writes each byte of data once. Memory stays at one buffer of 256 KiB
// (the callers of CompareAt bring their own).
class ComparingStream final : public FileStream {
 public:
  // existing must stay open, and unchanged by others, while this lives.
  explicit ComparingStream(FileStream& existing);

  int64_t Read(void* buf, int64_t n) override;
  void Write(const void* buf, int64_t n) override;
  void WriteZeros(int64_t n) override;
  void Seek(int64_t pos) override { pos_ = pos; }
  void SeekEnd() override { pos_ = size_; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return size_; }
  void Flush() override {}
  void Sync() override {}
  // Throws EDiffers unless the existing file has exactly the size written
  // and zeros wherever zeros were written last.
  void Close() override;

  // Compares the n bytes at data with the existing file's at pos, as a
  // Write of them at pos would, but leaves the position as it is and may be
  // called from several threads at once, each with a scratch buffer of its
  // own of n bytes: for the bodies of objects that were appended (with
  // zeros) already, compared in any order. Throws EDiffers at a difference.
  // REQUIRES: pos + n <= Size().
  void CompareAt(int64_t pos, const uint8_t* data, int64_t n, uint8_t* scratch);

  // What the stream says of the file is the existing file's; changing it
  // does nothing, since nothing is written.
  FileIdentity Identity() const override { return existing_.Identity(); }
  FileIdentity IdentityNow() const override { return existing_.IdentityNow(); }
  bool ChangedSinceOpen() const override { return existing_.ChangedSinceOpen(); }
  FileAccess Access() const override { return existing_.Access(); }
  void SetAccess(const FileAccess&) override {}
  void SetModified(int64_t) override {}

 private:
  // Reads n existing bytes at pos into the buffer and returns it; throws
  // EDiffers when the file ends first.
  const uint8_t* ReadExisting(int64_t pos, int64_t n);
  // Reads n existing bytes at pos into out; throws EDiffers when the file
  // ends first.
  void ReadExisting(int64_t pos, int64_t n, uint8_t* out);
  // Forgets the zeros remembered for [from, to).
  void ForgetZeros(int64_t from, int64_t to);
  // Remembers zeros for [from, to), and for a gap left since the end.
  void NoteZeros(int64_t from, int64_t to);
  // Notes a write of [pos_, pos_ + n): what it leaves between the end and
  // pos_ is zeros, as in a real file; the size grows to its end.
  void Grow(int64_t n);

  static constexpr int64_t kChunk = 256 * 1024;

  FileStream& existing_;
  const int64_t existing_size_;
  int64_t pos_ = 0;
  int64_t size_ = 0;
  std::map<int64_t, int64_t> zeros_;  // begin -> end of the runs of zeros not yet checked
  std::mutex zeros_turn_;             // for CompareAt's changes of zeros_
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace vorbel
