// The way back from a conversion, in this process: a file compared with
// what a conversion would write, verifying a converted map against its
// backup, and restoring the backup after every kind of change.
#include "restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comparingstream.h"
#include "convert.h"
#include "mapgen.h"
#include "mapmodel.h"
#include "newmap.h"
#include "stop.h"
#include "support/fault_fs.h"
#include "support/program.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::AppendU16;
using test::Bytes;
using test::Concat;
using test::ListDir;
using test::LogLines;
using test::OldMap;
using test::PathOf;
using test::ReadFile;
using test::ScopedFileSystem;
using test::Snapshot;
using test::TempDir;
using test::Text;
using test::V0Object;
using test::WriteFile;

using Lines = std::vector<std::string>;

// The directory holds a.vbl converted from OldMap(seed), and a.bak.
void Converted(const TempDir& dir, uint8_t seed = 1) {
  WriteFile(dir / "a.vbl", OldMap(seed));
  LogLines log;
  ConvertFile(dir / "a.vbl");
  ASSERT_EQ(log.lines.back(), " " + dir / "a.vbl" + " converted.");
}

// --- ComparingStream --------------------------------------------------

// Writes in the ways of the object files' writer against a file of known
// bytes: data at the end, zeros that reserve a body and data over them,
// gaps, and what is left over.
TEST(ComparingStreamTest, TellsWhetherTheWritesGiveTheExistingBytes) {
  using Ops = std::function<void(FileStream&)>;
  const Bytes existing = Concat({Text("KVX1"), Bytes{0, 0, 7, 0, 0, 0}, Text("end")});
  const struct {
    const char* what;
    Ops ops;
    bool matches;
  } cases[] = {
      {"every byte written",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0end", 9);
       },
       true},
      {"zeros reserved, then filled in part",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.WriteZeros(6);
         s.Write("end", 3);
         s.Seek(6);
         s.Write("\7", 1);
       },
       true},
      {"a gap behind the end reads as zeros",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Seek(6);
         s.Write("\7", 1);
         s.Seek(10);
         s.Write("end", 3);
       },
       true},
      {"reserved zeros left where the file has a byte",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.WriteZeros(6);
         s.Write("end", 3);
       },
       false},
      {"one byte differs",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0enD", 9);
       },
       false},
      {"shorter than the file",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0en", 8);
       },
       false},
      {"longer than the file",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0end!", 10);
       },
       false},
      {"zeros past the end of the file",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0end", 9);
         s.WriteZeros(1);
       },
       false},
      {"data over the data it wrote, the same",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0end", 9);
         s.Seek(0);
         s.Write("KVX", 3);
       },
       true},
      {"zeros over the data it wrote",
       [](FileStream& s) {
         s.Write("KVX1", 4);
         s.Write("\0\0\7\0\0\0end", 9);
         s.Seek(6);
         s.WriteZeros(1);
       },
       false},
  };
  TempDir dir;
  WriteFile(dir / "f", existing);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FileStream> file = SystemFileSystem().Open(dir / "f", OpenMode::kRead);
    ComparingStream stream(*file);
    bool matches = true;
    try {
      c.ops(stream);
      stream.Close();
    } catch (const EDiffers&) {
      matches = false;
    }
    EXPECT_EQ(matches, c.matches);
  }
  EXPECT_EQ(ReadFile(dir / "f"), existing);
}

// The writer reads back what it wrote (object headers): the zeros it
// reserved read as zeros, whatever the existing file holds there, and
// nothing past what was written is there.
TEST(ComparingStreamTest, ReadsGiveWhatTheNewFileWouldHold) {
  TempDir dir;
  WriteFile(dir / "f", Text("KVX1abcdef"));
  std::unique_ptr<FileStream> file = SystemFileSystem().Open(dir / "f", OpenMode::kRead);
  ComparingStream stream(*file);
  stream.Write("KVX1", 4);
  stream.WriteZeros(4);
  stream.Seek(5);
  stream.Write("b", 1);
  EXPECT_EQ(stream.Size(), 8);
  char got[12] = {};
  stream.Seek(2);
  ASSERT_EQ(stream.Read(got, sizeof got), 6);
  EXPECT_EQ(std::string(got, 6), std::string("X1\0b\0\0", 6));
  EXPECT_EQ(stream.Position(), 8);
}

// --- VerifyFile and RestoreFile -------------------------------------------

// A change of the converted file a.vbl, as a user or another program makes
// it, and what the verification and the restore make of it.
struct Change {
  const char* what;
  std::function<void(const TempDir&)> make;
  Outcome verify;
  Outcome restore;
};

