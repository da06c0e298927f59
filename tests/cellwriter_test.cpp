// The builders of a piece of the cell objects: the plain one against cells
// spelled out by hand, and every builder the build has against the plain
// one, byte for byte, over counts that do and do not fill groups of eight
// and tile words with every bit set.
#include "cellwriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
using test::Hex;

using Builder = void (*)(const uint8_t*, int64_t, uint8_t*, const SlotPlanes&);

constexpr uint8_t kUntouched = 0xA5;

// What a builder wrote for n cells: the entries and the seven planes, each
// plane slot_stride bytes from the last, with the bytes around them.
struct Built {
  Bytes entries;  // 3 * n entry bytes, then kEntrySlack + 16 more
  Bytes planes;   // 7 * slot_stride bytes, then 16 more
};

// The planes lie stride bytes apart, more than 2 * n, so that a builder
// that writes past a plane is seen in the gap.
int64_t StrideFor(int64_t n) { return 2 * n + 6; }

Built Build(Builder builder, const Bytes& cells, int64_t n) {
  const int64_t stride = StrideFor(n);
  Built b{Bytes(static_cast<size_t>(3 * n + kEntrySlack + 16), kUntouched),
          Bytes(static_cast<size_t>(7 * stride + 16), kUntouched)};
  SlotPlanes planes;
  for (int s = 0; s < 7; ++s) planes[s] = b.planes.data() + s * stride;
  builder(cells.data(), n, b.entries.data(), planes);
  return b;
}

// Cells whose tile words run through every single bit, 0x0000, 0xFFFF and
// 0x01FF, then a pattern; every value slot holds a value of its own.
Bytes TestCells(int64_t n) {
  Bytes cells;
  uint32_t x = 12345;
  for (int64_t i = 0; i < n; ++i) {
    uint16_t tile;
    if (i < 16) {
      tile = static_cast<uint16_t>(1u << i);
    } else if (i < 19) {
      tile = i == 16 ? 0x0000 : i == 17 ? 0xFFFF : 0x01FF;
    } else {
      x = x * 1103515245u + 12345u;
      tile = static_cast<uint16_t>(x >> 8);
    }
    test::AppendU16(cells, tile);
    for (int s = 0; s < 7; ++s) test::AppendU16(cells, static_cast<uint16_t>(i * 7 + s + 0x100));
  }
  return cells;
}

// Two cells written out: tile 0x01FF and all slots, then tile 0xFE01.
TEST(CellWriterTest, ThePlainBuilderGivesTheLayoutByHand) {
  const Bytes cells = {
      0xFF, 0x01, 0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x00, 0x14,
      0x00, 0x15, 0x00, 0x16, 0x00, 0x01, 0xFE, 0x20, 0x02, 0x21, 0x02,
      0x22, 0x02, 0x23, 0x02, 0x24, 0x02, 0x25, 0x02, 0x26, 0x02,
  };
  const Built b = Build(BuildPiecePlain, cells, 2);
  // Tile numbers, 24 bits high byte first, without bits 9 to 15.
  EXPECT_EQ(Hex(Bytes(b.entries.begin(), b.entries.begin() + 6)),
            Hex(Bytes{0x00, 0x01, 0xFF, 0x00, 0x00, 0x01}));
  const int64_t stride = StrideFor(2);
  for (int s = 0; s < 7; ++s) {
    SCOPED_TRACE("slot " + std::to_string(s));
    const auto plane = b.planes.begin() + s * stride;
    EXPECT_EQ(Hex(Bytes(plane, plane + 4)), Hex(Bytes{static_cast<uint8_t>(0x10 + s), 0x00,
                                                      static_cast<uint8_t>(0x20 + s), 0x02}));
    EXPECT_EQ(Hex(Bytes(plane + 4, plane + stride)), Hex(Bytes(stride - 4, kUntouched)));
  }
}

TEST(CellWriterTest, EveryBuilderGivesThePlainBytes) {
  std::vector<std::pair<std::string, Builder>> builders = {{"BuildPiece", BuildPiece}};
#if defined(__SSE2__)
  builders.emplace_back("BuildPieceSse2", BuildPieceSse2);
#endif
  std::vector<int64_t> counts;
  for (int64_t n = 0; n <= 41; ++n) counts.push_back(n);
  counts.push_back(1003);
  for (const int64_t n : counts) {
    const Bytes cells = TestCells(n);
    const Built plain = Build(BuildPiecePlain, cells, n);
    // The plain builder writes only its bytes.
    for (size_t i = static_cast<size_t>(3 * n); i < plain.entries.size(); ++i) {
      ASSERT_EQ(plain.entries[i], kUntouched) << n << " cells, entry byte " << i;
    }
    for (const auto& [name, builder] : builders) {
      SCOPED_TRACE(name + ", " + std::to_string(n) + " cells");
      const Built got = Build(builder, cells, n);
      EXPECT_EQ(Hex(Bytes(got.entries.begin(), got.entries.begin() + 3 * n)),
                Hex(Bytes(plain.entries.begin(), plain.entries.begin() + 3 * n)));
      // Only the slack behind the entries may be written over.
      for (size_t i = static_cast<size_t>(3 * n + kEntrySlack); i < got.entries.size(); ++i) {
        ASSERT_EQ(got.entries[i], kUntouched) << "entry byte " << i;
      }
      EXPECT_EQ(Hex(got.planes), Hex(plain.planes));
    }
  }
}

}  // namespace
}  // namespace vorbel
