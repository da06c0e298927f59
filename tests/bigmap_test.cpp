// Maps too big for the writer to build their cell and cell value objects in
// one piece: the objects are written in pieces, and every byte must still be
// where the layout puts it, on both sides of each seam between pieces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cellwriter.h"
#include "coding.h"
#include "convert.h"
#include "mapgen.h"
#include "mapwriter.h"
#include "newmap.h"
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
  test::TempDir dir_{true};
  test::LogLines log_;  // kept from the terminal
};

// Checks every cell entry and every value of the new file now against the
// old file's cells and kept definitions.
void ExpectCellsWhereTheLayoutPutsThem(const Bytes& old, const Bytes& now) {
  // The kept definitions and the slot each takes its values from.
  const Found defs = FindObject(old, 8, 9);
  ASSERT_GE(defs.at, 0);
  std::vector<int> slots;
  const int total = GetU16(&old[defs.at + 2]);
  for (int p = 0; p < total; ++p) {
    const uint8_t* def = &old[defs.at + 4 + 28 * p];
    if (def[1] != 0 && GetI32(def + 24) > 0) slots.push_back(p);
  }

  const Found map = FindObject(old, 8, 8);
  const int64_t cells = int64_t{GetU16(&old[map.at + 30])} * GetU16(&old[map.at + 32]);
  const Found cell_obj = FindObject(now, 20, 3);
  const Found value_obj = FindObject(now, 20, 5);
  ASSERT_EQ(cell_obj.size, 3 * cells);
  ASSERT_EQ(value_obj.size, 2 * static_cast<int64_t>(slots.size()) * cells);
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
}

TEST_P(BigMapTest, CellsAndValuesLieWhereTheLayoutPutsThem) {
  const mapgen::MapParams params = GetParam();
  const Bytes old = mapgen::MakeMap(params);
  ASSERT_TRUE(mapgen::WriteWholeFile("big.vbl", old));
  ConvertFile("big.vbl");
  const Bytes now = test::ReadFile("big.vbl");
  ASSERT_EQ(test::ReadFile("big.bak"), old);
  ExpectCellsWhereTheLayoutPutsThem(old, now);
  EXPECT_EQ(FindObject(now, 20, 5).size, 2 * params.props * params.width * params.height);
  TKVXFile backup("big.bak", false, OpenMode::kRead);
  EXPECT_EQ(static_cast<int64_t>(now.size()), NewFileSize(ShapeOf(LoadOldMap(backup))));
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

// The objects of a version-0 file, in file order, each with its header.
std::vector<Bytes> SplitObjects(const Bytes& file) {
  std::vector<Bytes> objects;
  size_t pos = 4;
  while (pos + 8 <= file.size()) {
    const size_t end = pos + 8 + static_cast<size_t>(GetI32(&file[pos + 4]));
    objects.emplace_back(file.begin() + pos, file.begin() + end);
    pos = end;
  }
  return objects;
}

// Converts old_name with the program's steps into new.vbl and returns the
// new file. With whole, the map's cells are first read into the model with
// one read of the whole map object, as a small map's are; otherwise they
// come from the file a piece at a time, as the conversion reads them.
// Also returns in cells_in_file whether the load left the cells in the
// file.
Bytes ConvertSteps(const std::string& old_name, bool whole, bool* cells_in_file = nullptr) {
  TKVXFile old_file(old_name, false);
  OldMap model = LoadOldMap(old_file);
  if (cells_in_file) *cells_in_file = model.map && model.map->CellsInFile;
  if (whole && model.map) {
    TMapData& map = *model.map;
    map.Bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(map.Size));
    old_file.ReadObject(8, 1, static_cast<int32_t>(map.Size), map.Bytes.get());
    map.CellsInFile = false;
    map.LoadedCells = int64_t{map.Width()} * map.Height();
  }
  {
    TProKVXFile new_file("new.vbl", true);
    WriteNewMap(model, MapCells(model, old_file), new_file);
    new_file.Close();
  }
  return test::ReadFile("new.vbl");
}