void Edit(const std::string& name, const std::function<void(Bytes&)>& edit) {
  Bytes b = ReadFile(name);
  edit(b);
  WriteFile(name, b);
}

TEST(RestoreTest, VerifyAndRestoreAfterEveryKindOfChange) {
  const Change changes[] = {
      {"none", [](const TempDir&) {}, Outcome::kMatches, Outcome::kRestored},
      {"missing", [](const TempDir& d) { std::filesystem::remove(PathOf(d / "a.vbl")); },
       Outcome::kDiffers, Outcome::kRestored},
      {"its first byte changed",
       [](const TempDir& d) { Edit(d / "a.vbl", [](Bytes& b) { b[0] ^= 1; }); }, Outcome::kDiffers,
       Outcome::kKept},
      {"a byte in the middle changed",
       [](const TempDir& d) { Edit(d / "a.vbl", [](Bytes& b) { b[b.size() / 2] ^= 0x80; }); },
       Outcome::kDiffers, Outcome::kKept},
      {"its last byte changed",
       [](const TempDir& d) { Edit(d / "a.vbl", [](Bytes& b) { b.back() ^= 1; }); },
       Outcome::kDiffers, Outcome::kKept},
      {"cut short by a byte",
       [](const TempDir& d) { Edit(d / "a.vbl", [](Bytes& b) { b.pop_back(); }); },
       Outcome::kDiffers, Outcome::kKept},
      {"cut to its magic",
       [](const TempDir& d) { Edit(d / "a.vbl", [](Bytes& b) { b.resize(4); }); },
       Outcome::kDiffers, Outcome::kKept},
      {"emptied", [](const TempDir& d) { WriteFile(d / "a.vbl", Bytes{}); }, Outcome::kDiffers,
       Outcome::kKept},
      {"grown by a zero byte",
       [](const TempDir& d) { Edit(d / "a.vbl", [](Bytes& b) { b.push_back(0); }); },
       Outcome::kDiffers, Outcome::kKept},
      {"grown by an object",
       [](const TempDir& d) {
         Edit(d / "a.vbl", [](Bytes& b) { b = Concat({b, test::V1Object(99, 1, 0, Text("x"))}); });
       },
       Outcome::kDiffers, Outcome::kKept},
      {"replaced by the conversion of another map",
       [](const TempDir& d) {
         TempDir other;
         Converted(other, 2);
         WriteFile(d / "a.vbl", ReadFile(other / "a.vbl"));
       },
       Outcome::kDiffers, Outcome::kKept},
      {"replaced by a folder",
       [](const TempDir& d) {
         std::filesystem::remove(PathOf(d / "a.vbl"));
         std::filesystem::create_directory(PathOf(d / "a.vbl"));
         WriteFile(d / "a.vbl/inside", Text("work"));
       },
       Outcome::kDiffers, Outcome::kKept},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    TempDir dir;
    Converted(dir);
    change.make(dir);
    const auto changed = Snapshot(dir.path());
    const std::string name = dir / "a.vbl";

    LogLines log;
    EXPECT_EQ(VerifyFile(name).outcome, change.verify);
    EXPECT_EQ(Snapshot(dir.path()), changed);
    EXPECT_EQ(RestoreFile(name).outcome, change.restore);
    const std::string verified = change.verify == Outcome::kMatches
                                     ? " " + name + " matches its backup."
                                     : "- " + name + " does not match its backup.";
    if (change.restore == Outcome::kRestored) {
      EXPECT_EQ(log.lines, (Lines{verified, " Restoring " + name, " " + name + " restored."}));
      EXPECT_EQ(ListDir(dir.path()), Lines{"a.vbl"});
      EXPECT_EQ(ReadFile(name), OldMap(1));
    } else {
      EXPECT_EQ(log.lines, (Lines{verified, " Restoring " + name,
                                  "- " + name + " was changed after its conversion; it is kept."}));
      EXPECT_EQ(Snapshot(dir.path()), changed);
    }
  }
}

