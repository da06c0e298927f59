// A generator of realistic version-0 map files for benchmarks: random tiles
// and values, property definitions (with a few that the conversion drops),
// tile defaults and the three fixed blocks with texts and a code list. The
// same seed gives the same bytes on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel::mapgen {

struct MapParams {
  uint16_t width = 64;
  uint16_t height = 64;
  int props = 7;          // definitions that are kept (0 to 31)
  int dropped = 2;        // further definitions that the conversion drops
  int extra_objects = 3;  // unrelated objects that a lookup has to step over
  uint64_t seed = 1;
  // Where the map's cells start in the file, modulo 4096: an unrelated
  // object of the right size goes in front of the map object. -1: no such
  // object. The cells and everything else stay as they are.
  int cell_offset = -1;
};

// A small, fast generator whose sequence is fixed by its seed (splitmix64),
// unlike the distributions of the standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Returns a number in [0, n); n > 0.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

// Returns the bytes of a whole version-0 map file for params.
std::vector<uint8_t> MakeMap(const MapParams& params);

// Returns the bytes of a version-0 object file with count objects of
// body_size random bytes each; object k has the key (100 + k / 1000, k % 1000).
std::vector<uint8_t> MakeObjectFile(int count, int body_size, uint64_t seed);

// Returns the key (type, id) that MakeObjectFile gives object k.
inline uint16_t ObjectType(int k) { return static_cast<uint16_t>(100 + k / 1000); }
inline uint16_t ObjectId(int k) { return static_cast<uint16_t>(k % 1000); }

// Writes bytes to the file path, replacing it. Returns false on failure.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes count maps named map00000.vbl, map00001.vbl, ... into the
// directory dir (created when missing), map i with the seed params.seed + i.
// Returns false on failure.
bool WriteMapFolder(const std::string& dir, int count, const MapParams& params);

}  // namespace vorbel::mapgen
