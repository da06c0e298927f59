// Converting map files in place, end to end, in a temporary directory: the
// log, the new file, the backup, and a directory left exactly as it was
// whenever a conversion does not finish.
#include "convert.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on:
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "filestate.h"
#include "mapmodel.h"
#include "mapwriter.h"
#include "support/fault_fs.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::AppendBytes;
using test::AppendU16;
using test::AppendU32;
using test::AppendU8;
using test::Bytes;
using test::Concat;
using test::FaultFileSystem;
using test::Hex;
using test::ListDir;
using test::ReadFile;
using test::ScopedFileSystem;
using test::V0Object;
using test::V1Object;
using test::WriteFile;

using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;

Bytes Zeros(size_t n) { return Bytes(n, 0); }

Bytes Text(std::string_view s, size_t field) {
  Bytes b(s.begin(), s.end());
  b.resize(field, 0);
  return b;
}

Bytes U32(uint32_t v) {
  Bytes b;
  AppendU32(b, v);
  return b;
}

// A small old map: one cell, one property definition, one tile with
// defaults, one code list entry, and no object (15, 1).
Bytes SmallOldMap() {
  Bytes map(30, 0x11);
  AppendU16(map, 1);  // Width
  AppendU16(map, 1);  // Height
  AppendU8(map, 2);
  AppendBytes(map, std::string_view("ab"));  // TileSetName
  map.resize(162, 0);
  AppendU16(map, 0x0205);  // Tile 5, bit 9 set
  for (int s = 0; s < 7; ++s) AppendU16(map, static_cast<uint16_t>(0x1234 + s));  // Values
  AppendBytes(map, Zeros(16));

  Bytes props = {0, 0};
  AppendU16(props, 1);  // Count
  AppendBytes(props, Bytes{0x99, 1, 'h'});
  props.resize(4 + 24, 0);
  AppendU32(props, 4);  // Size

  Bytes tiles(4, 0);
  AppendU32(tiles, 1);  // TileCount
  AppendU16(tiles, 7);  // tile 0, slot 0; the rest of the object is missing

  Bytes b10(256, 0);
  b10[2] = 'T';
  for (int k = 0; k < 8; ++k) b10[188 + 8 * k] = 0x64;
  b10[188] = 0x65;
  b10[192] = 99;

  Bytes b12(40, 0);
  b12[15] = 3;

  return Concat({{'K', 'V', 'X', '0'},
                 V0Object(8, 1, map),
                 V0Object(9, 1, props),
                 V0Object(11, 1, tiles),
                 V0Object(10, 1, b10),
                 V0Object(12, 1, b12)});
}

// SmallOldMap converted, spelled out object by object.
Bytes SmallNewMap() {
  Bytes settings = Concat({Text("T", 255), {0}, Zeros(40), Zeros(40), Zeros(14), {1, 0}});
  Bytes options = Zeros(35);
  options[15] = 3;
  return Concat({
      {'K', 'V', 'X', '1'},
      V1Object(1, 0, 0,
               Concat({Text("Vorbel Converter", 128), Text("0.1", 10),
                       Text("Home: " + std::string(HomeUrl()), 128)})),
      V1Object(2, 1, 0,
               Concat({Zeros(128), U32(1), U32(1), U32(1), Text("ab", 256), U32(1), U32(2)})),
      V1Object(3, 2, 1, {0, 0, 5}),
      V1Object(4, 3, 1, Concat({U32(0), U32(4), Text("h", 32)})),
      V1Object(5, 4, 1, {0x34, 0x12}),
      V1Object(6, 5, 1, {7, 0}),
      V1Object(7, 6, 1, options),
      V1Object(8, 7, 1, Zeros(24)),
      V1Object(9, 8, 1, settings),
      V1Object(10, 9, 8, {1, 0, 0, 0, 99, 0, 0, 0}),
  });
}

// An old map whose cells would need 16 * 65535 * 65535 bytes.
Bytes HugeOldMap() {
  Bytes head(30, 0);
  AppendU16(head, 65535);
  AppendU16(head, 65535);
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, head)});
}

