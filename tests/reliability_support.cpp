/*
 * Builds KVX0 map files in memory, converts files with exceptions caught, and records directories
 * for comparison. Small builders supply object bodies, which the map builders join behind the
 * marker. The bytes depend on the arguments alone, so equal seeds give equal files. Snapshots
 * taken before and after a run can be diffed to show what it changed on disk.
 */
#include "reliability_support.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "convert.h"

namespace vorbel::test {

namespace {

// The field must hold the text and its length byte: "Moor 7" in 128 bytes gives a 6, the six
// characters and 121 zeros.
Bytes LengthPrefixed(std::string_view text, size_t field) {
  Bytes b(field, 0);
  b[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}

// Values wrap at 256, so start 250 gives 250, 253, 0, 3. Neighbours always differ, which makes a
// shifted or lost byte show.
Bytes Pattern(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + 3 * i);
  return b;
}

Bytes MapHead(uint16_t width, uint16_t height, std::string_view tile_set) {
  Bytes b = Pattern(30, 1);
  AppendU16(b, width);
  AppendU16(b, height);
  AppendBytes(b, LengthPrefixed(tile_set, 128));
  return b;
}

// The bytes of a file in one read; maps of the tests run to megabytes.
std::string ReadWhole(const std::string& path) {
  // Opening at the end makes tellg the size; a failed open gives -1, which the clamp turns into an
  // empty result.
  std::ifstream in(PathOf(path), std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return bytes;
}

}  // namespace

Bytes MapWithEveryObject(uint16_t width, uint16_t height, uint8_t seed) {
  Bytes map = MapHead(width, height, "Moor " + std::to_string(seed));
  for (int i = 0; i < width * height; ++i) {
    AppendU16(map, static_cast<uint16_t>(i * 37 + seed));  // bits above 0x1FF too
    for (int s = 0; s < 7; ++s) AppendU16(map, static_cast<uint16_t>(1000 * s + i + seed));
  }
  AppendBytes(map, Bytes(16, 0xEE));

  Bytes props;
  AppendU16(props, 0);
  AppendU16(props, 3);
  for (const auto& [name, size] :
       {std::pair<std::string_view, int32_t>{"Height", 4}, {"Dropped", 0}, {"Speed", 2}}) {
    AppendU8(props, 0x55);
    AppendBytes(props, LengthPrefixed(name, 23));
    AppendU32(props, static_cast<uint32_t>(size));
  }

  Bytes settings(256, 0);
  const std::string title = "Seed " + std::to_string(seed);
  std::copy(title.begin(), title.end(), settings.begin() + 2);
  settings[130] = 4;
  settings[131] = 'A';
  settings[151] = 'G';
  settings[171] = seed;
  settings[172] = 0x80;
  settings[174] = 0x60;
  const uint8_t codes[8] = {1, 0x64, 2, 3, 0x64, 4, 5, 6};
  // Each slot is 8 bytes, with the code first and the value four bytes on: for seed 10, k = 1 puts
  // 0x64 at 196 and 11 at 200.
  for (int k = 0; k < 8; ++k) {
    settings[188 + 8 * k] = codes[k];
    settings[192 + 8 * k] = static_cast<uint8_t>(k + seed);
  }
  settings[252] = 0x42;

  Bytes tiles = Bytes(4, 0);
  AppendU32(tiles, 3);
  AppendBytes(tiles, Pattern(3 * 14, seed));

  return Concat({Bytes{'K', 'V', 'X', '0'}, V0Object(8, 1, map), V0Object(9, 1, props),
                 V0Object(10, 1, settings), V0Object(11, 1, tiles),
                 V0Object(12, 1, Pattern(40, static_cast<uint8_t>(seed + 100))),
                 V0Object(15, 1, Pattern(28, static_cast<uint8_t>(seed + 200)))});
}

// The head states the dimensions but no cells follow, so even a claim of 65535 x 65535 costs only
// a 162-byte body.
Bytes MapClaiming(uint16_t width, uint16_t height) {
  Bytes head = MapHead(width, height, "Huge");
  return Concat({Bytes{'K', 'V', 'X', '0'}, V0Object(8, 1, head)});
}

DirSnapshot Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  DirSnapshot snapshot;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    std::error_code ec;
    // This describes a link itself, not its target, so a dangling link is still recorded.
    const fs::file_status st = fs::symlink_status(PathOf(path), ec);
    if (ec) continue;
    std::ostringstream entry;
    // On Windows the bits stand for the read-only attribute.
    entry << std::oct << static_cast<unsigned>(st.permissions() & fs::perms::mask) << std::dec
          << " ";
    if (fs::is_regular_file(st)) {
      // The contents are part of the entry, so an edit that keeps the size still counts as a
      // change.
      entry << "file " << fs::file_size(PathOf(path), ec) << " bytes: " << ReadWhole(path);
    } else if (fs::is_symlink(st)) {
      entry << "link to " << Utf8(fs::read_symlink(PathOf(path), ec));
    } else if (fs::is_directory(st)) {
      entry << "directory";
    } else {
      entry << "other";
    }
    snapshot[name] = entry.str();
  }
  return snapshot;
}

std::string SnapshotDiff(const DirSnapshot& before, const DirSnapshot& after) {
  std::string out;
  // Shortens only the message. Whole entries are compared, so a late difference can be reported
  // with two texts that look alike.
  auto brief = [](const std::string& entry) {
    return entry.size() > 40 ? entry.substr(0, 40) + "..." : entry;
  };
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      out += "  " + name + " is gone\n";
    } else if (it->second != entry) {
      out += "  " + name + " changed: " + brief(entry) + " -> " + brief(it->second) + "\n";
    }
  }
  for (const auto& [name, entry] : after) {
    if (!before.count(name)) out += "  " + name + " is new: " + brief(entry) + "\n";
  }
  return out;
}

// A failed conversion fails the test but does not stop here; the caller gets whatever the file
// then holds.
Bytes ConvertedBytes(const Bytes& original) {
  TempDir dir(true);
  WriteFile("m.vbl", original);
  const ConvertRun run = RunConvert("m.vbl");
  EXPECT_FALSE(run.raised) << run.error;
  return ReadFile("m.vbl");
}

// Stops at the first name that throws: if b fails in a, b, c, then c is not tried. The log is
// copied either way.
ConvertRun RunBatch(const std::vector<std::string>& names) {
  ConvertRun run;
  LogLines log;
  try {
    for (const std::string& name : names) ConvertFile(name);
  } catch (const std::exception& e) {
    run.raised = true;
    run.error = e.what();
  } catch (...) {
    run.raised = true;
    run.error = "(not a std::exception)";
  }
  run.log = log.lines;
  return run;
}

ConvertRun RunConvert(const std::string& name) { return RunBatch({name}); }

}  // namespace vorbel::test
