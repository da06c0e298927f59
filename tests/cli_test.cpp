// The command line, run as the built program in a temporary directory, and
// the object listing behind its --list.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "kvxfile.h"
#include "listing.h"
#include "platform.h"
#ifdef _WIN32
#include "platform_win.h"
#endif
#include "support/fault_fs.h"
#include "support/program.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
using test::Concat;
using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::Text;
using test::V0Object;
using test::V0ObjectSized;
using test::V1Object;
using test::WriteFile;

using Outcome = test::ProgramRun;
using test::OldMap;
using test::Snapshot;

// Runs vorbelconv-cli with args in dir (before it, the words of before).
Outcome RunProgram(const std::string& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& before = {}) {
  return test::RunConverter(dir, args, before);
}

TEST(CliTest, BatchOfGoodFilesIsConvertedInOrder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  const std::vector<std::string> names{"b.vbl", "sub/c.vbl", "a.vbl", "100%s%n.vbl", "-d.vbl"};
  std::map<std::string, Bytes> original;
  for (size_t i = 0; i < names.size(); ++i) {
    original[names[i]] = OldMap(static_cast<uint8_t>(i));
    WriteFile(dir / names[i], original[names[i]]);
  }

  std::vector<std::string> args{"--"};  // "-d.vbl" is a name, not an option
  args.insert(args.end(), names.begin(), names.end());
  const Outcome run = RunProgram(dir.path(), args);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            " Opening b.vbl\n b.vbl converted.\n"
            " Opening sub/c.vbl\n sub/c.vbl converted.\n"
            " Opening a.vbl\n a.vbl converted.\n"
            " Opening 100%s%n.vbl\n 100%s%n.vbl converted.\n"
            " Opening -d.vbl\n -d.vbl converted.\n");
  // The backups lie beside their files and hold the old bytes unchanged.
  EXPECT_EQ(test::ListDir(dir.path()),
            (std::vector<std::string>{"-d.bak", "-d.vbl", "100%s%n.bak", "100%s%n.vbl", "a.bak",
                                      "a.vbl", "b.bak", "b.vbl", "sub"}));
  EXPECT_EQ(test::ListDir(dir / "sub"), (std::vector<std::string>{"c.bak", "c.vbl"}));
  for (const std::string& name : names) {
    const std::string backup = name.substr(0, name.size() - 4) + ".bak";
    EXPECT_EQ(ReadFile(dir / backup), original[name]) << backup;
    const Bytes converted = ReadFile(dir / name);
    ASSERT_GE(converted.size(), 4u) << name;
    EXPECT_EQ(std::string(converted.begin(), converted.begin() + 4), "KVX1") << name;
  }
}

TEST(CliTest, ProblemFilesGetTheirLineAndTheBatchGoesOn) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OldMap(1));
  WriteFile(dir / "junk.vbl", Text("not a map"));
  WriteFile(dir / "new.vbl", Text("KVX1"));
  WriteFile(dir / "kept.vbl", OldMap(2));
  WriteFile(dir / "kept.bak", Text("an older backup"));
  WriteFile(dir / "z.vbl", OldMap(3));

  const Outcome run = RunProgram(dir.path(), {"a.vbl", "junk.vbl", "new.vbl", "kept.vbl", "z.vbl"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            " Opening a.vbl\n a.vbl converted.\n"
            " Opening junk.vbl\n- This is not a valid Vorbel file.\n"
            " Opening new.vbl\n- This Vorbel file is of a higher version.\n"
            " Opening kept.vbl\n- Error while making bak-file.\n"
            " Opening z.vbl\n z.vbl converted.\n");
  EXPECT_EQ(ReadFile(dir / "junk.vbl"), Text("not a map"));
  EXPECT_EQ(ReadFile(dir / "kept.vbl"), OldMap(2));
  EXPECT_EQ(ReadFile(dir / "kept.bak"), Text("an older backup"));
  EXPECT_EQ(ReadFile(dir / "z.bak"), OldMap(3));
}

