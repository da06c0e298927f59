// Micro-benchmarks of the core: the lookups of both object files, the
// loading of the old map, the building of the new map objects and the
// picture of a map.
//
// The files live in a fresh directory under $VORBEL_BENCH_DIR, else
// /dev/shm, else /tmp, removed at the end. Each benchmark prints its rate:
// headers walked, objects written, cells or bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "kvxfile.h"
#include "mapgen.h"
#include "mapmodel.h"
#include "mappicture.h"
#include "mapwriter.h"
#include "prokvxfile.h"

namespace {

using vorbel::mapgen::MakeMap;
using vorbel::mapgen::MakeObjectFile;
using vorbel::mapgen::MapParams;
using vorbel::mapgen::ObjectId;
using vorbel::mapgen::ObjectType;
using vorbel::mapgen::WriteWholeFile;

std::string& BenchDir() {
  static std::string dir;
  return dir;
}

std::string PathOf(std::string_view name) { return BenchDir() + "/" + std::string(name); }

bool MakeBenchDir() {
  const char* base = std::getenv("VORBEL_BENCH_DIR");
  std::string root = base && *base                               ? base
                     : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                 : "/tmp";
  std::string pattern = root + "/vorbel-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return false;
  BenchDir() = pattern;
  return true;
}

MapParams Params(int64_t width, int64_t height, int64_t props) {
  MapParams params;
  params.width = static_cast<uint16_t>(width);
  params.height = static_cast<uint16_t>(height);
  params.props = static_cast<int>(props);
  return params;
}

// Find of the last key in a version-0 file of n objects: a walk over all
// n headers from the first.
void BM_TKVXFile_FindLast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = PathOf("find.kvx");
  if (!WriteWholeFile(path, MakeObjectFile(n, 32, 7))) {
    state.SkipWithError("cannot write the object file");
    return;
  }
  vorbel::TKVXFile file(path, false);
  for (auto _ : state) {
    file.First();
    benchmark::DoNotOptimize(file.Find(ObjectType(n - 1), ObjectId(n - 1)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("items = headers walked");
}
BENCHMARK(BM_TKVXFile_FindLast)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// ReadObject of the whole map object of a big version-0 file.
void BM_TKVXFile_ReadMapObject(benchmark::State& state) {
  const std::string path = PathOf("read.vbl");
  const MapParams params = Params(state.range(0), state.range(0), 7);
  if (!WriteWholeFile(path, MakeMap(params))) {
    state.SkipWithError("cannot write the map");
    return;
  }
  const int64_t size = vorbel::MapDataSize(params.width, params.height);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  vorbel::TKVXFile file(path, false);
  for (auto _ : state) {
    file.First();
    benchmark::DoNotOptimize(file.ReadObject(8, 1, static_cast<int32_t>(size), buffer.data()));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_TKVXFile_ReadMapObject)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);

// WriteObject of n new keys into a new version-1 file: each write walks
// every header written before it.
void BM_TProKVXFile_WriteNewKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = PathOf("write.kvx");
  const std::vector<uint8_t> body(16, 0xA5);
  for (auto _ : state) {
    vorbel::TProKVXFile file(path, true);
    for (int k = 0; k < n; ++k) {
      file.WriteObject(ObjectType(k), ObjectId(k), 1, static_cast<int32_t>(body.size()),
                       body.data());
    }
    file.Close();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("items = objects written");
}
BENCHMARK(BM_TProKVXFile_WriteNewKeys)->Arg(10)->Arg(100)->Arg(1000);

// WriteObject of the last key of a version-1 file of n objects, in place:
// the lookup walks all n headers from the first.
void BM_TProKVXFile_RewriteLast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = PathOf("rewrite.kvx");
  const std::vector<uint8_t> body(32, 0x5A);
  vorbel::TProKVXFile file(path, true);
  for (int k = 0; k < n; ++k) {
    file.WriteObject(ObjectType(k), ObjectId(k), 1, static_cast<int32_t>(body.size()), body.data());
  }
  for (auto _ : state) {
    file.WriteObject(ObjectType(0), ObjectId(0), 1, 32, body.data());
    file.WriteObject(ObjectType(n - 1), ObjectId(n - 1), 1, 32, body.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("items = headers walked");
}
BENCHMARK(BM_TProKVXFile_RewriteLast)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Writes the generated map and opens it as an old file.
std::optional<vorbel::TKVXFile> OpenMap(const MapParams& params, const std::string& path) {
  if (!WriteWholeFile(path, MakeMap(params))) return std::nullopt;
  return std::make_optional<vorbel::TKVXFile>(path, false);
}

// LoadOldMap of a map of side x side cells with 7 properties.
void BM_LoadOldMap(benchmark::State& state) {
  const MapParams params = Params(state.range(0), state.range(0), 7);
  std::optional<vorbel::TKVXFile> file = OpenMap(params, PathOf("load.vbl"));
  if (!file) {
    state.SkipWithError("cannot write the map");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(vorbel::LoadOldMap(*file));
  const int64_t cells = int64_t{params.width} * params.height;
  state.SetItemsProcessed(state.iterations() * cells);
  state.SetBytesProcessed(state.iterations() * vorbel::MapDataSize(params.width, params.height));
  state.SetLabel("items = cells");
}
BENCHMARK(BM_LoadOldMap)->Arg(8)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

// WriteNewMap of a loaded model of width x height cells and P properties
// into a new file: the producer and map objects, the cell, cell value and
// tile default builders, and the small blocks. With 8 x 8 cells and 31
// properties the tile default builder (384 x 31 values) is most of the work.
void BM_WriteNewMap(benchmark::State& state) {
  const MapParams params = Params(state.range(0), state.range(1), state.range(2));
  std::optional<vorbel::TKVXFile> file = OpenMap(params, PathOf("model.vbl"));
  if (!file) {
    state.SkipWithError("cannot write the map");
    return;
  }
  // The old file stays open: a large map's cells are read from it as they
  // are written.
  const vorbel::OldMap model = vorbel::LoadOldMap(*file);
  const vorbel::MapCells cells(model, *file);
  const std::string out = PathOf("new.vbl");
  const int64_t size = vorbel::NewFileSize(vorbel::ShapeOf(model));
  for (auto _ : state) {
    vorbel::TProKVXFile new_file(out, true);
    vorbel::WriteNewMap(model, cells, new_file);
    new_file.Close();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{params.width} * params.height);
  state.SetBytesProcessed(state.iterations() * size);
  state.SetLabel("items = cells, bytes = new file");
}
BENCHMARK(BM_WriteNewMap)
    ->Args({8, 8, 7})
    ->Args({8, 8, 31})
    ->Args({256, 256, 7})
    ->Args({2048, 2048, 7})
    ->Unit(benchmark::kMicrosecond);

// ConvertFile of one map, on a fresh copy each time (the copy and the
// removal of the results are not timed).
void BM_ConvertFile(benchmark::State& state) {
  const MapParams params = Params(state.range(0), state.range(0), 7);
  const std::vector<uint8_t> bytes = MakeMap(params);
  const std::string path = PathOf("convert.vbl");
  const std::string backup = PathOf("convert.bak");
  vorbel::LogSink previous = vorbel::SetLogSink([](std::string_view) {});
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(backup);
    const bool written = WriteWholeFile(path, bytes);
    state.ResumeTiming();
    if (!written) {
      state.SkipWithError("cannot write the map");
      break;
    }
    vorbel::ConvertFile(path);
  }
  vorbel::SetLogSink(std::move(previous));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ConvertFile)->Arg(8)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

// DrawMapPicture at 256 pixels of a map of side x side cells with 7
// properties, of version 0 (range 1 = 0) or converted to version 1.
void BM_DrawMapPicture(benchmark::State& state) {
  const MapParams params = Params(state.range(0), state.range(0), 7);
  const std::string path = PathOf("picture.vbl");
  if (!WriteWholeFile(path, MakeMap(params))) {
    state.SkipWithError("cannot write the map");
    return;
  }
  if (state.range(1) == 1) {
    vorbel::LogSink previous = vorbel::SetLogSink([](std::string_view) {});
    std::filesystem::remove(PathOf("picture.bak"));
    vorbel::ConvertFile(path);
    vorbel::SetLogSink(std::move(previous));
  }
  for (auto _ : state) benchmark::DoNotOptimize(vorbel::DrawMapPicture(path, 256).rgba.data());
  state.SetItemsProcessed(state.iterations() * int64_t{params.width} * params.height);
  state.SetLabel(state.range(1) == 1 ? "version 1, items = cells" : "version 0, items = cells");
  std::filesystem::remove(path);
  std::filesystem::remove(PathOf("picture.bak"));
}
BENCHMARK(BM_DrawMapPicture)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!MakeBenchDir()) return 1;
  benchmark::AddCustomContext("bench_dir", BenchDir());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(BenchDir(), ec);
  return 0;
}
