// A real conversion under a disk that fails: every read and every write in
// turn, a close that reports a late error, a backup that cannot be opened, a
// new file that cannot be created, a backup name that is taken, and a
// rollback that fails itself. After each case nothing of the user's is lost:
// the directory is exactly as before, or the error names the backup and the
// backup holds the original; a file logged " converted." is exact.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "reliability_support.h"
#include "support/fault_fs.h"
#include "support/system.h"

namespace vorbel::test {
namespace {

// The maps of the tests, with every map object, and what a conversion
// without faults makes of them. The large one has more cells than the
// writer puts into one piece of its cell and cell value objects.
const Bytes& Original(bool large = false) {
  static const Bytes small_map = MapWithEveryObject(4, 3);
  static const Bytes large_map = MapWithEveryObject(400, 350);
  return large ? large_map : small_map;
}
const Bytes& Converted(bool large = false) {
  static const Bytes small_map = ConvertedBytes(Original(false));
  static const Bytes large_map = ConvertedBytes(Original(true));
  return large ? large_map : small_map;
}

constexpr auto kMode = std::filesystem::perms(0640);

// The permission bits of a file (on Windows: those of its read-only
// attribute).
std::filesystem::perms PermsOf(const std::string& name) {
  return std::filesystem::status(PathOf(name)).permissions() & std::filesystem::perms::mask;
}

// A fresh directory, entered, that holds m.vbl with the given bytes and
// mode 0640, and its snapshot.
struct MapDir {
  explicit MapDir(const Bytes& bytes = Original(), const Bytes& want = Converted())
      : original(bytes), converted(want) {
    WriteFile("m.vbl", bytes);
    std::filesystem::permissions("m.vbl", kMode);
    before = Snapshot(dir.path());
  }
  TempDir dir{true};
  const Bytes& original;
  const Bytes& converted;  // what a conversion without faults writes
  DirSnapshot before;
};

// A FaultFileSystem that also fails the rollback's rename (from the backup
// back to the file's name, never the first one) and that can hold the backup
// held right after the rename, as another program could.
class RollbackFaults : public FaultFileSystem {
 public:
  std::string fail_rename_from;
  std::string lock_after_rename;

  bool RenameIn(Folder& folder, const std::string& from, const std::string& to) override {
    if (folder.PathOf(from) == fail_rename_from) return false;
    const bool ok = FaultFileSystem::RenameIn(folder, from, to);
    if (ok && folder.PathOf(to) == lock_after_rename && !other_) {
      other_ = std::make_unique<OtherOpener>(folder.PathOf(to));
      if (!other_->holds()) ADD_FAILURE() << "cannot hold " << folder.PathOf(to);
    }
    return ok;
  }