TEST(CliTest, AnErrorEndsTheBatchAndLeavesLaterFilesAlone) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OldMap(1));
  WriteFile(dir / "junk.vbl", Text("junk"));
  WriteFile(dir / "c.vbl", OldMap(3));

  // A problem line before the error does not lower the status from 2.
  const Outcome run = RunProgram(dir.path(), {"a.vbl", "junk.vbl", "missing.vbl", "c.vbl"});

  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            " Opening a.vbl\n a.vbl converted.\n"
            " Opening junk.vbl\n- This is not a valid Vorbel file.\n"
            " Opening missing.vbl\n");
  EXPECT_EQ(run.err, "vorbelconv-cli: Cannot open file missing.vbl: " + test::NoSuchFile() + "\n");
  EXPECT_EQ(test::ListDir(dir.path()),
            (std::vector<std::string>{"a.bak", "a.vbl", "c.vbl", "junk.vbl"}));
  EXPECT_EQ(ReadFile(dir / "c.vbl"), OldMap(3));
}

// Several files at once: the output, the files and the exit status are
// those of one file after another, and the batch's threads end with it
// (three batches in a row, each starting threads of its own).
TEST(CliTest, ParallelBatchesGiveTheSequentialOutcome) {
  TempDir dir;
  std::vector<std::string> names;
  std::string converted, matches, restored;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "m" + std::to_string(i) + ".vbl";
    names.push_back(name);
    WriteFile(dir / name, OldMap(static_cast<uint8_t>(i)));
    converted += " Opening " + name + "\n " + name + " converted.\n";
    matches += " " + name + " matches its backup.\n";
    restored += " Restoring " + name + "\n " + name + " restored.\n";
  }
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), names.begin(), names.end());
    return RunProgram(dir.path(), args);
  };
  const Outcome convert = run({"-j", "4"});
  EXPECT_EQ(convert.status, 0) << convert.err;
  EXPECT_EQ(convert.out, converted);
  const Outcome verify = run({"--verify", "-j", "3"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, matches);
  const Outcome restore = run({"--restore", "-j", "4"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, restored);
  EXPECT_EQ(test::ListDir(dir.path()), names);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadFile(dir / names[i]), OldMap(static_cast<uint8_t>(i)));
}

// Names are UTF-8 on every system; on Windows they pass through the
// system's UTF-16 command line and file names and come back unchanged.
TEST(CliTest, ANameBeyondAsciiIsConvertedAndLoggedAsGiven) {
  TempDir dir;
  const std::string stem = "K\xc3\xbcste \xe2\x98\x83";  // "Küste", a space, a snowman
  WriteFile(dir / (stem + ".vbl"), OldMap(1));
  const Outcome run = RunProgram(dir.path(), {stem + ".vbl"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, " Opening " + stem + ".vbl\n " + stem + ".vbl converted.\n");
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{stem + ".bak", stem + ".vbl"}));
  EXPECT_EQ(ReadFile(dir / (stem + ".bak")), OldMap(1));
}

// A name that begins with '/' is a file on every system, never an option
// (as "/n" would be for Windows' style of options).
TEST(CliTest, ANameBeginningWithASlashIsAFile) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OldMap(1));
  const Outcome run = RunProgram(dir.path(), {"/n", "a.vbl"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, " Opening /n\n");
  // The reason is the system's own words ("No such file or directory").
  EXPECT_EQ(run.err.rfind("vorbelconv-cli: Cannot open file /n: ", 0), 0u) << run.err;
  EXPECT_EQ(ReadFile(dir / "a.vbl"), OldMap(1));
}

#ifdef _WIN32
// Windows' shells hand "*.vbl" to the program as it is: the program takes
// it for the files it matches (not folders, not "c.vbl2"), in the order of
// their names, with the folder as written; a pattern that matches nothing
// is named in the error.
TEST(CliTest, WildcardsNameTheFilesTheyMatch) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory(dir / "e.vbl");
  WriteFile(dir / "b.vbl", OldMap(1));
  WriteFile(dir / "A.vbl", OldMap(2));
  WriteFile(dir / "c.vbl2", OldMap(3));
  WriteFile(dir / "sub/d.vbl", OldMap(4));
  const Outcome run = RunProgram(dir.path(), {"*.vbl", "sub\\?.VBL", "none*.vbl", "b.vbl"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            " Opening A.vbl\n A.vbl converted.\n"
            " Opening b.vbl\n b.vbl converted.\n"
            " Opening sub\\d.vbl\n sub\\d.vbl converted.\n"
            " Opening none*.vbl\n");
  EXPECT_EQ(run.err, "vorbelconv-cli: Cannot open file none*.vbl: " +
                         WindowsReason(ERROR_INVALID_NAME) + "\n");
  EXPECT_EQ(ReadFile(dir / "c.vbl2"), OldMap(3));
  EXPECT_EQ(test::ListDir(dir / "sub"), (std::vector<std::string>{"d.bak", "d.vbl"}));
}
#endif