// A large map whose object the file cuts short, or whose DataSize ends
// before its cells do, reads in pieces as a whole read would give it: its
// own bytes, then zeros. The map object comes last, after the small ones.
TEST(BigMapDamage, ACutMapReadInPiecesGivesWhatAWholeReadGives) {
  test::TempDir dir(true);
  const mapgen::MapParams params = Params(300, 300, 7, 1);  // 90,000 cells: two pieces
  std::vector<Bytes> objects = SplitObjects(mapgen::MakeMap(params));
  Bytes map;
  Bytes good = {'K', 'V', 'X', '0'};
  for (const Bytes& o : objects) {
    if (GetU16(&o[0]) == 8) {
      map = o;
    } else {
      test::AppendBytes(good, o);
    }
  }
  ASSERT_FALSE(map.empty());
  const size_t map_at = good.size();
  test::AppendBytes(good, map);
  const size_t cells_at = map_at + 8 + 162;

  struct Case {
    const char* name;
    size_t length;      // of the file
    int64_t data_size;  // of the map object
  };
  const int64_t full = static_cast<int64_t>(map.size()) - 8;
  const Case cases[] = {
      {"whole", good.size(), full},
      {"cut in the first piece", cells_at + 16 * 1000 + 7, full},
      {"cut at the seam of the pieces", cells_at + 16 * 65536, full},
      {"cut in the second piece", cells_at + 16 * 70000 + 5, full},
      {"cut in the tail", good.size() - 3, full},
      {"DataSize ends in the second piece", good.size(), 162 + 16 * 80000 + 9},
      {"DataSize ends in the head", good.size(), 100},
      {"negative DataSize", good.size(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.length));
    PutI32(&file[map_at + 4], static_cast<int32_t>(c.data_size));
    test::WriteFile("old.vbl", file);
    bool cells_in_file = false;
    const Bytes pieces = ConvertSteps("old.vbl", false, &cells_in_file);
    // A negative DataSize leaves even the head unread: no cells at all.
    EXPECT_EQ(cells_in_file, c.data_size >= 0);
    const Bytes whole = ConvertSteps("old.vbl", true);
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_TRUE(pieces == whole) << "the files differ";
  }
}

// Sets the old cells first to last - 1 to zero in slot `slot` of their
// values, or, for slot -1, in their tile words.
void ZeroCells(Bytes& old, int slot, int64_t first, int64_t last) {
  const Found map = FindObject(old, 8, 8);
  for (int64_t i = first; i < last; ++i) {
    PutU16(&old[map.at + 162 + 16 * i + (slot < 0 ? 0 : 2 + 2 * slot)], 0);
  }
}

// Writes the two cell objects of old.vbl into a new file as the conversion
// does, their bodies taken as reading zero (so that runs of zeros may be
// left out) or not, and returns the file.
Bytes WriteCellObjectsOf(const std::string& name, bool holes) {
  TKVXFile old_file("old.vbl", false);
  const OldMap model = LoadOldMap(old_file);
  {
    TProKVXFile new_file(name, true);
    const NewMapShape shape = ShapeOf(model);
    new_file.PrepareObject(kCellKey.type, kCellKey.id, kCellKey.master,
                           static_cast<int32_t>(shape.CellObjectSize()));
    const TProKVXFile::Mark cells = new_file.Current();
    new_file.PrepareObject(kCellValuesKey.type, kCellValuesKey.id, kCellValuesKey.master,
                           static_cast<int32_t>(shape.CellValuesSize()));
    const TProKVXFile::Mark values = new_file.Current();
    WriteCellObjects(new_file, shape, model, MapCells(model, old_file), {cells, holes},
                     {values, holes});
    new_file.Close();
  }
  return test::ReadFile(name);
}

// Returns the bytes of the regions of a new file (the cell object, each
// plane of the values) that lie in runs of whole zero blocks of 64 KiB or
// more within their region: the runs that are left as holes.
int64_t HoleBytes(const Bytes& now, int64_t planes) {
  const Found cell_obj = FindObject(now, 20, 3);
  const Found value_obj = FindObject(now, 20, 5);
  std::vector<std::pair<int64_t, int64_t>> regions = {{cell_obj.at, cell_obj.size}};
  const int64_t plane = planes ? value_obj.size / planes : 0;
  for (int64_t p = 0; p < planes; ++p) regions.emplace_back(value_obj.at + p * plane, plane);
  int64_t holes = 0;
  for (const auto& [at, size] : regions) {
    int64_t run = 0;
    auto end_run = [&] {
      if (run >= 64 * 1024) holes += run;
      run = 0;
    };
    for (int64_t b = (at + 4095) / 4096 * 4096; b + 4096 <= at + size; b += 4096) {
      if (std::all_of(&now[b], &now[b] + 4096, [](uint8_t x) { return x == 0; })) {
        run += 4096;
      } else {
        end_run();
      }
    }
    end_run();
  }
  return holes;
}

#ifndef _WIN32
// Returns the disk space a file takes, or -1.
int64_t DiskBytes(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? int64_t{st.st_blocks} * 512 : -1;
}

