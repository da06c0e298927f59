// Several files at once (-j): the log, the files on disk and the exit
// status of the same batch one file after another, run as the built
// program over folders with the files that make that hard.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mapgen.h"
#include "support/program.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

namespace fs = std::filesystem;
using Outcome = test::ProgramRun;
using test::Bytes;
using test::OldMap;
using test::ReadFile;
using test::RunConverter;
using test::RunConverterMeanwhile;
using test::Snapshot;
using test::TempDir;
using test::Text;
using test::WriteFile;

// A map of more cells than one piece, so that its conversion runs on two
// threads of its own.
Bytes BigMap(uint64_t seed) {
  mapgen::MapParams params;
  params.width = 300;
  params.height = 260;
  params.seed = seed;
  return mapgen::MakeMap(params);
}

// Folders with the files that parallel work gets wrong: maps of one
// backup name (a.vbl, a.VBL, a.old, and a.bak named itself), one file
// under two names (a hard link, a symbolic link), a file named twice, big
// maps beside small ones, and files that are refused.
void MakeTree(const TempDir& dir) {
  for (int f = 0; f < 4; ++f) {
    const std::string folder = dir / ("f" + std::to_string(f));
    fs::create_directories(folder + "/sub");
    for (int i = 0; i < 12; ++i) {
      WriteFile(folder + "/m" + std::to_string(i) + ".vbl",
                OldMap(static_cast<uint8_t>(16 * f + i)));
    }
    WriteFile(folder + "/big.vbl", BigMap(f + 1));
    WriteFile(folder + "/sub/big2.vbl", BigMap(f + 10));
    WriteFile(folder + "/a.vbl", OldMap(1));
    WriteFile(folder + "/a.VBL", OldMap(2));
    WriteFile(folder + "/a.old", OldMap(3));
    WriteFile(folder + "/junk.vbl", Text("junk"));
    WriteFile(folder + "/new.vbl", Text("KVX1"));
    WriteFile(folder + "/kept.vbl", OldMap(4));
    WriteFile(folder + "/kept.bak", Text("someone's"));
    fs::create_hard_link(folder + "/m0.vbl", folder + "/sub/same-as-m0.vbl");
    fs::create_symlink("../m3.vbl", folder + "/sub/link-to-m3.vbl");
  }
}

// The files of the batch: the tree with -r, then names that meet the
// folders' files again under other spellings.
std::vector<std::string> Arguments(const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  for (const char* more : {"-r", "f0", "f1", "f2", "f3", "f0/a.old", "./f1/a.old", "f2/../f2/a.bak",
                           "f3/sub/../m1.vbl", "f1/m2.vbl"}) {
    args.push_back(more);
  }
  return args;
}