// Only a version-0 map under the backup name is a backup: anything else
// there is some other program's file, which is never moved, even when the
// map itself is missing (a folder of "notes.bak" files must not become
// maps). A backup that is a map but converts to nothing has no conversion
// to match.
TEST(RestoreTest, OnlyAVersionZeroMapIsABackup) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> make;
    const char* name;  // of the file restored
    Outcome verify;
    Outcome restore;
  } cases[] = {
      {"no backup", [](const TempDir& d) { WriteFile(d / "a.vbl", OldMap(1)); }, "a.vbl",
       Outcome::kNoBackup, Outcome::kNoBackup},
      {"a text under the backup name, the map missing",
       [](const TempDir& d) { WriteFile(d / "a.bak", Text("notes")); }, "a.vbl", Outcome::kNoBackup,
       Outcome::kNoBackup},
      {"a version-1 map under the backup name",
       [](const TempDir& d) {
         Converted(d);
         std::filesystem::rename(PathOf(d / "a.vbl"), PathOf(d / "a.bak"));
       },
       "a.vbl", Outcome::kNoBackup, Outcome::kNoBackup},
      {"an empty file under the backup name",
       [](const TempDir& d) { WriteFile(d / "a.bak", Bytes{}); }, "a.vbl", Outcome::kNoBackup,
       Outcome::kNoBackup},
#ifndef _WIN32
      {"a link to an old map under the backup name",
       [](const TempDir& d) {
         WriteFile(d / "old", OldMap(1));
         std::filesystem::create_symlink("old", d / "a.bak");
       },
       "a.vbl", Outcome::kNoBackup, Outcome::kNoBackup},
#endif
      {"a folder under the backup name",
       [](const TempDir& d) { std::filesystem::create_directory(PathOf(d / "a.bak")); }, "a.vbl",
       Outcome::kNoBackup, Outcome::kNoBackup},
      {"the backup itself named", [](const TempDir& d) { Converted(d); }, "a.bak",
       Outcome::kNoBackup, Outcome::kNoBackup},
      {"a backup too large to convert",
       [](const TempDir& d) {
         Bytes head(30, 0);
         AppendU16(head, 65535);
         AppendU16(head, 65535);
         WriteFile(d / "a.bak", Concat({Text("KVX0"), V0Object(8, 1, head)}));
         WriteFile(d / "a.vbl", Text("KVX1"));
       },
       "a.vbl", Outcome::kDiffers, Outcome::kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const auto before = Snapshot(dir.path());
    LogLines log;
    const std::string name = dir / c.name;
    EXPECT_EQ(VerifyFile(name).outcome, c.verify);
    EXPECT_EQ(RestoreFile(name).outcome, c.restore);
    if (c.verify == Outcome::kNoBackup) {
      EXPECT_EQ(log.lines, (Lines{"- " + name + " has no backup.", " Restoring " + name,
                                  "- " + name + " has no backup."}));
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Passes every call to the real file system; its Exchange can be made
// unable to swap, and can run a step of another program around the swap.
class SwapFileSystem : public test::FaultFileSystem {
 public:
  bool can_swap = true;
  std::function<void()> before_swap, after_swap;

  bool ExchangeIn(Folder& folder, const std::string& a, const std::string& b) override {
    if (before_swap) std::exchange(before_swap, nullptr)();
    if (!can_swap) return false;
    const bool swapped = folder.Exchange(a, b);
    if (after_swap) std::exchange(after_swap, nullptr)();
    return swapped;
  }
};

// Where the file system cannot swap two names, the converted file moves to
// a free name first, beside it (the name given with the system's own
// separator); a name that is taken is left alone.
TEST(RestoreTest, WithoutASwapTheConvertedFileMovesToAFreeNameFirst) {
  TempDir dir;
  Converted(dir);
  WriteFile(dir / ".a.vbl.restoring", Text("someone's"));
  SwapFileSystem fs;
  fs.can_swap = false;
  ScopedFileSystem use(&fs);
  LogLines log;
#ifdef _WIN32
  const std::string name = dir.path() + "\\a.vbl";
#else
  const std::string name = dir / "a.vbl";
#endif
  EXPECT_EQ(RestoreFile(name).outcome, Outcome::kRestored);
  EXPECT_EQ(ListDir(dir.path()), (Lines{".a.vbl.restoring", "a.vbl"}));
  EXPECT_EQ(ReadFile(dir / "a.vbl"), OldMap(1));
  EXPECT_EQ(ReadFile(dir / ".a.vbl.restoring"), Text("someone's"));
}

// A step that fails on the long way leaves both files under names the
// user knows: the converted file goes back under its own name.
TEST(RestoreTest, AFailedRenameOnTheLongWayPutsTheConvertedFileBack) {
  TempDir dir;
  Converted(dir);
  const auto before = Snapshot(dir.path());
  SwapFileSystem fs;
  fs.can_swap = false;
  fs.fail_rename = {dir / "a.bak"};
  ScopedFileSystem use(&fs);
  LogLines log;
  try {
    RestoreFile(dir / "a.vbl");
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot restore " + dir / "a.vbl" + ": its backup " +
                                         dir / "a.bak" + " cannot be renamed");
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

#ifndef _WIN32
// (Windows has no swap of two names, and holds the converted file against
// every other opener.)
// Another program at work on the files while they are swapped: a write to
// the converted file since it was compared swaps the names back, and a
// file put under the backup's name after the swap is not removed.
TEST(RestoreTest, WhatAnotherProgramDoesMeanwhileIsKept) {
  {
    TempDir dir;
    Converted(dir);
    SwapFileSystem fs;
    fs.before_swap = [&] { Edit(dir / "a.vbl", [](Bytes& b) { b.push_back(1); }); };
    {
      ScopedFileSystem use(&fs);
      LogLines log;
      try {
        RestoreFile(dir / "a.vbl");
        ADD_FAILURE() << "no error";
      } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir / "a.vbl" + " changed while it was being restored; it is kept");
      }
    }
    EXPECT_EQ(ListDir(dir.path()), (Lines{"a.bak", "a.vbl"}));
    EXPECT_EQ(ReadFile(dir / "a.bak"), OldMap(1));
    EXPECT_EQ(ReadFile(dir / "a.vbl").back(), 1);
  }
  {
    TempDir dir;
    Converted(dir);
    SwapFileSystem fs;
    fs.after_swap = [&] {
      std::filesystem::rename(PathOf(dir / "a.bak"), PathOf(dir / "moved"));
      WriteFile(dir / "a.bak", Text("new work"));
    };
    ScopedFileSystem use(&fs);
    LogLines log;
    try {
      RestoreFile(dir / "a.vbl");
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), dir / "a.vbl" + " is restored, but " + dir / "a.bak" +
                                           " is no longer its converted file and is kept");
    }
    EXPECT_EQ(ReadFile(dir / "a.vbl"), OldMap(1));
    EXPECT_EQ(ReadFile(dir / "a.bak"), Text("new work"));
  }
}