// The head of an old map object of width x height cells, and nothing more.
Bytes MapHead(uint16_t width, uint16_t height) {
  Bytes head(30, 0);
  AppendU16(head, width);
  AppendU16(head, height);
  return V0Object(8, 1, head);
}

// An old property definition object of count kept definitions.
Bytes PropDefs(uint16_t count) {
  Bytes defs(2, 0);
  AppendU16(defs, count);
  for (int p = 0; p < count; ++p) {
    Bytes def(28, 0);
    def[1] = 1;  // a name of one character
    def[2] = 'a';
    def[24] = 2;  // Size 2
    AppendBytes(defs, def);
  }
  return V0Object(9, 1, defs);
}

// An old map whose buffer would fit (16 * 6000 * 6000 bytes) but whose new
// file would not: 31 property definitions make 2 * 31 bytes a cell.
Bytes WideOldMap() { return Concat({{'K', 'V', 'X', '0'}, MapHead(6000, 6000), PropDefs(31)}); }

#ifndef _WIN32
uint32_t Mode(const std::string& name) {
  struct stat st;
  EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
  return st.st_mode & 07777;
}
#endif

class ConvertTest : public ::testing::Test {
 protected:
  // Checks that the directory holds only the named file with these bytes.
  void ExpectOnly(const std::string& name, const Bytes& bytes) {
    EXPECT_EQ(ListDir("."), Names{name});
    EXPECT_EQ(Hex(ReadFile(name)), Hex(bytes));
  }

  test::TempDir dir_{true};
  test::LogLines captured_;
  Lines& log_ = captured_.lines;
};

TEST_F(ConvertTest, ConvertsInPlaceAndKeepsTheOriginalAsBackup) {
  WriteFile("map.vbl", SmallOldMap());
  ConvertFile("map.vbl");
  EXPECT_EQ(log_, (Lines{" Opening map.vbl", " map.vbl converted."}));
  EXPECT_EQ(ListDir("."), (Names{"map.bak", "map.vbl"}));
  EXPECT_EQ(Hex(ReadFile("map.vbl")), Hex(SmallNewMap()));
  EXPECT_EQ(Hex(ReadFile("map.bak")), Hex(SmallOldMap()));

  // A second run finds the new magic.
  log_.clear();
  ConvertFile("map.vbl");
  EXPECT_EQ(log_, (Lines{" Opening map.vbl", "- This Vorbel file is of a higher version."}));
}

TEST_F(ConvertTest, ForeseenProblemsAreLogLinesAndChangeNothing) {
  const std::string kNotValid = "- This is not a valid Vorbel file.";
  const std::string kHigher = "- This Vorbel file is of a higher version.";
  constexpr Outcome kNot = Outcome::kNotAMap;
  constexpr Outcome kDone = Outcome::kAlreadyConverted;
  constexpr Outcome kLater = Outcome::kHigherVersion;
  const struct {
    std::string_view content;
    Outcome outcome;
  } cases[] = {
      {"", kNot},       {"K", kNot},        {"KV", kNot},
      {"KVX", kNot},    {"KVY0rest", kNot}, {"kVX0", kNot},
      {"XVK0", kNot},   {"KVX1", kDone},    {"KVX1\x01\x00", kDone},
      {"KVX9", kLater}, {"KVX/", kLater},   {"KVXa", kLater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(Bytes(c.content.begin(), c.content.end())));
    const Bytes bytes(c.content.begin(), c.content.end());
    WriteFile("f.vbl", bytes);
    EXPECT_EQ(CheckFile("f.vbl"), FileReport{c.outcome});
    log_.clear();
    EXPECT_EQ(ConvertFile("f.vbl"), FileReport{c.outcome});
    EXPECT_EQ(log_, (Lines{" Opening f.vbl", c.outcome == kNot ? kNotValid : kHigher}));
    ExpectOnly("f.vbl", bytes);
  }
}

