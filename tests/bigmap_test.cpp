// Maps too big for the writer to build their cell and cell value objects in
// one piece: the objects are written in pieces, and every byte must still be
// where the layout puts it, on both sides of each seam between pieces.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "coding.h"
#include "convert.h"
#include "mapgen.h"
#include "mapwriter.h"
#include "support/test_support.h"

namespace vorbel {
namespace mapgen {
// Shows a map in a failure message as its size and property counts.
void PrintTo(const MapParams& s, std::ostream* os) {
  *os << s.width << " x " << s.height << ", " << s.props << " kept, " << s.dropped << " dropped";
}
}  // namespace mapgen

namespace {

using test::Bytes;

struct Found {
  int64_t at = -1;  // where the body starts
  int64_t size = 0;
};

// Returns where the body of the first object with this type starts in a
// file of either version, walking its headers.
Found FindObject(const Bytes& file, int header_size, uint16_t type) {
  const int type_at = header_size == 8 ? 0 : 6;
  const int size_at = header_size == 8 ? 4 : 16;
  size_t pos = 4;
  while (pos + header_size <= file.size()) {
    const uint8_t* h = file.data() + pos;
    const int64_t size = GetI32(h + size_at);
    if (GetU16(h + type_at) == type) return {static_cast<int64_t>(pos) + header_size, size};
    pos += header_size + size;
  }
  return {};
}

class BigMapTest : public ::testing::TestWithParam<mapgen::MapParams> {
 protected:
  void SetUp() override {
    previous_ = SetLogSink([](std::string_view) {});
  }
  void TearDown() override { SetLogSink(std::move(previous_)); }

  test::TempDir dir_{true};
  LogSink previous_;
};

TEST_P(BigMapTest, CellsAndValuesLieWhereTheLayoutPutsThem) {
  const mapgen::MapParams params = GetParam();
  const Bytes old = mapgen::MakeMap(params);
  ASSERT_TRUE(mapgen::WriteWholeFile("big.vbl", old));
  ConvertFile("big.vbl");
  const Bytes now = test::ReadFile("big.vbl");
  ASSERT_EQ(test::ReadFile("big.bak"), old);

  // The kept definitions and the slot each takes its values from.
  const Found defs = FindObject(old, 8, 9);
  ASSERT_GE(defs.at, 0);
  std::vector<int> slots;
  const int total = GetU16(&old[defs.at + 2]);
  for (int p = 0; p < total; ++p) {
    const uint8_t* def = &old[defs.at + 4 + 28 * p];
    if (def[1] != 0 && GetI32(def + 24) > 0) slots.push_back(p);
  }
  ASSERT_EQ(static_cast<int>(slots.size()), params.props);

  const Found map = FindObject(old, 8, 8);
  const int64_t cells = int64_t{params.width} * params.height;
  const Found cell_obj = FindObject(now, 20, 3);
  const Found value_obj = FindObject(now, 20, 5);
  ASSERT_EQ(cell_obj.size, 3 * cells);
  ASSERT_EQ(value_obj.size, 2 * params.props * cells);
  for (int64_t i = 0; i < cells; ++i) {
    const uint8_t* cell = &old[map.at + 162 + 16 * i];
    const uint8_t* entry = &now[cell_obj.at + 3 * i];
    const uint16_t tile = GetU16(cell) & 0x1FF;
    ASSERT_EQ(entry[0], 0) << "cell " << i;
    ASSERT_EQ(entry[1], tile >> 8) << "cell " << i;
    ASSERT_EQ(entry[2], tile & 0xFF) << "cell " << i;
    for (size_t p = 0; p < slots.size(); ++p) {
      const uint16_t want = slots[p] < 7 ? GetU16(cell + 2 + 2 * slots[p]) : 0;
      ASSERT_EQ(GetU16(&now[value_obj.at + 2 * (p * cells + i)]), want)
          << "plane " << p << ", cell " << i;
    }
  }
  EXPECT_EQ(static_cast<int64_t>(now.size()), NewFileSize(ShapeOfModel()));
}

mapgen::MapParams Params(uint16_t width, uint16_t height, int props, int dropped) {
  mapgen::MapParams params;
  params.width = width;
  params.height = height;
  params.props = props;
  params.dropped = dropped;
  params.seed = width * 7u + props;
  return params;
}

INSTANTIATE_TEST_SUITE_P(Shapes, BigMapTest,
                         ::testing::Values(
                             // The writer's pieces hold 128 Ki cells. Three pieces, the last one
                             // short; dropped definitions among the first seven, so planes take
                             // other slots than their own number.
                             Params(521, 509, 4, 3),
                             // two definitions beyond the seven slots: their planes are zero
                             Params(400, 400, 9, 0),
                             // exactly two pieces, and no definitions: the cell value object is
                             // empty
                             Params(256, 1024, 0, 2)),
                         [](const ::testing::TestParamInfo<mapgen::MapParams>& info) {
                           const mapgen::MapParams& s = info.param;
                           return std::to_string(s.width) + "x" + std::to_string(s.height) + "_" +
                                  std::to_string(s.props) + "props";
                         });

}  // namespace
}  // namespace vorbel
