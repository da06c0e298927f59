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

// Buffers carved from one allocation, each of a given size and agreeing
// with a file offset of its own modulo kPageSize (a byte k further on then
// agrees with that offset + k). One allocation, made and given back with
// one call to the system, instead of one for each buffer. Their bytes are
// not zeroed.
class PlacedArena {
 public:
  // The room that a buffer of size bytes takes, at most.
  static constexpr int64_t Room(int64_t size) { return size + kPageSize - 1; }

  PlacedArena() = default;
  // An arena with room for buffers whose Room adds up to capacity.
  explicit PlacedArena(int64_t capacity);

  // Returns the next buffer of size bytes, agreeing with file_offset.
  // Throws std::logic_error, a mistake of the caller, when the arena has
  // not that much room left.
  uint8_t* Take(int64_t size, int64_t file_offset);

 private:
  std::unique_ptr<uint8_t[]> raw_;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
};

// Writes one region of a file, a write at a time, each starting where the
// last ended (a write elsewhere starts afresh). With holes, the region is
// known to read as zero before it is written (a body that the file was
// extended over and that nothing has written since): the whole kPageSize
// blocks of the file within a stretch of zeros are then left out when they
// make kHoleMin bytes or more, taken across the writes, and stay a hole
// where the file system has them; every other byte goes to the sink, in
// the order of the file. Without holes every byte goes to the sink. Finish
// ends the region: the zeros at its end that no write has been given yet
// are written there unless they are left out.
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

  // Ends the stretch of zeros from run_ to at, within or at the end of the
  // write of data at pos, whose bytes before from are given already: its
  // whole blocks are left out when there are enough of them, and what
  // earlier writes held back of it is written as zeros. Returns the new
  // from.
  int64_t EndRun(int64_t at, int64_t pos, int64_t from, const uint8_t* data);

  Sink sink_;
  LeftOut left_out_;
  bool holes_;
  int64_t end_ = -1;  // where the last write ended
  int64_t run_ = -1;  // the start of the open stretch of zeros, or -1
};

// Returns true when the n bytes at p are all zero.
bool AllZero(const uint8_t* p, int64_t n);

}  // namespace vorbel