TEST_F(ConvertTest, ExistingBackupIsNeverReplaced) {
  WriteFile("map.vbl", SmallOldMap());
  WriteFile("map.bak", std::string_view("older backup"));
  EXPECT_EQ(CheckFile("map.vbl"), FileReport{Outcome::kBackupTaken});
  EXPECT_EQ(ConvertFile("map.vbl"), FileReport{Outcome::kBackupTaken});
  EXPECT_EQ(log_, (Lines{" Opening map.vbl", "- Error while making bak-file."}));
  EXPECT_EQ(Hex(ReadFile("map.vbl")), Hex(SmallOldMap()));
  EXPECT_EQ(ReadFile("map.bak"),
            Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
}

TEST_F(ConvertTest, MissingFileRaisesTheOpenError) {
  try {
    ConvertFile("nothere.vbl");
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file nothere.vbl: " + test::NoSuchFile());
  }
  EXPECT_EQ(log_, Lines{" Opening nothere.vbl"});
  EXPECT_EQ(ListDir("."), Names{});
  EXPECT_THROW(CheckFile("nothere.vbl"), EFileError);
}

TEST_F(ConvertTest, TooLargeMapIsRefusedAndTheBatchGoesOn) {
  WriteFile("big.vbl", HugeOldMap());
  WriteFile("map.vbl", SmallOldMap());
  EXPECT_EQ(CheckFile("big.vbl"), FileReport{Outcome::kTooLarge});
  EXPECT_EQ(ConvertFile("big.vbl"), FileReport{Outcome::kTooLarge});
  EXPECT_EQ(ConvertFile("map.vbl"), FileReport{Outcome::kConverted});
  EXPECT_EQ(log_, (Lines{" Opening big.vbl", "- This map is too large to convert.",
                         " Opening map.vbl", " map.vbl converted."}));
  EXPECT_EQ(ListDir("."), (Names{"big.vbl", "map.bak", "map.vbl"}));
  EXPECT_EQ(Hex(ReadFile("big.vbl")), Hex(HugeOldMap()));
}

#ifndef _WIN32

// The refusal comes from the small objects, before the map's buffer of
// 576 MB is made: a child converting the file never grows near that.
TEST_F(ConvertTest, ANewFileTooLargeIsRefusedBeforeTheMapIsAllocated) {
  WriteFile("wide.vbl", WideOldMap());
  EXPECT_EQ(CheckFile("wide.vbl"), FileReport{Outcome::kTooLarge});
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::string> lines;
    SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
    try {
      ConvertFile("wide.vbl");
    } catch (...) {
      ::_exit(2);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_maxrss > 300 * 1024) ::_exit(3);  // kilobytes
    ::_exit(lines == Lines{" Opening wide.vbl", "- This map is too large to convert."} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ListDir("."), Names{"wide.vbl"});
  EXPECT_EQ(Hex(ReadFile("wide.vbl")), Hex(WideOldMap()));
}

#else  // Windows

// The same on Windows, where the process's peak of memory in use tells it
// without a child: converting the file never raises it near 576 MB.
TEST_F(ConvertTest, ANewFileTooLargeIsRefusedBeforeTheMapIsAllocated) {
  auto peak = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    EXPECT_TRUE(::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters));
    return static_cast<int64_t>(counters.PeakWorkingSetSize);
  };
  WriteFile("wide.vbl", WideOldMap());
  EXPECT_EQ(CheckFile("wide.vbl"), FileReport{Outcome::kTooLarge});
  const int64_t before = peak();
  ConvertFile("wide.vbl");
  EXPECT_LT(peak() - before, int64_t{300} << 20);
  EXPECT_EQ(log_, (Lines{" Opening wide.vbl", "- This map is too large to convert."}));
  EXPECT_EQ(ListDir("."), Names{"wide.vbl"});
  EXPECT_EQ(Hex(ReadFile("wide.vbl")), Hex(WideOldMap()));
}

#endif

