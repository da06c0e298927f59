// The placement of buffers against file offsets, and the writer that
// leaves long runs of zero blocks out: every byte given to it ends up in
// the file or in a run that was left out, exactly the runs of whole zero
// blocks that are long enough are left out (also where a block or a run is
// split between writes), and the file reads the same with and without.
#include "filepages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorbel {
namespace {

constexpr int64_t kBlock = kPageSize;
constexpr int64_t kMin = HoleWriter::kHoleMin;

TEST(PlaceAt, TheAddressAgreesWithTheOffsetWithinAPage) {
  std::vector<uint8_t> memory(3 * kPageSize);
  for (const int64_t skew : {0, 1, 15, 16, 4095}) {
    uint8_t* raw = memory.data() + skew;
    for (const int64_t offset : {int64_t{0}, int64_t{1}, int64_t{31}, int64_t{4095}, int64_t{4096},
                                 int64_t{4097}, int64_t{734}, int64_t{123456789}}) {
      SCOPED_TRACE("skew " + std::to_string(skew) + ", offset " + std::to_string(offset));
      uint8_t* placed = PlaceAt(raw, offset);
      EXPECT_EQ(static_cast<int64_t>(reinterpret_cast<uintptr_t>(placed) % kPageSize),
                offset % kPageSize);
      EXPECT_GE(placed, raw);
      EXPECT_LT(placed, raw + kPageSize);
    }
  }
}

// Buffers of any sizes and offsets fit an arena of their rooms, each
// agreeing with its own offset, none overlapping another; one more does
// not fit.
TEST(PlacedArena, BuffersAgreeWithTheirOffsetsAndDoNotOverlap) {
  const std::vector<std::pair<int64_t, int64_t>> wanted = {{100000, 0}, {1, 1},         {4096, 527},
                                                           {7, 4064},   {131072, 4095}, {3, 734}};
  int64_t capacity = 0;
  for (const auto& [size, offset] : wanted) capacity += PlacedArena::Room(size);
  PlacedArena arena(capacity);
  std::vector<std::pair<uint8_t*, int64_t>> taken;
  for (const auto& [size, offset] : wanted) {
    uint8_t* buffer = arena.Take(size, offset);
    EXPECT_EQ(static_cast<int64_t>(reinterpret_cast<uintptr_t>(buffer) % kPageSize), offset);
    // Every byte may be written (the sanitizers would see one that is not).
    for (int64_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(taken.size());
    taken.emplace_back(buffer, size);
  }
  for (size_t k = 0; k < taken.size(); ++k) {
    EXPECT_EQ(taken[k].first[taken[k].second - 1], static_cast<uint8_t>(k)) << "written over";
    if (k > 0) {
      EXPECT_GE(taken[k].first, taken[k - 1].first + taken[k - 1].second);
    }
  }
  PlacedArena small(PlacedArena::Room(10));
  small.Take(10, 4095);
  EXPECT_THROW(small.Take(kPageSize, 0), std::logic_error);
}

TEST(AllZero, FindsTheOneByteThatIsNot) {
  std::vector<uint8_t> bytes(4096 + 13, 0);
  EXPECT_TRUE(AllZero(bytes.data(), static_cast<int64_t>(bytes.size())));
  for (const size_t at :
       {size_t{0}, size_t{7}, size_t{63}, size_t{64}, size_t{4095}, bytes.size() - 1}) {
    bytes[at] = 0x80;
    EXPECT_FALSE(AllZero(bytes.data(), static_cast<int64_t>(bytes.size()))) << at;
    bytes[at] = 0;
  }
}

// A file that starts all zero, and what a writer did to it.
struct Recorded {
  std::vector<uint8_t> file;
  std::vector<std::pair<int64_t, int64_t>> writes, left_out;  // (pos, n)
};

// A region of `size` bytes at file offset `at`, with bytes that are not
// zero but in its zero stretches [first, second). It is given to the
// writer in writes that end at the offsets in cuts (within the region),
// then Finish. null_zero: a write that holds only zeros is given as null.
struct Region {
  int64_t at, size;
  std::vector<std::pair<int64_t, int64_t>> zeros;
  std::vector<int64_t> cuts;
  bool null_zero = false;
};

std::vector<uint8_t> Bytes(const Region& r) {
  std::vector<uint8_t> data(static_cast<size_t>(r.size));
  for (int64_t i = 0; i < r.size; ++i) data[i] = static_cast<uint8_t>(1 + i % 251);
  for (const auto& [a, b] : r.zeros) std::fill(data.begin() + a, data.begin() + b, 0);
  return data;
}

Recorded WriteRegion(const Region& r, bool holes) {
  const std::vector<uint8_t> data = Bytes(r);
  Recorded rec;
  rec.file.assign(static_cast<size_t>(r.at + r.size), 0);
  HoleWriter writer(
      [&](int64_t pos, const uint8_t* bytes, int64_t n) {
        EXPECT_GT(n, 0);
        EXPECT_GE(pos, r.at);
        EXPECT_LE(pos + n, r.at + r.size);
        std::copy(bytes, bytes + n, rec.file.begin() + pos);
        rec.writes.emplace_back(pos, n);
      },
      holes, [&](int64_t pos, int64_t n) { rec.left_out.emplace_back(pos, n); });
  int64_t done = 0;
  std::vector<int64_t> cuts = r.cuts;
  cuts.push_back(r.size);
  for (const int64_t cut : cuts) {
    const bool zero = AllZero(data.data() + done, cut - done);
    writer.Write(r.at + done, r.null_zero && zero ? nullptr : data.data() + done, cut - done);
    done = cut;
  }
  writer.Finish();
  return rec;
}

// The expected runs left out: the whole blocks of the file that the zero
// stretches hold, joined where they touch, of kMin bytes or more.
std::vector<std::pair<int64_t, int64_t>> Expected(const Region& r) {
  const std::vector<uint8_t> data = Bytes(r);
  std::vector<std::pair<int64_t, int64_t>> runs;
  int64_t run = -1;
  auto end_run = [&](int64_t end) {
    if (run >= 0 && end - run >= kMin) runs.emplace_back(run, end - run);
    run = -1;
  };
  const int64_t first = (r.at + kBlock - 1) / kBlock * kBlock;
  const int64_t last = (r.at + r.size) / kBlock * kBlock;
  for (int64_t b = first; b < last; b += kBlock) {
    if (!AllZero(data.data() + (b - r.at), kBlock)) {
      end_run(b);
    } else if (run < 0) {
      run = b;
    }
  }
  end_run(last);
  return runs;
}

TEST(HoleWriter, LeavesOutExactlyTheLongRunsOfWholeZeroBlocks) {
  const int64_t M = kMin, B = kBlock;
  struct Case {
    const char* name;
    Region region;
  };
  const Case cases[] = {
      {"no zeros", {0, 4 * M, {}, {M, 2 * M}}},
      {"one run of exactly the least length, on blocks", {0, 4 * M, {{M, 2 * M}}, {}}},
      {"a run one block short", {0, 4 * M, {{M, 2 * M - B}}, {}}},
      {"a run of the least length a byte off the blocks", {0, 4 * M, {{M + 1, 2 * M + 1}}, {}}},
      {"a region that starts off the blocks, zero at its start",
       {1000, 3 * M, {{0, M + 2 * B}}, {}}},
      {"a zero region off the blocks, ending off them too", {734, 2 * M + 3, {{0, 2 * M + 3}}, {}}},
      {"a zero region just under the least length", {0, M - 2, {{0, M - 2}}, {}}},
      {"a run across writes, each part short",
       {0, 4 * M, {{M, 2 * M + B}}, {M + B, M + 3 * B, 2 * M}}},
      {"a short run across writes, written back as zeros",
       {0, 4 * M, {{M, 2 * M - B}}, {M + B, M + 5 * B}}},
      {"a run that the region's end ends", {0, 3 * M, {{2 * M - B, 3 * M}}, {2 * M}}},
      {"a short run that the region's end ends", {0, 3 * M, {{3 * M - 8 * B, 3 * M}}, {}}},
      {"two runs, the data between them shorter than a block",
       {0, 5 * M, {{M, 2 * M}, {2 * M + 100, 4 * M}}, {}}},
      {"writes that end off the blocks", {5, 5 * M, {{M, 3 * M}}, {M + 7, 2 * M + 4099}}},
      {"zero writes given without data", {0, 4 * M, {{M, 3 * M}}, {M, 2 * M, 3 * M}, true}},
      {"a zero region without data, in writes of any length",
       {4100, 3 * M + 17, {{0, 3 * M + 17}}, {100, M, M + 4, 2 * M + 1}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded with = WriteRegion(c.region, true);
    const Recorded without = WriteRegion(c.region, false);
    // The file reads back the same either way, and as the region's bytes.
    std::vector<uint8_t> want(static_cast<size_t>(c.region.at), 0);
    const std::vector<uint8_t> data = Bytes(c.region);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_TRUE(with.file == want);
    EXPECT_TRUE(without.file == want);
    EXPECT_TRUE(without.left_out.empty());
    EXPECT_EQ(with.left_out, Expected(c.region));
    // Every byte was written or left out, none twice, in the file's order.
    int64_t pos = c.region.at;
    size_t w = 0, l = 0;
    while (w < with.writes.size() || l < with.left_out.size()) {
      if (w < with.writes.size() && with.writes[w].first == pos) {
        pos += with.writes[w++].second;
      } else if (l < with.left_out.size() && with.left_out[l].first == pos) {
        pos += with.left_out[l++].second;
      } else {
        ADD_FAILURE() << "nothing covers byte " << pos;
        break;
      }
    }
    EXPECT_EQ(pos, c.region.at + c.region.size);
  }
}

// A write that does not continue the last one starts a region afresh: a
// run open at the end of the first is decided there.
TEST(HoleWriter, AWriteElsewhereEndsTheOpenRun) {
  std::vector<uint8_t> zeros(static_cast<size_t>(kMin / 2), 0);
  std::vector<std::pair<int64_t, int64_t>> writes, left_out;
  HoleWriter writer([&](int64_t pos, const uint8_t*, int64_t n) { writes.emplace_back(pos, n); },
                    true, [&](int64_t pos, int64_t n) { left_out.emplace_back(pos, n); });
  writer.Write(0, zeros.data(), kMin / 2);
  writer.Write(kMin, zeros.data(), kMin / 2);  // would have joined at kMin / 2
  writer.Finish();
  EXPECT_TRUE(left_out.empty());
  const std::vector<std::pair<int64_t, int64_t>> want = {{0, kMin / 2}, {kMin, kMin / 2}};
  EXPECT_EQ(writes, want);
}

}  // namespace
}  // namespace vorbel