 private:
  std::unique_ptr<OtherOpener> other_;
};

ConvertRun ConvertThrough(FileSystem& fs) {
  ScopedFileSystem use(&fs);
  return RunConvert("m.vbl");
}

void ExpectAsBefore(const MapDir& d) {
  const DirSnapshot now = Snapshot(d.dir.path());
  EXPECT_TRUE(now == d.before) << "the directory changed:\n" << SnapshotDiff(d.before, now);
}

void ExpectConverted(const MapDir& d, const ConvertRun& run) {
  EXPECT_FALSE(run.raised) << run.error;
  EXPECT_EQ(run.log, (std::vector<std::string>{" Opening m.vbl", " m.vbl converted."}));
  EXPECT_TRUE(ReadFile("m.vbl") == d.converted) << "the converted file is not exact";
  EXPECT_TRUE(ReadFile("m.bak") == d.original) << "the backup is not the original";
  EXPECT_EQ(PermsOf("m.vbl"), PermsOf("m.bak"));
#ifndef _WIN32
  EXPECT_EQ(PermsOf("m.vbl"), kMode);
#endif
}

// The failure was reported, nothing was logged as converted, and the
// directory is as before.
void ExpectRolledBack(const MapDir& d, const ConvertRun& run) {
  EXPECT_TRUE(run.raised) << "a failure passed unreported";
  EXPECT_EQ(run.log, std::vector<std::string>{" Opening m.vbl"});
  ExpectAsBefore(d);
}

// The rollback itself failed: the error says where the original is, and it
// is there.
void ExpectKeptInBackup(const MapDir& d, const ConvertRun& run) {
  EXPECT_TRUE(run.raised);
  EXPECT_NE(run.error.find("m.bak"), std::string::npos) << run.error;
  EXPECT_EQ(run.log, std::vector<std::string>{" Opening m.vbl"});
  EXPECT_TRUE(FileExists("m.bak") && ReadFile("m.bak") == d.original)
      << "the backup does not hold the original";
}

// Either of the two.
void ExpectNothingLost(const MapDir& d, const ConvertRun& run) {
  if (Snapshot(d.dir.path()) == d.before) {
    ExpectRolledBack(d, run);
  } else {
    ExpectKeptInBackup(d, run);
  }
}

// One way of failing every read or every write of a conversion in turn.
struct Sweep {
  const char* name;
  bool reads;     // fail reads, else writes
  int err;        // errno of the failure
  bool sticky;    // every write from the k-th on fails (a disk that stays full)
  bool partial;   // the failing write has put half its bytes on the disk
  bool large;     // the 400 x 350 map, written in pieces
  int64_t calls;  // at least as many calls of the kind as a conversion makes
};

// Fails the k-th call of the sweep's kind.
void Arm(FaultFileSystem& fs, const Sweep& s, int64_t k) {
  if (s.reads) {
    fs.FailRead(k, s.err);
  } else if (s.sticky) {
    fs.FailWritesFrom(k, s.err);
  } else {
    fs.FailWrite(k, s.err, s.partial);
  }
}

// Names a sweep in test listings.
void PrintTo(const Sweep& s, std::ostream* os) { *os << s.name; }

int64_t Calls(const FaultFileSystem& fs, const Sweep& s) {
  return s.reads ? fs.reads() : fs.writes();
}

// Every object is a write of its own; the look at the first bytes and the
// backup are read.
const Sweep kSweeps[] = {
    {"WriteNoSpace", false, ENOSPC, false, true, false, 10},
    {"WriteIoError", false, EIO, false, false, false, 10},
    {"DiskStaysFull", false, ENOSPC, true, true, false, 10},
    {"ReadIoError", true, EIO, false, false, false, 5},
    {"ReadNoSpace", true, ENOSPC, false, false, false, 5},
    {"LargeMapWriteNoSpace", false, ENOSPC, false, true, true, 10},
    {"LargeMapReadIoError", true, EIO, false, false, true, 5},
};

class EveryCallFails : public ::testing::TestWithParam<Sweep> {};

// The k-th call fails, for k = 1, 2, ... until a run ends with the fault
// never reached; that run must convert exactly.
TEST_P(EveryCallFails, LeavesTheDirectoryAsItWas) {
  const Sweep& s = GetParam();
  int64_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(std::string(s.name) + ": call " + std::to_string(k) + " fails");
    MapDir d(Original(s.large), Converted(s.large));
    FaultFileSystem fs;
    Arm(fs, s, k);
    const ConvertRun run = ConvertThrough(fs);
    if (Calls(fs, s) < k) {
      ExpectConverted(d, run);
      break;
    }
    ExpectRolledBack(d, run);
    // The error of the call, of the file it was made on: the map under
    // its name (the look at its first bytes) or its backup for a read, the
    // new file for a write.
    const std::string reason = std::string(": ") + std::strerror(s.err);
    if (s.reads) {
      EXPECT_TRUE(run.error == "Cannot read file m.vbl" + reason ||
                  run.error == "Cannot read file m.bak" + reason)
          << run.error;
    } else {
      EXPECT_EQ(run.error, "Cannot write file m.vbl" + reason);
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(k, s.calls) << "too few calls to be a real conversion";
  std::cout << s.name << ": " << k - 1 << " faults injected, nothing lost\n";
}

// The same sweeps while the rollback cannot finish: its rename back or its
// removal of the new file fails too.
TEST_P(EveryCallFails, WithAFailingRollbackTheErrorNamesTheBackup) {
  const Sweep& s = GetParam();
  int64_t faults = 0;
  for (const bool remove_fails : {false, true}) {
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(s.name) + ": call " + std::to_string(k) + " fails, and the " +
                   (remove_fails ? "removal" : "rename back") + " fails");
      MapDir d(Original(s.large), Converted(s.large));
      RollbackFaults fs;
      if (remove_fails) {
        fs.fail_remove = {"m.vbl"};
      } else {
        fs.fail_rename_from = "m.bak";
      }
      Arm(fs, s, k);
      const ConvertRun run = ConvertThrough(fs);
      if (Calls(fs, s) < k) {
        ExpectConverted(d, run);
        break;
      }
      ++faults;
      ExpectNothingLost(d, run);
      if (HasFailure()) return;
    }
  }
  std::cout << s.name << " with a failing rollback: " << faults << " faults injected\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryCallFails, ::testing::ValuesIn(kSweeps),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LateFault, CloseReportsAnErrorAndTheDirectoryIsAsBefore) {
  MapDir d;
  FaultFileSystem fs;
  fs.FailClose(true);
  const ConvertRun run = ConvertThrough(fs);
  ExpectRolledBack(d, run);
}

TEST(BackupCannotBeOpened, LockedByAnotherOpener) {
  MapDir d;
  RollbackFaults fs;
  fs.lock_after_rename = "m.bak";
  const ConvertRun run = ConvertThrough(fs);
  EXPECT_EQ(run.error, "Cannot open file m.bak: Held by another program");
  ExpectRolledBack(d, run);
}

TEST(BackupCannotBeOpened, NotWritable) {
  MapDir d;
  FaultFileSystem fs;
  fs.fail_open = {"m.bak"};
  const ConvertRun run = ConvertThrough(fs);
  EXPECT_EQ(run.error, "Cannot open file m.bak: Permission denied");
  ExpectRolledBack(d, run);
}

TEST(FileCannotBeOpened, LockedBeforeTheProbe) {
  MapDir d;
  ConvertRun run;
  {
    OtherOpener other("m.vbl");
    ASSERT_TRUE(other.holds());
    run = RunConvert("m.vbl");
  }
  EXPECT_EQ(run.error, "Cannot open file m.vbl: Held by another program");
  ExpectRolledBack(d, run);
}

TEST(NewFileCannotBeCreated, TheDirectoryIsAsBefore) {
  MapDir d;
  FaultFileSystem fs;
  fs.fail_create = {"m.vbl"};
  const ConvertRun run = ConvertThrough(fs);
  EXPECT_EQ(run.error, "Cannot create file m.vbl: Permission denied");
  ExpectRolledBack(d, run);
}

// Failures that end in a rollback whose rename back fails as well.
TEST(RollbackFails, EveryRefusalAfterTheRenameNamesTheBackup) {
  struct Case {
    const char* what;
    void (*arm)(RollbackFaults&);
    Bytes bytes;
  };
  const Case cases[] = {
      {"the backup cannot be opened", [](RollbackFaults& fs) { fs.fail_open = {"m.bak"}; },
       Original()},
      {"the new file cannot be created", [](RollbackFaults& fs) { fs.fail_create = {"m.vbl"}; },
       Original()},
      {"the close fails", [](RollbackFaults& fs) { fs.FailClose(true); }, Original()},
      {"the map is too large", [](RollbackFaults&) {}, MapClaiming(65535, 65535)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapDir d(c.bytes, Converted());
    RollbackFaults fs;
    fs.fail_rename_from = "m.bak";
    c.arm(fs);
    const ConvertRun run = ConvertThrough(fs);
    ExpectKeptInBackup(d, run);
  }
}

TEST(BackupNameTaken, NothingChangesWhateverHoldsTheName) {
  struct Case {
    const char* what;
    void (*make)();
  };
  const Case cases[] = {
      {"a file", [] { WriteFile("m.bak", std::string_view("an older backup")); }},
      {"a directory", [] { ASSERT_TRUE(std::filesystem::create_directory("m.bak")); }},
#ifdef _WIN32
      // Names that differ only in case are one name on Windows. (Links
      // there need a privilege that a user does not have.)
      {"the name in capitals", [] { WriteFile("M.BAK", std::string_view("an older backup")); }},
#else
      {"a link to a file",
       [] {
         WriteFile("other.txt", std::string_view("other"));
         std::filesystem::create_symlink("other.txt", "m.bak");
       }},
      {"a dangling link", [] { std::filesystem::create_symlink("nowhere", "m.bak"); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapDir d;
    c.make();
    d.before = Snapshot(d.dir.path());
    const ConvertRun run = RunConvert("m.vbl");
    EXPECT_FALSE(run.raised) << run.error;
    EXPECT_EQ(run.log,
              (std::vector<std::string>{" Opening m.vbl", "- Error while making bak-file."}));
    ExpectAsBefore(d);
  }
}

// The window's button hands every selected name to ConvertFile in a plain
// loop that the first exception ends. A fault in the middle of a batch: the
// files before it are converted exactly, the failing one is as it was, and
// the later ones are not touched.
TEST(WindowBatch, AFaultEndsTheBatchAndLosesNothing) {
  const std::vector<std::string> names = {"a.vbl", "b.vbl", "c.vbl"};
  std::vector<Bytes> originals, converted;
  for (size_t i = 0; i < names.size(); ++i) {
    originals.push_back(MapWithEveryObject(3, 2, static_cast<uint8_t>(i + 1)));
    converted.push_back(ConvertedBytes(originals.back()));
  }
  int64_t faults = 0;
  for (const bool reads : {false, true}) {
    const Sweep s{"batch", reads, reads ? EIO : ENOSPC, false, true, false, 0};
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(reads ? "read " : "write ") + std::to_string(k) + " fails");
      TempDir dir(true);
      for (size_t i = 0; i < names.size(); ++i) WriteFile(names[i], originals[i]);
      FaultFileSystem fs;
      Arm(fs, s, k);
      ConvertRun run;
      {
        ScopedFileSystem use(&fs);
        run = RunBatch(names);
      }
      const bool hit = Calls(fs, s) >= k;
      EXPECT_EQ(run.raised, hit) << run.error;
      // The files logged converted come first; the next one failed.
      size_t done = 0;
      while (done < names.size() && 2 * done + 1 < run.log.size() &&
             run.log[2 * done + 1] == " " + names[done] + " converted.") {
        ++done;
      }
      std::vector<std::string> want_log;
      for (size_t i = 0; i < done; ++i) {
        want_log.push_back(" Opening " + names[i]);
        want_log.push_back(" " + names[i] + " converted.");
      }
      if (hit) want_log.push_back(" Opening " + names[done]);
      EXPECT_EQ(run.log, want_log);
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string bak = names[i].substr(0, 1) + ".bak";
        if (i < done) {
          EXPECT_TRUE(ReadFile(names[i]) == converted[i]) << names[i] << " is not exact";
          EXPECT_TRUE(ReadFile(bak) == originals[i]) << bak;
        } else {
          EXPECT_TRUE(ReadFile(names[i]) == originals[i]) << names[i] << " changed";
          EXPECT_FALSE(FileExists(bak)) << bak;
        }
      }
      if (!hit) {
        EXPECT_EQ(done, names.size());
        break;
      }
      ++faults;
      if (HasFailure()) return;
    }
  }
  std::cout << "batch of " << names.size() << ": " << faults << " faults injected\n";
}

}  // namespace
}  // namespace vorbel::test