// The dry run judges the objects that the conversion takes, also where a
// key occurs twice: with no (15, 1) or (12, 1) found, the lookup of (9, 1)
// takes the last object of the file. 8000 x 8000 cells make a new file of
// about 192 MB without definitions and of about 4 GB with 31.
TEST_F(ConvertTest, TheDryRunGivesTheAnswerOfTheConversionForDuplicateKeys) {
  const Bytes map = Concat({{'K', 'V', 'X', '0'}, MapHead(8000, 8000)});
  const Bytes fits = Concat({map, PropDefs(31), PropDefs(0)});
  const Bytes refused = Concat({map, PropDefs(0), PropDefs(31)});

  WriteFile("refused.vbl", refused);
  EXPECT_EQ(CheckFile("refused.vbl"), FileReport{Outcome::kTooLarge});
  ConvertFile("refused.vbl");
  EXPECT_EQ(log_, (Lines{" Opening refused.vbl", "- This map is too large to convert."}));
  ExpectOnly("refused.vbl", refused);

  log_.clear();
  test::TempDir other(true);
  WriteFile("fits.vbl", fits);
  // The file holds the head of the map and none of its cells.
  const std::string warning =
      "- Warning: fits.vbl ends after 0 of 64000000 cells; the rest are empty.";
  const std::vector<FileNote> notes = {{Note::kCellsMissing, 0, 64000000}};
  EXPECT_EQ(CheckFile("fits.vbl"), (FileReport{Outcome::kConvertible, notes}));
  EXPECT_EQ(ConvertFile("fits.vbl"), (FileReport{Outcome::kConverted, notes}));
  EXPECT_EQ(log_, (Lines{" Opening fits.vbl", warning, " fits.vbl converted."}));
  EXPECT_EQ(ListDir("."), (Names{"fits.bak", "fits.vbl"}));
  // The new file is that of the last (9, 1), which holds no definitions.
  TKVXFile backup("fits.bak", false, OpenMode::kRead);
  const NewMapShape shape = ShapeOf(LoadOldMap(backup));
  EXPECT_EQ(shape.P, 0);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size("fits.vbl")), NewFileSize(shape));
}

