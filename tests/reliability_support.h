// Fixtures shared by the tests of failing disks and crashes: a version-0
// map that holds every map object, and a snapshot of a directory that tells
// whether it is exactly as it was.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace vorbel::test {

// A version-0 map file with every map object, all with id 1: the map
// (8) of width x height cells with a tile set name, property definitions
// (9, one of them dropped), the settings block with a code list (10), tile
// defaults for three tiles (11) and the two small blocks (12, 15). The seed
// varies the bytes, so the files of a batch differ.
Bytes MapWithEveryObject(uint16_t width, uint16_t height, uint8_t seed = 0);

// A version-0 file of one map object that claims width x height cells but
// holds only the 162 bytes of its head.
Bytes MapClaiming(uint16_t width, uint16_t height);

// Everything under a name in a directory: its kind, its permission bits and
// its bytes (a file), its target (a symbolic link), or nothing more (a
// directory). Two snapshots are equal exactly when the directory is as it
// was.
using DirSnapshot = std::map<std::string, std::string>;
DirSnapshot Snapshot(const std::string& dir);

// A readable account of how two snapshots differ, for failure messages.
std::string SnapshotDiff(const DirSnapshot& before, const DirSnapshot& after);

// The converted file of original, made once without faults in a directory
// of its own: the bytes that a conversion logged " converted." must leave.
Bytes ConvertedBytes(const Bytes& original);

// Runs ConvertFile(name) with the log captured. error is the message of the
// exception that left it, empty when none did.
struct ConvertRun {
  std::vector<std::string> log;
  std::string error;
  bool raised = false;
};
ConvertRun RunConvert(const std::string& name);

// Runs names through ConvertFile in order, as the window's button does,
// stopping at the first exception.
ConvertRun RunBatch(const std::vector<std::string>& names);

}  // namespace vorbel::test