// Returns true when the file system of the current directory keeps holes:
// a file extended over 1 MiB, with one byte written at its end, takes far
// less room than that.
bool KeepsHoles() {
  const int fd = ::open("probe", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool extended = ::ftruncate(fd, 1 << 20) == 0 && ::pwrite(fd, "x", 1, (1 << 20) - 1) == 1;
  ::close(fd);
  const int64_t used = DiskBytes("probe");
  ::unlink("probe");
  return extended && used >= 0 && used < 512 * 1024;
}
#else
// Windows keeps holes only in a file marked sparse, which the program does
// not do: the skipped zeros are written by the system, and only the bytes
// are compared.
int64_t DiskBytes(const std::string&) { return -1; }
bool KeepsHoles() { return false; }
#endif

// Maps with zero planes (definitions whose slot the cells do not have) and
// with runs of zeros in their values and tiles: the bytes are the same
// whether the runs are left as holes or written, and where the file system
// keeps holes, the file takes that much less room.
TEST(BigMapHoles, RunsOfZerosLeftAsHolesReadBackTheSame) {
  test::TempDir dir(true);
  const bool keeps_holes = KeepsHoles();
  struct Case {
    const char* name;
    mapgen::MapParams params;
    std::vector<std::array<int64_t, 3>> zeros;  // slot (-1: tiles), first, last cell
    bool holes;                                 // some run is long enough
  };
  const Case cases[] = {
      {"24 of 31 definitions without a slot, two pieces", Params(300, 300, 31, 0), {}, true},
      {"two zero planes after seven of values, five pieces, the last one short",
       Params(521, 509, 9, 0),
       {},
       true},
      // 32,767 cells: the zero plane is two bytes short of 64 KiB.
      {"a zero plane just under 64 KiB, one piece", Params(217, 151, 8, 0), {}, false},
      // 32,768 cells: 64 KiB, but not on the file's blocks, so 15 whole ones.
      {"a zero plane of 64 KiB off the blocks", Params(256, 128, 8, 0), {}, false},
      {"runs of zeros in the tiles and the values, across the seam and to the end",
       Params(300, 301, 7, 0),
       {{-1, 0, 30000}, {3, 1000, 60000}, {5, 60000, 70000}, {1, 40000, 300 * 301}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes old = mapgen::MakeMap(c.params);
    for (const auto& [slot, first, last] : c.zeros)
      ZeroCells(old, static_cast<int>(slot), first, last);
    test::WriteFile("old.vbl", old);
    const Bytes with = WriteCellObjectsOf("with.vbl", true);
    const Bytes without = WriteCellObjectsOf("without.vbl", false);
    ASSERT_EQ(with.size(), without.size());
    EXPECT_TRUE(with == without) << "the files differ";

    // The whole conversion gives the same cell objects, where the layout
    // puts them.
    ::unlink("map.bak");
    test::WriteFile("map.vbl", old);
    ConvertFile("map.vbl");
    const Bytes now = test::ReadFile("map.vbl");
    ExpectCellsWhereTheLayoutPutsThem(old, now);
    if (HasFatalFailure()) return;

    const int64_t holes = HoleBytes(with, c.params.props);
    EXPECT_EQ(holes > 0, c.holes) << holes << " bytes in runs long enough";
    if (!keeps_holes) continue;
    // Each region may start and end in a block of its own.
    const int64_t slack = 4096 * (2 * (c.params.props + 1) + 2);
    const int64_t size = static_cast<int64_t>(with.size());
    EXPECT_LE(DiskBytes("with.vbl"), size - holes + slack) << holes << " bytes in holes";
    EXPECT_GE(DiskBytes("without.vbl"), size - slack);
    EXPECT_LE(DiskBytes("map.vbl"), static_cast<int64_t>(now.size()) - holes + slack);
  }
  if (!keeps_holes) {
    GTEST_SKIP() << "the file system of " << dir.path()
                 << " keeps no holes: the bytes were checked, the room they take was not";
  }
}

// The buffers follow where the cells lie in the old file: a map whose cells
// start anywhere within a page converts to the same bytes. An unrelated
// object in front of the map moves its cells and changes nothing else.
TEST(BigMapPlacement, CellsAtAnyOffsetWithinAPageGiveTheSameFile) {
  test::TempDir dir(true);
  Bytes first;
  for (const int offset : {0, 1, 15, 16, 31, 32, 2048, 4064, 4081, 4095}) {
    SCOPED_TRACE("cells at " + std::to_string(offset) + " modulo 4096");
    mapgen::MapParams params = Params(300, 301, 7, 2);  // two pieces, the last one short
    params.cell_offset = offset;
    const Bytes old = mapgen::MakeMap(params);
    ASSERT_EQ((FindObject(old, 8, 8).at + 162) % 4096, offset);
    ::unlink("map.bak");
    test::WriteFile("map.vbl", old);
    ConvertFile("map.vbl");
    const Bytes now = test::ReadFile("map.vbl");
    if (first.empty()) {
      ExpectCellsWhereTheLayoutPutsThem(old, now);
      first = now;
    } else {
      EXPECT_TRUE(now == first) << "the file differs from the one of the first offset";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BigMapTest,
                         ::testing::Values(
                             // The writer's pieces hold 64 Ki cells. Five pieces, the last one
                             // short and not a multiple of eight cells; dropped definitions
                             // among the first seven, so planes take other slots than their
                             // own number.
                             Params(521, 509, 4, 3),
                             // two definitions beyond the seven slots: their planes are zero
                             Params(400, 400, 9, 0),
                             // exactly four pieces, and no definitions: the cell value object
                             // is empty
                             Params(256, 1024, 0, 2)),
                         [](const ::testing::TestParamInfo<mapgen::MapParams>& test) {
                           const mapgen::MapParams& s = test.param;
                           return std::to_string(s.width) + "x" + std::to_string(s.height) + "_" +
                                  std::to_string(s.props) + "props";
                         });

}  // namespace
}  // namespace vorbel