TEST_F(ConvertTest, FailuresAfterTheRenamePutTheOriginalBack) {
  const Bytes original = SmallOldMap();
  const struct {
    const char* what;
    void (*arrange)(FaultFileSystem&);
    std::string message;
  } cases[] = {
      {"backup cannot be opened", [](FaultFileSystem& fs) { fs.fail_open.insert("map.bak"); },
       "Cannot open file map.bak: Permission denied"},
      {"new file cannot be created", [](FaultFileSystem& fs) { fs.fail_create.insert("map.vbl"); },
       "Cannot create file map.vbl: Permission denied"},
      {"closing the new file fails", [](FaultFileSystem& fs) { fs.FailClose(true); },
       "Cannot write file map.vbl: Input/output error"},
      {"the disk stays full", [](FaultFileSystem& fs) { fs.FailWritesFrom(5); },
       "Cannot write file map.vbl: No space left on device"},
      // What the process could have set of the original's access, and did
      // not, is a failure like any other.
      {"the access of the backup cannot be read",
       [](FaultFileSystem& fs) { fs.fail_access.insert("map.bak"); },
       "Cannot read file map.bak: Input/output error"},
      {"the new file cannot get the original's access",
       [](FaultFileSystem& fs) { fs.fail_set_access.insert("map.vbl"); },
       "Cannot set the access of file map.vbl: Input/output error"},
      {"the backup cannot tell whether it changed",
       [](FaultFileSystem& fs) { fs.fail_identity.insert("map.bak"); },
       "Cannot read file map.bak: Input/output error"},
      // Only asked for with sync.
      {"the new file cannot be synced", [](FaultFileSystem& fs) { fs.fail_sync.insert("map.vbl"); },
       "Cannot write file map.vbl: Input/output error"},
      {"its folder cannot be synced",
       [](FaultFileSystem& fs) { fs.fail_sync_folder.insert("map.vbl"); },
       "Cannot write folder .: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("map.vbl", original);
    FaultFileSystem fs;
    c.arrange(fs);
    ScopedFileSystem scope(&fs);
    log_.clear();
    try {
      ConvertFile("map.vbl", {.sync = true});
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(log_, Lines{" Opening map.vbl"});
    ExpectOnly("map.vbl", original);
  }
}

// A file system on which the backup cannot be renamed back.
class NoRenameBack : public FaultFileSystem {
 public:
  bool RenameIn(Folder& folder, const std::string& from, const std::string& to) override {
    if (from == "map.bak") return false;
    return FaultFileSystem::RenameIn(folder, from, to);
  }
};

TEST_F(ConvertTest, FailedRollbackNamesTheBackup) {
  const Bytes original = SmallOldMap();
  {
    // The new file fails as it closes, once it has its name, and cannot be
    // removed: it stays, and so does the backup.
    WriteFile("map.vbl", original);
    FaultFileSystem fs;
    fs.FailClose(true);
    fs.fail_remove.insert("map.vbl");
    ScopedFileSystem scope(&fs);
    try {
      ConvertFile("map.vbl");
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Cannot write file map.vbl: ") +
                                           std::strerror(EIO) +
                                           "; the original map is kept as map.bak");
    }
    EXPECT_EQ(ListDir("."), (Names{"map.bak", "map.vbl"}));
    EXPECT_EQ(Hex(ReadFile("map.bak")), Hex(original));
  }
  for (const char* name : {"map.bak", "map.vbl"}) std::remove(name);
  {
    // Refused as too large, but the backup cannot go back.
    WriteFile("map.vbl", HugeOldMap());
    NoRenameBack fs;
    ScopedFileSystem scope(&fs);
    log_.clear();
    try {
      ConvertFile("map.vbl");
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()),
                "This map is too large to convert; the original map is kept as map.bak");
    }
    EXPECT_EQ(log_, Lines{" Opening map.vbl"});
    EXPECT_EQ(ListDir("."), Names{"map.bak"});
    EXPECT_EQ(Hex(ReadFile("map.bak")), Hex(HugeOldMap()));
  }
}

#ifndef _WIN32
// Windows has only the read-only attribute; platform_test shows it carried
// over there.
TEST_F(ConvertTest, NewFileGetsThePermissionBitsOfTheOriginal) {
  for (const uint32_t mode : {0640u, 0600u, 0604u, 0777u}) {
    SCOPED_TRACE(mode);
    for (const char* name : {"map.bak", "map.vbl"}) std::remove(name);
    WriteFile("map.vbl", SmallOldMap());
    ASSERT_EQ(::chmod("map.vbl", mode), 0);
    ConvertFile("map.vbl");
    ASSERT_EQ(log_.back(), " map.vbl converted.");
    EXPECT_EQ(Mode("map.vbl"), mode);
    EXPECT_EQ(Mode("map.bak"), mode);  // the backup is the original, untouched
  }
}
#endif

TEST_F(ConvertTest, BatchGoesOnPastProblemFiles) {
  WriteFile("a.vbl", SmallOldMap());
  WriteFile("b.vbl", std::string_view("plain text"));
  WriteFile("c.vbl", SmallOldMap());
  WriteFile("c.old", SmallOldMap());  // same stem as c.vbl: its backup name is taken
  WriteFile("d.vbl", SmallOldMap());
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl", "c.old", "d.vbl"}) ConvertFile(name);
  EXPECT_EQ(log_, (Lines{" Opening a.vbl", " a.vbl converted.", " Opening b.vbl",
                         "- This is not a valid Vorbel file.", " Opening c.vbl",
                         " c.vbl converted.", " Opening c.old", "- Error while making bak-file.",
                         " Opening d.vbl", " d.vbl converted."}));
  EXPECT_EQ(ListDir("."),
            (Names{"a.bak", "a.vbl", "b.vbl", "c.bak", "c.old", "c.vbl", "d.bak", "d.vbl"}));
  for (const char* name : {"a.vbl", "c.vbl", "d.vbl"}) {
    EXPECT_EQ(Hex(ReadFile(name)), Hex(SmallNewMap())) << name;
  }
  EXPECT_EQ(Hex(ReadFile("c.old")), Hex(SmallOldMap()));
}