#endif

// A stop asked for during the comparison leaves both files as they were;
// the message names the file as given.
TEST(RestoreTest, AStopDuringTheComparisonChangesNothing) {
  TempDir dir;
  Converted(dir);
  const auto before = Snapshot(dir.path());
  RequestStop(SIGTERM);
  LogLines log;
  try {
    RestoreFile(dir / "a.vbl");
    ADD_FAILURE() << "no stop";
  } catch (const EStopped& e) {
    EXPECT_EQ(e.Signal(), SIGTERM);
    EXPECT_EQ(std::string(e.what()), "Stopped; " + dir / "a.vbl" + " is unchanged.");
  }
  ClearStop();
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(RestoreFile(dir / "a.vbl").outcome, Outcome::kRestored);
}

// What a conversion or a restore did can be taken back, exactly, for a
// batch that an earlier file ended: the folder is as before the step. What
// another program put under the name meanwhile is left alone, and the
// error says where the original is.
TEST(RestoreTest, AConversionOrARestoreIsTakenBackExactly) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> before;  // the folder the step begins in
    bool restore;                                // else a conversion
    std::string error;                           // of the take-back when a.vbl is replaced; "" ok
  } cases[] = {
      {"a conversion", [](const TempDir& d) { WriteFile(d / "a.vbl", OldMap(1)); }, false, ""},
      {"a conversion, then a.vbl replaced",
       [](const TempDir& d) { WriteFile(d / "a.vbl", OldMap(1)); }, false,
       "Cannot take back the conversion of A; the original map is kept as B"},
      {"a restore", [](const TempDir& d) { Converted(d); }, true, ""},
      {"a restore of a missing map",
       [](const TempDir& d) {
         Converted(d);
         std::filesystem::remove(PathOf(d / "a.vbl"));
       },
       true, ""},
      {"a restore, then a.vbl replaced", [](const TempDir& d) { Converted(d); }, true,
       "Cannot take back the restore of A: another file is under its name now, and is left "
       "alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.before(dir);
    const auto before = Snapshot(dir.path());
    const std::string name = dir / "a.vbl";
    LogLines log;
    Conversion conversion;
    Restoration restoration;
    if (c.restore) {
      ASSERT_EQ(RestoreFile(name, &restoration).outcome, Outcome::kRestored);
    } else {
      ASSERT_EQ(ConvertFile(name, {}, &conversion).outcome, Outcome::kConverted);
    }
    const Lines told = log.lines;
    auto take_back = [&] {
      if (c.restore) {
        TakeBack(restoration, name);
      } else {
        TakeBack(conversion, name);
      }
    };
    if (c.error.empty()) {
      take_back();
      EXPECT_EQ(Snapshot(dir.path()), before);
    } else {
      std::filesystem::remove(PathOf(name));
      WriteFile(name, Text("someone's"));
      const auto replaced = Snapshot(dir.path());
      std::string error = c.error;
      error.replace(error.find('A'), 1, name);
      if (error.find(" B") != std::string::npos)
        error.replace(error.find(" B") + 1, 1, dir / "a.bak");
      try {
        take_back();
        ADD_FAILURE() << "no error";
      } catch (const ENotPutBack& e) {
        EXPECT_EQ(std::string(e.what()), error);
      }
      EXPECT_EQ(Snapshot(dir.path()), replaced);
    }
    EXPECT_EQ(log.lines, told) << "a take-back logs nothing";
  }
}

