// The four fuzz harnesses. The libFuzzer targets and the replay test that
// every build runs over the saved inputs call the same functions, so a
// harness exists once and an input that once broke it is replayed for good.
//
// Each harness takes the input as the bytes of a file in a directory of its
// own (made once per process, in /dev/shm when it can), runs the program on
// it and checks what the program promises about the result. A broken promise
// is thrown as BrokenPromise; any other exception that leaves a harness is a
// fault too (the product's foreseen errors are caught inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorbel::fuzz {

// Version-0 maps that claim more cells than this (Width x Height) are
// skipped, as image fuzzers skip huge dimensions: such a map costs 16 bytes
// a cell in memory and up to 65 bytes a cell on disk whatever the size of
// the input, which would only make the fuzzer slow. 384 x 384 cells is at
// most a 9.6 MB new file, and more than the writer puts into one piece of
// its cell objects (2^16 cells), so both of its ways are fuzzed. The
// program's own path for huge claims is tested in fuzz_replay_test.
inline constexpr int64_t kMaxCells = int64_t{384} * 384;

// The most WriteObject calls that one input of FuzzNewFile makes, and the
// largest body of one (its size is the low 13 bits of a 16-bit field).
inline constexpr int kMaxWrites = 64;
inline constexpr int32_t kMaxWriteSize = 0x1FFF;

// A promise of the program that an input broke.
class BrokenPromise : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A version-0 file's bytes through TKVXFile, LoadOldMap and WriteNewMap
// into a new version-1 file. Promises: TKVXFile opens exactly the files
// that begin "KVX0"; nothing else raises; the model keeps the load rules (a
// map buffer as large as its claim, at most 31 kept property definitions in
// file order, each named and of positive Size) and holds the objects that
// the file's own lookups take, in the load's order; the new file is well formed
// (complete headers, "ZUNKAT", no deleted object, the objects in key order,
// the last ending at the end of the file) and as long as the model's shape
// says; the old file is unchanged.
void FuzzOldMap(const uint8_t* data, size_t size);

// Input: a 16-bit little-endian length L, then L bytes that are a version-1
// file, opened by TProKVXFile(name, false); the rest is a series of
// WriteObject calls, each 8 bytes (type, id, master id, size, 16-bit each,
// size & kMaxWriteSize) followed by the body, taken from the input as far
// as it goes. Promises after each call: the written object is current and
// its body on disk holds the data; the file never shrinks; inside the old
// length only the body written and, for a move, the two type bytes of the
// old header (now 65535) changed; a moved or new object is appended at the
// old end with a complete header and the old master id for a move. A
// refused call ("Incomplete object header") changes nothing.
void FuzzNewFile(const uint8_t* data, size_t size);

// ConvertFile of the input as the file "m.vbl". Promises: nothing raises
// (the disk is real and sound); the log is " Opening " and then either the
// " converted." line, with the backup holding the input bytes unchanged and
// the new file exactly what FuzzOldMap's pipeline writes for the input, or
// the "- " line that the first four bytes call for, with the directory
// exactly as before; the new file has the original's permission bits. The
// input's --list comes first: a file of either version is listed, one line
// per object and the count last, and any other file is refused.
void FuzzConvert(const uint8_t* data, size_t size);

// DrawMapPicture of the input as a file, at two sizes. Promises: a file
// that does not begin "KVX0" or "KVX1" is refused with ENotAMap in the
// conversion's words, and nothing else raises; the picture has the size
// that PictureSizeOf gives for the map and the side, and its pixels fill
// it; the cells held are no more than the map's and than the file holds;
// a map held whole is opaque and one held not at all transparent; a
// picture not shrunk shows each held cell as a square of one palette
// colour and each other cell clear; the file is unchanged.
void FuzzPicture(const uint8_t* data, size_t size);

// The directory in which the harnesses put their files.
const std::string& WorkDir();

}  // namespace vorbel::fuzz