TEST_F(ConvertTest, NameWithADirectoryKeepsTheBackupBesideIt) {
  ASSERT_TRUE(std::filesystem::create_directory("maps.v2"));
  WriteFile("maps.v2/README", SmallOldMap());
  EXPECT_EQ(CheckFile("maps.v2/README"), FileReport{Outcome::kConvertible});
  ConvertFile("maps.v2/README");
  EXPECT_EQ(log_, (Lines{" Opening maps.v2/README", " maps.v2/README converted."}));
  EXPECT_EQ(ListDir("maps.v2"), (Names{"README", "README.bak"}));
  EXPECT_EQ(Hex(ReadFile("maps.v2/README")), Hex(SmallNewMap()));
}

#ifdef _WIN32
TEST_F(ConvertTest, NameWithABackslashKeepsTheBackupBesideIt) {
  ASSERT_TRUE(std::filesystem::create_directory("maps.v2"));
  WriteFile("maps.v2/README", SmallOldMap());
  ConvertFile("maps.v2\\README");
  EXPECT_EQ(log_, (Lines{" Opening maps.v2\\README", " maps.v2\\README converted."}));
  EXPECT_EQ(ListDir("."), Names{"maps.v2"});
  EXPECT_EQ(ListDir("maps.v2"), (Names{"README", "README.bak"}));
  EXPECT_EQ(Hex(ReadFile("maps.v2/README")), Hex(SmallNewMap()));
}
#endif

TEST_F(ConvertTest, CheckFileChangesNothing) {
  WriteFile("map.vbl", SmallOldMap());
  EXPECT_EQ(CheckFile("map.vbl"), FileReport{Outcome::kConvertible});
  ExpectOnly("map.vbl", SmallOldMap());
  EXPECT_TRUE(log_.empty());
}

TEST(BackupNameTest, DropsTheLastExtension) {
  const struct {
    std::string_view name, backup_name, backup_path;
  } cases[] = {
      {"map.vbl", "map", "map.bak"},
      {"a.b.vbl", "a.b", "a.b.bak"},
      {"README", "README", "README.bak"},
      {".vbl", "", ".bak"},
      {"map.", "map", "map.bak"},
      {"MAP.VBL", "MAP", "MAP.bak"},  // the case of the stem stays, ".bak" is lower case
      {"", "", ".bak"},
      // A directory: only the file's own name loses its extension.
      {"maps.v2/README", "maps", "maps.v2/README.bak"},
      {"maps.v2/map.vbl", "maps.v2/map", "maps.v2/map.bak"},
      {"/abs/dir/.vbl", "/abs/dir/", "/abs/dir/.bak"},
      {"./map.vbl", "./map", "./map.bak"},
#ifdef _WIN32
      // Windows' own separators: the backslash, and the drive's colon.
      {"maps.v2\\README", "maps", "maps.v2\\README.bak"},
      {"C:\\maps.v2\\map.vbl", "C:\\maps.v2\\map", "C:\\maps.v2\\map.bak"},
      {"C:map.vbl", "C:map", "C:map.bak"},
      {"C:.vbl", "C:", "C:.bak"},
#else
      // Elsewhere a backslash is a character of the name.
      {"maps.v2\\README", "maps", "maps.bak"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupName(c.name), c.backup_name) << c.name;
    EXPECT_EQ(BackupPath(c.name), c.backup_path) << c.name;
  }
}

TEST(LogTest, GoesToTheInstalledSink) {
  Lines lines;
  LogSink previous = SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  Log(" one");
  Log("- two");
  LogSink mine = SetLogSink(std::move(previous));
  EXPECT_EQ(lines, (Lines{" one", "- two"}));
  EXPECT_TRUE(mine);
}

}  // namespace
}  // namespace vorbel