TEST(CliTest, WrongUsageExitsWithTwoAndTouchesNothing) {
  const std::vector<std::vector<std::string>> cases{
      {},                         // no FILE
      {"--dry-run"},              // options but no FILE
      {"--bogus", "a.vbl"},       // an unknown option
      {"-x", "a.vbl"},            // an unknown short option
      {"-n", "--list", "a.vbl"},  // two modes at once
      {"--sync", "-n", "a.vbl"},  // nothing to sync in a dry run
      {"--sync", "--list", "a.vbl"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    WriteFile(dir / "a.vbl", OldMap(1));
    const Outcome run = RunProgram(dir.path(), args);
    std::string what = "args:";
    for (const std::string& a : args) what += " " + a;
    EXPECT_EQ(run.status, 2) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err.rfind("vorbelconv-cli: ", 0), 0u) << what << ": " << run.err;
    EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"a.vbl"}) << what;
    EXPECT_EQ(ReadFile(dir / "a.vbl"), OldMap(1)) << what;
  }
}

TEST(CliTest, VersionAndHelp) {
  TempDir dir;
  const Outcome version = RunProgram(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Vorbel Converter 0.1\n");
  EXPECT_EQ(version.err, "");

  const Outcome help = RunProgram(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"vorbelconv-cli", "FILE", "-n,--dry-run", "--list", "--version",
                           "offset=O type=T id=I master=M size=S", "Exit status"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part << " missing in\n" << help.out;
  }
#ifdef _WIN32
  // "/?" asks for help there, among other options too, but after "--" it
  // is a name (one that Windows refuses), not a pattern.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?"}, std::vector<std::string>{"-q", "/?", "a.vbl"}}) {
    const Outcome asked = RunProgram(dir.path(), args);
    EXPECT_EQ(asked.status, 0) << args.size();
    EXPECT_EQ(asked.out, help.out) << args.size();
    EXPECT_EQ(asked.err, "") << args.size();
  }
  const Outcome name = RunProgram(dir.path(), {"--", "/?"});
  EXPECT_EQ(name.status, 2);
  EXPECT_EQ(name.out, " Opening /?\n");
  EXPECT_EQ(name.err.rfind("vorbelconv-cli: Cannot open file /?: ", 0), 0u) << name.err;
#endif
}

