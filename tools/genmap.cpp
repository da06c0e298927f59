// genmap: writes realistic version-0 map files for benchmarks and tests.
//
//   genmap [options] map WIDTH HEIGHT FILE        one map
//   genmap [options] folder COUNT WIDTH HEIGHT DIR  COUNT maps in DIR
//   genmap [options] objects COUNT BODY FILE      COUNT objects of BODY bytes
//
// Options: --props P (kept property definitions, default 7), --dropped D
// (definitions the conversion drops, default 2), --extra E (unrelated
// objects, default 3), --seed S (default 1), --cell-offset K (the map's
// cells start at an offset of K modulo 4096 in the file). The same options
// give the same bytes. A map of more than 7 kept definitions with none
// dropped (--props 31 --dropped 0) has definitions without a value slot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mapgen.h"

namespace {

constexpr const char* kUsage =
    "usage: genmap [--props P] [--dropped D] [--extra E] [--seed S] [--cell-offset K]\n"
    "              map WIDTH HEIGHT FILE\n"
    "       genmap [options] folder COUNT WIDTH HEIGHT DIR\n"
    "       genmap [options] objects COUNT BODY FILE\n";

bool ParseNumber(const char* text, long long lo, long long hi, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *value = v;
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "genmap: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using vorbel::mapgen::MapParams;
  MapParams params;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    long long v = 0;
    auto option = [&](long long lo, long long hi) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], lo, hi, &v)) return false;
      ++i;
      return true;
    };
    if (a == "--props") {
      if (!option(0, 31)) return Fail("--props takes 0 to 31");
      params.props = static_cast<int>(v);
    } else if (a == "--dropped") {
      if (!option(0, 31)) return Fail("--dropped takes 0 to 31");
      params.dropped = static_cast<int>(v);
    } else if (a == "--extra") {
      if (!option(0, 1000)) return Fail("--extra takes 0 to 1000");
      params.extra_objects = static_cast<int>(v);
    } else if (a == "--cell-offset") {
      if (!option(0, 4095)) return Fail("--cell-offset takes 0 to 4095");
      params.cell_offset = static_cast<int>(v);
    } else if (a == "--seed") {
      if (!option(0, 1LL << 62)) return Fail("--seed takes a number");
      params.seed = static_cast<uint64_t>(v);
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty()) return Fail("no mode given");
  const std::string_view mode = args[0];
  long long a = 0, b = 0, c = 0;
  if (mode == "map" && args.size() == 4) {
    if (!ParseNumber(args[1], 0, 65535, &a) || !ParseNumber(args[2], 0, 65535, &b)) {
      return Fail("WIDTH and HEIGHT take 0 to 65535");
    }
    params.width = static_cast<uint16_t>(a);
    params.height = static_cast<uint16_t>(b);
    if (!vorbel::mapgen::WriteWholeFile(args[3], vorbel::mapgen::MakeMap(params))) {
      return Fail(std::string("cannot write ") + args[3]);
    }
    return 0;
  }
  if (mode == "folder" && args.size() == 5) {
    if (!ParseNumber(args[1], 0, 10000000, &c) || !ParseNumber(args[2], 0, 65535, &a) ||
        !ParseNumber(args[3], 0, 65535, &b)) {
      return Fail("COUNT takes 0 to 10000000, WIDTH and HEIGHT 0 to 65535");
    }
    params.width = static_cast<uint16_t>(a);
    params.height = static_cast<uint16_t>(b);
    if (!vorbel::mapgen::WriteMapFolder(args[4], static_cast<int>(c), params)) {
      return Fail(std::string("cannot write into ") + args[4]);
    }
    return 0;
  }
  if (mode == "objects" && args.size() == 4) {
    if (!ParseNumber(args[1], 0, 1000000, &c) || !ParseNumber(args[2], 0, 1 << 20, &a)) {
      return Fail("COUNT takes 0 to 1000000, BODY 0 to 1048576");
    }
    const auto bytes =
        vorbel::mapgen::MakeObjectFile(static_cast<int>(c), static_cast<int>(a), params.seed);
    if (!vorbel::mapgen::WriteWholeFile(args[3], bytes)) {
      return Fail(std::string("cannot write ") + args[3]);
    }
    return 0;
  }
  return Fail("wrong arguments");
}