TEST(JobsTest, ManyFilesAtOnceGiveTheLogAndFilesOfOneAfterAnother) {
  TempDir one;
  MakeTree(one);
  const Outcome sequential = RunConverter(one.path(), Arguments({"-j", "1"}));
  EXPECT_EQ(sequential.status, 1) << sequential.err;
  EXPECT_EQ(sequential.err, "");
  const auto expected = Snapshot(one.path());
  // Some of what makes it hard happened.
  EXPECT_NE(sequential.out.find("- Error while making bak-file."), std::string::npos);
  EXPECT_NE(sequential.out.find(" f0/sub/same-as-m0.vbl converted."), std::string::npos);
  EXPECT_NE(
      sequential.out.find(" Opening f0/sub/link-to-m3.vbl\n- This Vorbel file is of a higher"),
      std::string::npos);

  for (const char* jobs : {"4", "0", "16"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    TempDir many;
    MakeTree(many);
    const Outcome parallel = RunConverter(many.path(), Arguments({"-j", jobs}));
    EXPECT_EQ(parallel.status, sequential.status);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(Snapshot(many.path()), expected);
  }

  // Verifying and restoring in parallel, too.
  const Outcome verify = RunConverter(one.path(), Arguments({"--verify", "-j", "1"}));
  const Outcome verify4 = RunConverter(one.path(), Arguments({"--verify", "-j", "4"}));
  EXPECT_EQ(verify4.out, verify.out);
  EXPECT_EQ(verify4.status, verify.status);
  EXPECT_NE(verify.out.find(" f3/big.vbl matches its backup."), std::string::npos);
  TempDir two;
  MakeTree(two);
  const auto untouched = Snapshot(two.path());
  ASSERT_EQ(RunConverter(two.path(), Arguments({})).status, 1);
  const Outcome restore = RunConverter(one.path(), Arguments({"--restore", "-j", "1"}));
  const Outcome restore4 = RunConverter(two.path(), Arguments({"--restore", "-j", "4"}));
  EXPECT_EQ(restore4.out, restore.out);
  EXPECT_EQ(restore4.status, restore.status);
  EXPECT_EQ(Snapshot(two.path()), Snapshot(one.path()));
  EXPECT_EQ(Snapshot(two.path()), untouched);
}

// An error ends the batch as it ends one file after another: the files
// before it are done and logged in order, and every file after it is left
// as it was and untold, also those that were at work already.
TEST(JobsTest, AnErrorEndsAParallelBatchAsOneFileAfterAnother) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("m" + std::to_string(100 + i) + ".vbl");
    if (i == 20) names.push_back("missing.vbl");
  }
  auto make = [&](const TempDir& dir) {
    for (int i = 0; i < 40; ++i) {
      WriteFile(dir / names[i + (i > 20 ? 1 : 0)],
                i % 5 == 0 ? BigMap(i) : OldMap(static_cast<uint8_t>(i)));
    }
  };
  TempDir one;
  make(one);
  std::vector<std::string> args = {"-j", "1"};
  args.insert(args.end(), names.begin(), names.end());
  const Outcome sequential = RunConverter(one.path(), args);
  EXPECT_EQ(sequential.status, 2);
  EXPECT_EQ(sequential.err,
            "vorbelconv-cli: Cannot open file missing.vbl: No such file or directory\n");
  std::string before;
  for (int i = 0; i <= 20; ++i)
    before += " Opening " + names[i] + "\n " + names[i] + " converted.\n";
  EXPECT_EQ(sequential.out, before + " Opening missing.vbl\n");

  for (const char* jobs : {"4", "16"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    TempDir many;
    make(many);
    args[1] = jobs;
    const Outcome parallel = RunConverter(many.path(), args);
    EXPECT_EQ(parallel.status, sequential.status);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(Snapshot(many.path()), Snapshot(one.path()));
  }
}

// A real signal in the middle of a parallel batch of big maps puts back
// every file at work, names each on standard error, and ends the program
// as the signal does; each map is then converted in full or as it was.
TEST(JobsTest, ASignalPutsBackEveryFileAtWork) {
  mapgen::MapParams params;
  params.width = 1024, params.height = 1024;
  TempDir dir;
  std::vector<std::string> args{"-j", "4"};
  std::vector<Bytes> originals;
  for (int i = 0; i < 8; ++i) {
    params.seed = static_cast<uint64_t>(i + 1);
    originals.push_back(mapgen::MakeMap(params));
    const std::string name = "m" + std::to_string(i) + ".vbl";
    WriteFile(dir / name, originals.back());
    args.push_back(name);
  }
  const test::SignalledRun run = RunConverterMeanwhile(dir.path(), args, [&](int pid) {
    // Once two conversions are under way (their new files beside their
    // backups), the signal.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      int begun = 0;
      for (int i = 0; i < 8; ++i) {
        const std::string stem = dir / ("m" + std::to_string(i));
        begun += test::FileExists(stem + ".bak") && test::FileExists(stem + ".vbl");
      }
      if (begun >= 2) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(run.signal, SIGTERM) << run.status << ": " << run.err;
  int converted = 0, put_back = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "m" + std::to_string(i) + ".vbl";
    const std::string stopped = "vorbelconv-cli: Stopped; " + name + " was put back as it was.\n";
    if (run.err.find(stopped) != std::string::npos) ++put_back;
    if (test::FileExists(dir / ("m" + std::to_string(i) + ".bak"))) {
      ++converted;
      EXPECT_NE(run.out.find(" " + name + " converted.\n"), std::string::npos) << name;
      const Outcome verify = RunConverter(dir.path(), {"--verify", name});
      EXPECT_EQ(verify.out, " " + name + " matches its backup.\n");
    } else {
      EXPECT_EQ(ReadFile(dir / name), originals[i]) << name;
    }
  }
  EXPECT_GT(put_back, 0) << run.err;
  EXPECT_LT(converted, 8);
  std::cout << converted << " of 8 maps converted, " << put_back << " put back after the signal\n";
}

}  // namespace
}  // namespace vorbel
