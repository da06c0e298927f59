// What ReadFileState reads of a file, and that it judges every file as the
// conversion's own check does.
#include "filestate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::AppendBytes;
using test::AppendU16;
using test::AppendU32;
using test::Bytes;
using test::Concat;
using test::ListDir;
using test::TempDir;
using test::V0Object;
using test::WriteFile;

// An old map of width x height cells whose property object holds three
// definitions; the second has no name and is not kept.
Bytes OldMap(uint16_t width, uint16_t height) {
  Bytes map(30, 0);
  AppendU16(map, width);
  AppendU16(map, height);
  map.resize(162 + 16 * width * height + 16, 0);
  Bytes props = {0, 0};
  AppendU16(props, 3);  // Count
  for (const char* name : {"hp", "", "mp"}) {
    Bytes def;
    def.push_back(0);
    def.push_back(static_cast<uint8_t>(std::string(name).size()));
    AppendBytes(def, std::string_view(name));
    def.resize(24, 0);
    AppendU32(def, 2);  // Size
    AppendBytes(props, def);
  }
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map), V0Object(9, 1, props)});
}

// A short file whose map object claims 65535 x 65535 cells.
Bytes HugeOldMap() {
  Bytes map(30, 0);
  AppendU16(map, 65535);
  AppendU16(map, 65535);
  map.resize(178, 0);
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map)});
}

TEST(FileStateTest, EachKindOfFileAndTheCheckAgrees) {
  TempDir dir(true);
  WriteFile("map.vbl", OldMap(3, 2));
  WriteFile("empty.vbl", Bytes{'K', 'V', 'X', '0'});  // no objects at all
  WriteFile("new.vbl", std::string_view("KVX1\x01\x02"));
  WriteFile("later.vbl", std::string_view("KVX7"));
  WriteFile("text.vbl", std::string_view("plain text"));
  WriteFile("short.vbl", std::string_view("KV"));
  WriteFile("taken.vbl", OldMap(1, 1));
  WriteFile("taken.bak", std::string_view("an older backup"));
  WriteFile("huge.vbl", HugeOldMap());
  ASSERT_TRUE(std::filesystem::create_directory("folder.vbl"));

  const std::string missing = "Cannot open file missing.vbl: " + test::NoSuchFile();
  const std::string folder = "Cannot open file folder.vbl: Is a directory";
  const struct {
    const char* name;
    Outcome outcome;
    std::string tip;  // the window's words for it
  } cases[] = {
      {"map.vbl", Outcome::kConvertible,
       "Version-0 map, 3 x 2 cells, 2 properties: can be converted"},
      {"empty.vbl", Outcome::kConvertible,
       "Version-0 map, 0 x 0 cells, 0 properties: can be converted"},
      {"new.vbl", Outcome::kAlreadyConverted, "Already converted (version 1)"},
      {"later.vbl", Outcome::kHigherVersion, "A Vorbel file of a higher version"},
      {"text.vbl", Outcome::kNotAMap, "Not a Vorbel map"},
      {"short.vbl", Outcome::kNotAMap, "Not a Vorbel map"},
      {"taken.vbl", Outcome::kBackupTaken, "Its backup taken.bak exists"},
      {"huge.vbl", Outcome::kTooLarge, "Too large to convert"},
      {"missing.vbl", Outcome::kFailed, missing},
      {"folder.vbl", Outcome::kFailed, folder},
  };
  const std::vector<std::string> before = ListDir(".");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileState state = ReadFileState(c.name);
    EXPECT_EQ(state.outcome, c.outcome);
    EXPECT_EQ(StateTip(state, c.name), c.tip);
    EXPECT_EQ(state.Refused(), c.outcome != Outcome::kConvertible);
    // The check of the conversion: converts exactly the old maps, refuses
    // the others, and fails on what cannot be read.
    if (c.outcome == Outcome::kFailed) {
      EXPECT_THROW(CheckFile(c.name), std::exception);
      EXPECT_EQ(state.reason, c.tip);
    } else {
      EXPECT_EQ(CheckFile(c.name), FileReport{c.outcome});
      EXPECT_TRUE(state.reason.empty());
    }
  }
  EXPECT_EQ(ListDir("."), before) << "nothing changed on disk";

  // The size of a map that converts: its cells and its kept definitions.
  const FileState map = ReadFileState("map.vbl");
  EXPECT_EQ(map.width, 3);
  EXPECT_EQ(map.height, 2);
  EXPECT_EQ(map.properties, 2);
  EXPECT_TRUE(map.notes.empty());
  const FileState empty = ReadFileState("empty.vbl");
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.properties, 0);

  // Only a version-0 map under the backup name is a backup to restore.
  EXPECT_FALSE(ReadFileState("taken.vbl").has_backup) << "its .bak is no map";
  EXPECT_FALSE(ReadFileState("map.vbl").has_backup);
  WriteFile("new.bak", OldMap(1, 1));
  EXPECT_TRUE(ReadFileState("new.vbl").has_backup);
  EXPECT_FALSE(ReadFileState("new.bak").has_backup) << "a backup is no backup of its own";

  // A map cut short inside its cells converts, and both say how far it goes.
  Bytes cut = OldMap(3, 2);
  cut.resize(4 + 8 + 162 + 16 * 2 + 5);  // two whole cells and part of a third
  WriteFile("cut.vbl", cut);
  const FileState damaged = ReadFileState("cut.vbl");
  // Its map object runs past the end of the file, which also ends the
  // objects at the first one.
  const FileReport report{Outcome::kConvertible,
                          {{Note::kCellsMissing, 2, 6}, {Note::kObjectsLost, 4}}};
  EXPECT_EQ(damaged.Report(), report);
  EXPECT_EQ(StateTip(damaged, "cut.vbl"),
            "Version-0 map, 3 x 2 cells, 0 properties: can be converted; it ends after 2 of 6 "
            "cells; it is damaged after byte 4");
  EXPECT_EQ(CheckFile("cut.vbl"), report);
}