TEST(CliTest, DryRunTellsWhatWouldHappenAndChangesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  WriteFile(dir / "a.vbl", OldMap(1));
  WriteFile(dir / "sub/100%d.vbl", OldMap(2));
  WriteFile(dir / "junk.vbl", Text("KV"));
  WriteFile(dir / "new.vbl", Text("KVX1"));
  WriteFile(dir / "kept.vbl", OldMap(3));
  WriteFile(dir / "kept.bak", Text("older"));
  const auto before = Snapshot(dir.path());

  const Outcome run =
      RunProgram(dir.path(), {"-n", "a.vbl", "sub/100%d.vbl", "junk.vbl", "new.vbl", "kept.vbl"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            " Opening a.vbl\n a.vbl can be converted.\n"
            " Opening sub/100%d.vbl\n sub/100%d.vbl can be converted.\n"
            " Opening junk.vbl\n- This is not a valid Vorbel file.\n"
            " Opening new.vbl\n- This Vorbel file is of a higher version.\n"
            " Opening kept.vbl\n- Error while making bak-file.\n");
  EXPECT_EQ(Snapshot(dir.path()), before);

  const Outcome good = RunProgram(dir.path(), {"--dry-run", "a.vbl"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, " Opening a.vbl\n a.vbl can be converted.\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Control characters of names are written out, so that every step and
// every message stays one line; other bytes go out as they are. (Windows
// has no file whose name holds a control character, and a backslash there
// parts folders: there such names come only in messages.)
TEST(CliTest, ControlCharactersOfNamesAreWrittenOut) {
  TempDir dir;
  const struct {
    std::string name, shown;
  } names[] = {
#ifndef _WIN32
      {"two\nlines.vbl", "two\\nlines.vbl"},
      {"tab\there.vbl", "tab\\there.vbl"},
      {"back\\slash.vbl", "back\\\\slash.vbl"},
      {"bell\x07\x1b[31m.vbl", "bell\\x07\\x1b[31m.vbl"},  // no colour on the terminal
      {"del\x7f\r.vbl", "del\\x7f\\x0d.vbl"},
#endif
      {"k\xc3\xb6ln.vbl", "k\xc3\xb6ln.vbl"},  // UTF-8 as it is
  };
  std::vector<std::string> args;
  std::string want;
  for (const auto& n : names) {
    WriteFile(dir / n.name, OldMap(1));
    args.push_back(n.name);
    want += " Opening " + n.shown + "\n " + n.shown + " converted.\n";
  }
  const Outcome run = RunProgram(dir.path(), args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, want);

  const Outcome missing = RunProgram(dir.path(), {"gone\nfile.vbl"});
#ifdef _WIN32
  EXPECT_EQ(missing.err, "vorbelconv-cli: Cannot open file gone\\nfile.vbl: " +
                             WindowsReason(ERROR_INVALID_NAME) + "\n");
#else
  EXPECT_EQ(missing.err,
            "vorbelconv-cli: Cannot open file gone\\nfile.vbl: No such file or directory\n");
  const Outcome list = RunProgram(dir.path(), {"--list", "two\nlines.vbl"});
  EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "two\\nlines.vbl: version 1");
#endif
}

// A map held by another program, and a folder without access: the message
// says why.
TEST(CliTest, AnErrorSaysWhy) {
  TempDir dir;
  WriteFile(dir / "h.vbl", OldMap(1));
  {
    const test::OtherOpener holder(dir / "h.vbl");
    ASSERT_TRUE(holder.holds());
    const Outcome held = RunProgram(dir.path(), {"h.vbl"});
    EXPECT_EQ(held.status, 2);
    EXPECT_EQ(held.err, "vorbelconv-cli: Cannot open file h.vbl: Held by another program\n");
  }
  EXPECT_EQ(ReadFile(dir / "h.vbl"), OldMap(1));

  // A folder without access, as a user without root. (Windows: a list
  // that refuses this user its folder needs a second user, which Wine has
  // not.)
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv takes on another user only for root";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir / "closed");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0700), 0);
  WriteFile(dir / "closed/c.vbl", OldMap(2));
  const std::string nobody = std::to_string(test::kNobody);
  const Outcome refused =
      RunProgram(dir.path(), {"closed/c.vbl"},
                 {"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "vorbelconv-cli: Cannot open file closed/c.vbl: Permission denied\n");
#endif
}

// A map whose cells end early, with the file, converts with its warnings,
// in the dry run too, and the exit status tells.
TEST(CliTest, AWarningOfMissingCellsExitsWithOne) {
  TempDir dir;
  Bytes map = OldMap(1);
  map.resize(map.size() - 16 - 8);  // the tail and half of the second cell
  WriteFile(dir / "d.vbl", map);
  const Outcome dry = RunProgram(dir.path(), {"-n", "d.vbl"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out,
            " Opening d.vbl\n- Warning: d.vbl ends after 1 of 2 cells; the rest are empty.\n"
            "- Warning: d.vbl is damaged after byte 4; the objects from there on are lost.\n"
            " d.vbl can be converted.\n");
  const Outcome run = RunProgram(dir.path(), {"d.vbl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            " Opening d.vbl\n- Warning: d.vbl ends after 1 of 2 cells; the rest are empty.\n"
            "- Warning: d.vbl is damaged after byte 4; the objects from there on are lost.\n"
            " d.vbl converted.\n");
  EXPECT_EQ(ReadFile(dir / "d.bak"), map);
}

// Runs the command line in this process with a file system of the test's;
// the outcome as RunProgram gives it.
Outcome RunHere(FileSystem& fs, std::vector<std::string> args) {
  test::ScopedFileSystem use(&fs);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  args.insert(args.begin(), "vorbelconv-cli");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome run;
  run.status = RunCli(static_cast<int>(args.size()), argv.data(), out, err);
  for (auto [stream, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
    std::rewind(stream);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) text->append(buf, n);
    std::fclose(stream);
  }
  return run;
}

// --sync has each new file and its folder put on the disk before its line:
// a sync that fails is then the conversion's failure, and puts the map
// back. Without --sync nothing is synced.
TEST(CliTest, SyncFlushesEachNewFileAndItsFolderBeforeItsLine) {
  const struct {
    const char* what;
    void (*arm)(test::FaultFileSystem&);
    const char* error;
  } cases[] = {
      {"the file", [](test::FaultFileSystem& fs) { fs.fail_sync = {"a.vbl"}; },
       "vorbelconv-cli: Cannot write file a.vbl: Input/output error\n"},
      {"its folder", [](test::FaultFileSystem& fs) { fs.fail_sync_folder = {"a.vbl"}; },
       "vorbelconv-cli: Cannot write folder .: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    WriteFile("a.vbl", OldMap(1));
    test::FaultFileSystem fs;
    c.arm(fs);
    const Outcome synced = RunHere(fs, {"--sync", "a.vbl"});
    EXPECT_EQ(synced.status, 2);
    EXPECT_EQ(synced.out, " Opening a.vbl\n");
    EXPECT_EQ(synced.err, c.error);
    EXPECT_EQ(test::ListDir("."), std::vector<std::string>{"a.vbl"});
    EXPECT_EQ(ReadFile("a.vbl"), OldMap(1));
    const Outcome plain = RunHere(fs, {"a.vbl"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, " Opening a.vbl\n a.vbl converted.\n");
  }
}

// Passes every call to the system's file system, but holds the open of one
// name until other files have got that far (wait_for renames to a backup
// name or opens of other maps, whichever comes first, or a few seconds),
// and then refuses it: an error that comes late, once files after it in
// the list are at work or done. Counts the maps moved to their backup's
// name and the backups moved back under their map's name.
class LateErrorFileSystem : public test::FaultFileSystem {
 public:
  LateErrorFileSystem(std::string late, int wait_for)
      : late_(std::move(late)), wait_for_(wait_for) {}

  int put_back() const { return put_back_; }
  int moved() const { return moved_; }

  // The streams are the system's own, so that files at work beside each
  // other share no count of the seam's.
  std::unique_ptr<FileStream> OpenIn(Folder& folder, const std::string& entry,
                                     OpenMode mode) override {
    const std::string name = folder.PathOf(entry);
    if (name == late_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return moved_ >= wait_for_ || opened_ >= wait_for_; });
      throw SystemFileError("open", name, EACCES);
    }
    std::unique_ptr<FileStream> stream = folder.Open(entry, mode);
    if (name.ends_with(".vbl")) Count(opened_);
    return stream;
  }
  std::unique_ptr<FileStream> CreateNewIn(Folder& folder, const std::string& entry) override {
    return folder.CreateNew(entry);
  }
  std::unique_ptr<FileStream> CreateUnnamedIn(Folder& folder, const std::string& entry,
                                              uint32_t permissions) override {
    return folder.CreateUnnamed(entry, permissions);
  }
  bool RenameIn(Folder& folder, const std::string& from, const std::string& to) override {
    if (!folder.RenameNoReplace(from, to)) return false;
    if (to.ends_with(".bak")) Count(moved_);
    if (from.ends_with(".bak")) Count(put_back_);
    return true;
  }
  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    return SystemFileSystem().Open(name, mode);
  }
  std::unique_ptr<FileStream> Create(const std::string& name) override {
    return SystemFileSystem().Create(name);
  }
  std::unique_ptr<FileStream> CreateNew(const std::string& name) override {
    return SystemFileSystem().CreateNew(name);
  }

 private:
  void Count(int& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
    changed_.notify_all();
  }

  const std::string late_;
  const int wait_for_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int moved_ = 0, opened_ = 0, put_back_ = 0;
};

// With an error in the list, -j works on every file before it exactly as
// -j 1 does, also a file that must wait for another (a.old shares a.vbl's
// backup name), and leaves every file after it as it was: what was done
// already is taken back, and nothing after the error is told.
TEST(CliTest, AnErrorEndsAParallelBatchAsItEndsOneFileAfterAnother) {
  const std::vector<std::string> names = {"a.vbl",  "a.old",  "m0.vbl", "late.vbl",
                                          "m1.vbl", "m2.vbl", "m3.vbl", "m4.vbl",
                                          "m5.vbl", "m6.vbl", "m7.vbl", "m8.vbl"};
  auto make = [&] {
    for (size_t i = 0; i < names.size(); ++i) {
      WriteFile(names[i], OldMap(static_cast<uint8_t>(i)));
    }
  };
  const struct {
    const char* mode;
    std::vector<std::string> options;
    int wait_for;  // late.vbl fails once this many backups are made or maps opened
  } cases[] = {
      // a.vbl and m0.vbl come before it: it waits for three files after it.
      {"convert", {}, 5},
      {"restore", {"--restore"}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::map<std::string, Bytes> after;
    Outcome sequential;
    for (const char* jobs : {"1", "2", "4"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      TempDir dir(true);
      make();
      if (!c.options.empty()) {
        // Converted first, so that each map has its backup to put back.
        ASSERT_EQ(RunHere(SystemFileSystem(),
                          {"-j", "4", "a.vbl", "m0.vbl", "late.vbl", "m1.vbl", "m2.vbl", "m3.vbl",
                           "m4.vbl", "m5.vbl", "m6.vbl", "m7.vbl", "m8.vbl"})
                      .status,
                  0);
      }
      LateErrorFileSystem fs("late.vbl", std::string(jobs) == "1" ? 0 : c.wait_for);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-j", jobs});
      args.insert(args.end(), names.begin(), names.end());
      const Outcome run = RunHere(fs, args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "vorbelconv-cli: Cannot open file late.vbl: Permission denied\n");
      if (std::string(jobs) == "1") {
        sequential = run;
        after = Snapshot(".");
        // a.old waits for a.vbl, whose backup name it shares.
        EXPECT_NE(
            run.out.find(c.options.empty() ? " Opening a.old\n- Error while making bak-file.\n"
                                           : " Restoring a.old\n- a.old has no backup.\n"),
            std::string::npos)
            << run.out;
        continue;
      }
      EXPECT_EQ(run.out, sequential.out);
      EXPECT_EQ(Snapshot("."), after);
      // The files after the error were at work, and were taken back: the
      // conversions by moving their backups back, the restores by
      // converting them again.
      const int taken_back = c.options.empty() ? fs.put_back() : fs.moved();
      EXPECT_GE(taken_back, 3);
      std::cout << c.mode << " -j " << jobs << ": " << taken_back
                << " files after the error taken back\n";
    }
  }
}

TEST(CliTest, ListShowsTheObjectsOfBothVersions) {
  TempDir dir;
  WriteFile(dir / "old%s.vbl", Concat({Text("KVX0"), V0Object(8, 1, Bytes(10, 7)),
                                       V0Object(65535, 2, {}),  // not a deleted mark in version 0
                                       V0Object(9, 1, Bytes(3, 1))}));
  WriteFile(dir / "new.vbl", Concat({Text("KVX1"), V1Object(1, 1, 0, Bytes(5, 1)),
                                     V1Object(65535, 2, 1, Bytes(2, 0)), V1Object(7, 300, 1, {})}));
  WriteFile(dir / "empty.vbl", Text("KVX1"));
  const auto before = Snapshot(dir.path());

  const Outcome run = RunProgram(dir.path(), {"--list", "old%s.vbl", "new.vbl", "empty.vbl"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "old%s.vbl: version 0\n"
            "  offset=4 type=8 id=1 size=10\n"
            "  offset=22 type=65535 id=2 size=0\n"
            "  offset=30 type=9 id=1 size=3\n"
            "  3 objects\n"
            "new.vbl: version 1\n"
            "  offset=4 type=1 id=1 master=0 size=5\n"
            "  offset=29 type=65535 id=2 master=1 size=2 deleted\n"
            "  offset=51 type=7 id=300 master=1 size=0\n"
            "  3 objects\n"
            "empty.vbl: version 1\n"
            "  0 objects\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(CliTest, ListOfAConvertedFileAndItsBackup) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OldMap(1));
  ASSERT_EQ(RunProgram(dir.path(), {"a.vbl"}).status, 0);

  const Outcome run = RunProgram(dir.path(), {"--list", "a.bak", "a.vbl"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string backup_part =
      "a.bak: version 0\n"
      "  offset=4 type=8 id=1 size=210\n"
      "  1 object\n";
  ASSERT_EQ(run.out.substr(0, backup_part.size()), backup_part);

  // The objects of the new file follow one another without a gap from the
  // magic to the end of the file.
  std::istringstream lines(run.out.substr(backup_part.size()));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "a.vbl: version 1");
  int64_t expected_offset = 4;
  int objects = 0;
  while (std::getline(lines, line) && line.rfind("  offset=", 0) == 0) {
    long long offset = 0, type = 0, id = 0, master = 0, size = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "  offset=%lld type=%lld id=%lld master=%lld size=%lld",
                          &offset, &type, &id, &master, &size),
              5)
        << line;
    EXPECT_EQ(offset, expected_offset) << line;
    EXPECT_LT(type, 65535) << line;
    expected_offset = offset + 20 + size;
    ++objects;
  }
  EXPECT_GT(objects, 0);
  EXPECT_EQ(line, "  " + std::to_string(objects) + " objects");
  EXPECT_EQ(expected_offset, static_cast<int64_t>(ReadFile(dir / "a.vbl").size()));
}

TEST(CliTest, ListOfAFileThatIsNoObjectFileEndsTheBatch) {
  TempDir dir;
  WriteFile(dir / "a.vbl", Text("KVX0"));
  WriteFile(dir / "junk.vbl", Text("junk"));
  const Outcome run = RunProgram(dir.path(), {"--list", "a.vbl", "junk.vbl", "a.vbl"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "a.vbl: version 0\n  0 objects\n");
  EXPECT_EQ(run.err, "vorbelconv-cli: junk.vbl: This is not a KVX-file\n");
}

// The listing itself, in this process: damaged files end it cleanly.

std::vector<std::string> List(const std::string& name) {
  std::vector<std::string> lines;
  ListObjects(name, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(ListObjectsTest, EveryCutOfAGoodFileIsListedUpToTheCut) {
  const Bytes v0 =
      Concat({Text("KVX0"), V0Object(8, 1, Bytes(10, 7)), V0Object(9, 1, Bytes(3, 1))});
  const Bytes v1 = Concat({Text("KVX1"), V1Object(1, 1, 0, Bytes(5, 1)), V1Object(2, 1, 1, {})});
  TempDir dir;
  for (const Bytes& good : {v0, v1}) {
    const bool is_v1 = good[3] == '1';
    const size_t header = is_v1 ? 20 : 8;
    const size_t second = is_v1 ? 4 + 20 + 5 : 4 + 8 + 10;  // where object 2 begins
    for (size_t cut = 4; cut < good.size(); ++cut) {
      SCOPED_TRACE("version " + std::string(is_v1 ? "1" : "0") + ", cut at " + std::to_string(cut));
      WriteFile(dir / "f", Bytes(good.begin(), good.begin() + cut));
      const std::vector<std::string> lines = List(dir / "f");
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines.front(), dir / "f" + ": version " + (is_v1 ? "1" : "0"));
      const size_t start = cut < second ? 4 : second;  // the object the cut falls in
      const std::string offset = "  offset=" + std::to_string(start);
      const size_t complete = cut < second ? 0 : 1;
      const bool between = cut == 4 || cut == second;  // a cut between objects is no damage
      if (between) {
        EXPECT_EQ(lines.size(), 2 + complete);
      } else if (cut - start < header) {
        EXPECT_EQ(lines[lines.size() - 2], offset + " header cut short (" +
                                               std::to_string(cut - start) + " of " +
                                               std::to_string(header) + " bytes)");
      } else {
        const std::string& last = lines[lines.size() - 2];
        EXPECT_EQ(last.rfind(offset + " type=", 0), 0u) << last;
        EXPECT_NE(last.find("(body cut short: " + std::to_string(cut - start - header) + " of"),
                  std::string::npos)
            << last;
      }
      const size_t counted = complete + (!between && cut - start >= header ? 1 : 0);
      EXPECT_EQ(lines.back(),
                "  " + std::to_string(counted) + (counted == 1 ? " object" : " objects"));
    }
  }
}

TEST(ListObjectsTest, DamagedSizesEndTheListing) {
  TempDir dir;
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> lines;  // without the first line
  };
  const std::vector<Case> cases{
      {"negative size",
       Concat({Text("KVX0"), V0ObjectSized(8, 1, -1, Bytes(40, 0))}),
       {"  offset=4 type=8 id=1 size=-1 (negative size: the listing ends here)", "  1 object"}},
      {"largest size",
       Concat({Text("KVX0"), V0ObjectSized(8, 1, 0x7fffffff, Bytes(4, 0))}),
       {"  offset=4 type=8 id=1 size=2147483647 (body cut short: 4 of 2147483647 bytes)",
        "  1 object"}},
      {"negative size in version 1",
       [] {
         Bytes b = Concat({Text("KVX1"), V1Object(1, 1, 0, {}), V1Object(2, 1, 0, {})});
         b[4 + 20 + 16 + 3] = 0x80;  // DataSize of the second object: -2^31
         return b;
       }(),
       {"  offset=4 type=1 id=1 master=0 size=0",
        "  offset=24 type=2 id=1 master=0 size=-2147483648 (negative size: the listing ends here)",
        "  2 objects"}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "f", c.file);
    std::vector<std::string> lines = List(dir / "f");
    ASSERT_FALSE(lines.empty()) << c.what;
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

// Passes every call to the real file system and notes how files are opened.
class OpenRecorder : public test::FaultFileSystem {
 public:
  std::vector<OpenMode> opens;
  int creates = 0;

  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    opens.push_back(mode);
    return FaultFileSystem::Open(name, mode);
  }
  std::unique_ptr<FileStream> Create(const std::string& name) override {
    ++creates;
    return FaultFileSystem::Create(name);
  }
  std::unique_ptr<FileStream> CreateNew(const std::string& name) override {
    ++creates;
    return FaultFileSystem::CreateNew(name);
  }
};

// A listing reads without holding the file: a conversion that holds it
// does not keep it from the listing, nor the listing the conversion.
TEST(ListObjectsTest, FilesOfBothVersionsAreOpenedForReadingOnlyAndHeldAgainstNoOne) {
  TempDir dir;
  WriteFile(dir / "v0", Concat({Text("KVX0"), V0Object(8, 1, Bytes(3, 1))}));
  WriteFile(dir / "v1", Concat({Text("KVX1"), V1Object(1, 0, 0, Bytes(2, 1))}));
  OpenRecorder fs;
  test::ScopedFileSystem use(&fs);
  EXPECT_EQ(List(dir / "v0").size(), 3u);
  EXPECT_EQ(List(dir / "v1").size(), 3u);
  EXPECT_FALSE(fs.opens.empty());
  for (const OpenMode mode : fs.opens) EXPECT_EQ(mode, OpenMode::kReadShared);
  EXPECT_EQ(fs.creates, 0);
#ifndef _WIN32
  // (On Windows a conversion's hold shares nothing.)
  const std::unique_ptr<FileStream> held = SystemFileSystem().Open(dir / "v0", OpenMode::kRead);
  EXPECT_EQ(List(dir / "v0").size(), 3u);
#endif
}

TEST(ListObjectsTest, WrongMagicOrMissingFileThrows) {
  TempDir dir;
  for (const char* magic : {"", "KVX", "KVY0", "kvx0"}) {
    WriteFile(dir / "f", Text(magic));
    EXPECT_THROW(List(dir / "f"), kvxfile::EKVXError) << magic;
  }
  WriteFile(dir / "f", Text("KVX2"));
  try {
    List(dir / "f");
    ADD_FAILURE() << "no exception for KVX2";
  } catch (const kvxfile::EKVXError& e) {
    EXPECT_EQ(std::string(e.what()), dir / "f" + ": This KVX-file version is not supported");
  }
  EXPECT_THROW(List(dir / "missing"), EFileError);
}

}  // namespace
}  // namespace vorbel
