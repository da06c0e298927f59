// Replays every saved fuzz input (the seed corpus and every input a fuzzer
// ever found, fuzz/corpus/ and fuzz/regressions/) through the same four
// harnesses the fuzz targets run, so a fixed fault stays fixed in every
// build, g++ included. Also covers what the harnesses skip: maps that claim
// more cells than kMaxCells go through the program's own path here.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coding.h"
#include "entry.h"
#include "reliability_support.h"

namespace vorbel::test {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  void (*entry)(const uint8_t*, size_t);
};
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

const Target kTargets[] = {
    {"oldmap", fuzz::FuzzOldMap},
    {"newfile", fuzz::FuzzNewFile},
    {"convert", fuzz::FuzzConvert},
    {"picture", fuzz::FuzzPicture},
};

// Every saved input, in a stable order. Files whose names begin with '.' or
// end in ".md" are notes, not inputs.
std::vector<fs::path> SavedInputs() {
  std::vector<fs::path> files;
  for (const char* sub : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(VORBEL_FUZZ_DIR) / sub;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.starts_with(".") || name.ends_with(".md")) continue;
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

Bytes Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, EveryTargetHasSeeds) {
  for (const Target& t : kTargets) {
    const fs::path dir = fs::path(VORBEL_FUZZ_DIR) / "corpus" / t.name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_FALSE(fs::is_empty(dir)) << dir;
  }
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

// Every input goes through every harness: an input found by one target is
// a damaged file for the others too.
TEST_P(FuzzReplay, EverySavedInputKeepsEveryPromise) {
  const std::vector<fs::path> inputs = SavedInputs();
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& path : inputs) {
    const Bytes bytes = Slurp(path);
    try {
      GetParam().entry(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << fs::relative(path, VORBEL_FUZZ_DIR).string() << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& test) { return std::string(test.param.name); });

// What the harnesses skip. A map whose buffer of 178 + 16 x Width x Height
// bytes would pass 2^31 - 1 is refused before anything is allocated, and
// the directory is as before.
TEST(HugeClaim, TooLargeIsRefusedAndLeftAsItWas) {
  TempDir dir(true);
  const Bytes original = MapClaiming(65535, 65535);
  WriteFile("huge.vbl", original);
  const DirSnapshot before = Snapshot(dir.path());
  // Were the 69 GB buffer allocated first, the allocation would fail (or
  // the sanitizer stop the test) before any refusal.
  const ConvertRun run = RunConvert("huge.vbl");
  EXPECT_FALSE(run.raised) << run.error;
  EXPECT_EQ(run.log,
            (std::vector<std::string>{" Opening huge.vbl", "- This map is too large to convert."}));
  EXPECT_TRUE(Snapshot(dir.path()) == before) << SnapshotDiff(before, Snapshot(dir.path()));
}

// A claim that fits is converted although the file holds none of its cells:
// the missing bytes read as zero, and nothing is read outside any buffer
// (the sanitizer build checks the second).
TEST(HugeClaim, ALargeClaimInATinyFileConvertsWithZeroCells) {
  constexpr uint16_t kSide = 4096;
  TempDir dir(true);
  WriteFile("big.vbl", MapClaiming(kSide, kSide));
  const ConvertRun run = RunConvert("big.vbl");
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_EQ(run.log.back(), " big.vbl converted.");
  const Bytes out = ReadFile("big.vbl");
  // Walk the objects: the map object (2, 1) says 4096 x 4096, and the cell
  // object (3, 2) holds 3 zero bytes for each cell.
  bool saw_map = false, saw_cells = false;
  size_t pos = 4;
  while (pos + 20 <= out.size()) {
    const uint16_t type = GetU16(&out[pos + 6]);
    const size_t size = static_cast<size_t>(GetI32(&out[pos + 16]));
    const uint8_t* body = &out[pos + 20];
    ASSERT_LE(pos + 20 + size, out.size());
    if (type == 2) {
      saw_map = true;
      EXPECT_EQ(GetU32(body + 128), kSide);
      EXPECT_EQ(GetU32(body + 132), kSide);
    } else if (type == 3) {
      saw_cells = true;
      ASSERT_EQ(size, 3u * kSide * kSide);
      EXPECT_TRUE(std::all_of(body, body + size, [](uint8_t b) { return b == 0; }));
    }
    pos += 20 + size;
  }
  EXPECT_EQ(pos, out.size());
  EXPECT_TRUE(saw_map && saw_cells);
}

}  // namespace
}  // namespace vorbel::test
