// The file's pages, as the big-map path meets them: buffers placed so that
// their addresses agree with the file offsets they are read from or written
// to, modulo the page, and writes into a body that reads as zero that leave
// long runs of zero blocks unwritten, as holes.
//
// Both are plain arithmetic on addresses and offsets, the same on every
// platform; the writes go to a sink that the caller gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vorbel {

// The page and block size that the placement and the holes follow. The
// system copies between its cache and a buffer several times slower when
// the buffer's address and the file offset differ by a few bytes modulo
// the page; a file system's holes are whole blocks.
inline constexpr int64_t kPageSize = 4096;

// Returns the first address at or after raw whose remainder modulo
// kPageSize is that of file_offset: raw + ((file_offset - raw) mod
// kPageSize), so never more than kPageSize - 1 bytes after raw.
uint8_t* PlaceAt(uint8_t* raw, int64_t file_offset);

// A buffer of a given size whose first byte agrees with a file offset
// modulo kPageSize (a byte k further on then agrees with file_offset + k).
// Its bytes are not zeroed.
class PlacedBuffer {
 public:
  PlacedBuffer() = default;
  PlacedBuffer(int64_t size, int64_t file_offset);

  uint8_t* get() const { return data_; }

 private:
  std::unique_ptr<uint8_t[]> raw_;
  uint8_t* data_ = nullptr;
};

// Writes one region of a file, a write at a time, each starting where the
// last ended (a write elsewhere starts afresh). With holes, the region is
// known to read as zero before it is written (a body that the file was
// extended over and that nothing has written since): a run of whole
// kPageSize blocks of the file that are all zero, of kHoleMin bytes or more
// and taken across the writes, is then left out, and stays a hole where the
// file system has them; every other byte goes to the sink, in order of the
// file. Without holes every byte goes to the sink. Finish ends the region:
// the zero blocks at its end that no write has been given yet are written
// there when their run is too short to be left out.
class HoleWriter {
 public:
  // Writes n bytes of data at file offset pos. Throws what the file throws.
  using Sink = std::function<void(int64_t pos, const uint8_t* data, int64_t n)>;
  // Is told of each run of n bytes at pos that is left out, once it is
  // known to be long enough (e.g. to give back space set aside for it).
  using LeftOut = std::function<void(int64_t pos, int64_t n)>;

  static constexpr int64_t kHoleMin = 64 * 1024;

  HoleWriter(Sink sink, bool holes, LeftOut left_out = nullptr)
      : sink_(std::move(sink)), left_out_(std::move(left_out)), holes_(holes) {}

  // Writes the n bytes at data (null: n zero bytes, which need no look)
  // at file offset pos.
  void Write(int64_t pos, const uint8_t* data, int64_t n);

  // Writes what the region still holds back. Call after its last write.
  void Finish();

 private:
  // Gives the sink n bytes at pos; zeros from a buffer of its own when
  // data is null.
  void Put(int64_t pos, const uint8_t* data, int64_t n) const;

  // Ends the open run at end: left out when it is long enough, else its
  // part before from (held back by earlier writes) is written as zeros.
  void EndRun(int64_t end, int64_t from);

  Sink sink_;
  LeftOut left_out_;
  bool holes_;
  int64_t end_ = -1;  // where the last write ended
  int64_t run_ = -1;  // the start of the open run of zero blocks, or -1
};

// Returns true when the n bytes at p are all zero.
bool AllZero(const uint8_t* p, int64_t n);

}  // namespace vorbel