// A map of six pieces, whose pieces are compared on several threads at
// once, with two planes of zeros (definitions without a value slot): a
// changed byte anywhere in the two cell objects is found, in the first
// piece, a middle one and the last, in a plane built from the cells and in
// a zero plane.
TEST(RestoreTest, AChangeInAnyPieceOfABigMapIsFound) {
  mapgen::MapParams params;
  params.width = params.height = 600;
  params.props = 9;  // the last two have no value slot
  params.dropped = 0;
  TempDir dir;
  ASSERT_TRUE(mapgen::WriteWholeFile(dir / "big.vbl", mapgen::MakeMap(params)));
  {
    LogLines log;
    ConvertFile(dir / "big.vbl");
  }
  const Bytes converted = ReadFile(dir / "big.vbl");
  const NewMapShape shape = [&] {
    TKVXFile backup(dir / "big.bak", false, OpenMode::kRead);
    return ShapeOf(LoadOldMap(backup));
  }();
  ASSERT_EQ(shape.P, 9);
  ASSERT_EQ(static_cast<int64_t>(converted.size()), NewFileSize(shape));
  const int64_t cells = shape.Cells();
  // The cell object's body after the producer and the map, the values'
  // after it and the definitions.
  const int64_t cell_pos = 4 + 20 + kProducerSize + 20 + kMapSize + 20;
  const int64_t value_pos = cell_pos + shape.CellObjectSize() + 20 + shape.PropDefsSize() + 20;
  const struct {
    const char* what;
    int64_t at;  // -1: no change
  } cases[] = {
      {"none", -1},
      {"the first entry", cell_pos},
      {"an entry of a middle piece", cell_pos + 3 * (3 * kMapPieceCells + 5) + 1},
      {"the last byte of the last entry", cell_pos + 3 * cells - 1},
      {"a value of the first plane, first piece", value_pos + 2 * 1000},
      {"a value of a middle plane, middle piece", value_pos + 2 * (3 * cells + 2 * kMapPieceCells)},
      {"the last value of the last built plane", value_pos + 2 * (7 * cells) - 1},
      {"a value of a zero plane", value_pos + 2 * (8 * cells + 4 * kMapPieceCells + 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = converted;
    if (c.at >= 0) changed[static_cast<size_t>(c.at)] ^= 1;
    WriteFile(dir / "big.vbl", changed);
    LogLines log;
    EXPECT_EQ(VerifyFile(dir / "big.vbl").outcome,
              c.at < 0 ? Outcome::kMatches : Outcome::kDiffers);
  }
}

// A stop asked for while the pieces of a big map are compared, on any of
// the comparison's threads, stops it: the restore changes nothing.
TEST(RestoreTest, AStopAmidTheComparisonOfABigMapChangesNothing) {
  mapgen::MapParams params;
  params.width = params.height = 600;
  TempDir dir;
  ASSERT_TRUE(mapgen::WriteWholeFile(dir / "big.vbl", mapgen::MakeMap(params)));
  {
    LogLines log;
    ConvertFile(dir / "big.vbl");
  }
  const auto before = Snapshot(dir.path());
  // The reads of a whole comparison, then a stop at half of them.
  int64_t reads = 0;
  {
    test::FaultFileSystem fs;
    ScopedFileSystem scope(&fs);
    LogLines log;
    ASSERT_EQ(VerifyFile(dir / "big.vbl").outcome, Outcome::kMatches);
    reads = fs.reads();
  }
  test::FaultFileSystem fs;
  fs.on_read = [&](int64_t n) {
    if (n == reads / 2) RequestStop(SIGTERM);
  };
  ScopedFileSystem scope(&fs);
  LogLines log;
  EXPECT_THROW(RestoreFile(dir / "big.vbl"), EStopped);
  ClearStop();
  EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace vorbel