// The converted copy that a restore killed after its swap leaves under the
// backup's name is what the conversion clears before it goes on: the state
// and the dry run say so, and agree with the conversion.
TEST(FileStateTest, AConvertedCopyLeftUnderTheBackupNameIsClearedFirst) {
  TempDir dir(true);
  WriteFile("copy.vbl", OldMap(3, 2));
  WriteFile("map.vbl", OldMap(3, 2));
  std::vector<std::string> log;
  const LogSink previous = SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  ASSERT_EQ(ConvertFile("copy.vbl").outcome, Outcome::kConverted);
  std::filesystem::rename("copy.vbl", "map.bak");
  const FileState state = ReadFileState("map.vbl");
  const FileReport planned{Outcome::kConvertible, {{Note::kCopyRemoved, 0, 0, "map.bak"}}};
  EXPECT_EQ(state.Report(), planned);
  EXPECT_FALSE(state.has_backup);
  EXPECT_EQ(StateTip(state, "map.vbl"),
            "Version-0 map, 3 x 2 cells, 2 properties: can be converted; map.bak, a converted "
            "copy left by an interrupted restore, is removed first");
  log.clear();
  EXPECT_EQ(DryRunFile("map.vbl"), planned);
  EXPECT_EQ(log, (std::vector<std::string>{
                     " Opening map.vbl",
                     "- Would remove map.bak, the converted copy left by an interrupted restore.",
                     " map.vbl can be converted."}));
  EXPECT_EQ(ConvertFile("map.vbl"), (FileReport{Outcome::kConverted, planned.notes}));
  SetLogSink(previous);
  EXPECT_EQ(test::ReadFile("map.bak"), OldMap(3, 2));
}

TEST(FileStateTest, AFileHeldByAnotherOpenerIsUnreadableUntilItIsFree) {
  TempDir dir(true);
  WriteFile("map.vbl", OldMap(2, 2));
  {
    const test::OtherOpener other("map.vbl");
    ASSERT_TRUE(other.holds());
    const FileState held = ReadFileState("map.vbl");
    EXPECT_EQ(held.outcome, Outcome::kFailed);
    EXPECT_EQ(held.reason, "Cannot open file map.vbl: Held by another program");
  }
  EXPECT_EQ(ReadFileState("map.vbl").outcome, Outcome::kConvertible);
  // And the reading holds nothing once it has returned: the conversion
  // opens the file at once.
  {
    test::LogLines log;
    ConvertFile("map.vbl");
    EXPECT_EQ(log.lines.back(), " map.vbl converted.");
  }
  EXPECT_EQ(ReadFileState("map.vbl").outcome, Outcome::kAlreadyConverted);
}

}  // namespace
}  // namespace vorbel
