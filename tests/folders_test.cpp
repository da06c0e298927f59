// Maps as users really have them, and conversions that are interrupted: a
// read-only map, another user's private map with its access control list
// and extended attributes, a map converted by a user without root, a
// symbolic link, a name that another program takes meanwhile, a writer that
// changes the map through a descriptor of its own, a damaged map, and
// signals in the middle of a big map, sent by the program to itself at a
// known write and from outside to the real program. On Windows, what it has
// of these: a read-only map, privacy while written, links, a name taken, a
// map that nobody else may write meanwhile, a damaged map, and the
// console's Ctrl-C at a known write.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform_win.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "convert.h"
#include "filestate.h"
#include "mapgen.h"
#include "mapmodel.h"
#include "reliability_support.h"
#include "stop.h"
#include "support/fault_fs.h"
#include "support/system.h"

namespace vorbel::test {
namespace {

using Clock = std::chrono::steady_clock;

const Bytes& Original() {
  static const Bytes map = MapWithEveryObject(4, 3);
  return map;
}
const Bytes& Converted() {
  static const Bytes map = ConvertedBytes(Original());
  return map;
}

// A map of 400 x 350 cells, whose cells are read from the backup a piece at
// a time while the new file is written.
const Bytes& LargeOriginal() {
  static const Bytes map = MapWithEveryObject(400, 350);
  return map;
}

// A map of 1024 x 512 cells with kBigProps properties, for the stops: its
// pieces are one write of the cell object and one of each plane of values.
constexpr int kBigProps = 3;
const Bytes& BigMap() {
  static const Bytes map = [] {
    mapgen::MapParams params;
    params.width = 1024, params.height = 512, params.props = kBigProps;
    return mapgen::MakeMap(params);
  }();
  return map;
}

// Returns how many writes a whole conversion of map makes, as the test seam
// counts them, in a folder of its own.
int64_t WritesOfConversion(const Bytes& map) {
  TempDir dir(true);
  WriteFile("m.vbl", map);
  FaultFileSystem fs;
  ScopedFileSystem use(&fs);
  const ConvertRun run = RunConvert("m.vbl");
  EXPECT_FALSE(run.raised) << run.error;
  return fs.writes();
}

#ifndef _WIN32
// Runs the real tools and programs of the system, with fork and exec.

mode_t ModeOf(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string LinkOf(const std::string& name) {
  char target[4096];
  const ssize_t n = ::readlink(name.c_str(), target, sizeof target);
  return n < 0 ? "(no link)" : std::string(target, static_cast<size_t>(n));
}

// What a program run gave: its exit status, or the signal that ended it.
struct ProcessRun {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it
  std::string out, err;
};

std::string ReadText(const std::string& name) {
  const Bytes b = ReadFile(name);
  return std::string(b.begin(), b.end());
}

ProcessRun Ended(int wstatus, const std::string& out_name, const std::string& err_name) {
  ProcessRun run;
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  run.out = ReadText(out_name);
  run.err = ReadText(err_name);
  return run;
}

ProcessRun Finish(pid_t pid, const std::string& out_name, const std::string& err_name) {
  int wstatus = 0;
  EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
  return Ended(wstatus, out_name, err_name);
}

// Starts argv in dir with its output in files of io; returns its pid.
pid_t Start(const TempDir& io, const std::string& dir, const std::vector<std::string>& argv) {
  const std::string out_name = io / "stdout", err_name = io / "stderr";
  const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return StartProgram(argv.front(), {argv.begin() + 1, argv.end()}, dir, out, err);
}

std::string CliPath() { return BuiltProgram("vorbelconv-cli"); }

// The standard output of a command of the tools that show access.
std::string Output(const std::string& dir, const std::vector<std::string>& argv) {
  return RunProgram(argv.front(), {argv.begin() + 1, argv.end()}, dir).out;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives name an access control list (user 1234 may read, the owning group
// nothing, the mask reading) and a user attribute with the real tools.
// Returns why not, where the tools or the file system have none.
std::string GiveAclAndAttribute(const std::string& dir, const std::string& name) {
  if (!Have("setfacl") || !Have("setfattr")) {
    return "setfacl and setfattr are missing (the acl and attr packages)";
  }
  if (RunProgram("setfacl", {"-m", "u:1234:r,g::-,m::r", name}, dir).status != 0) {
    return "this file system keeps no access control lists";
  }
  if (RunProgram("setfattr", {"-n", "user.origin", "-v", "moor", name}, dir).status != 0) {
    return "this file system keeps no user attributes";
  }
  return "";
}

// Everything of a file's access, as the tools show it.
std::string AccessOf(const std::string& dir, const std::string& name) {
  struct stat st;
  if (::lstat((dir + "/" + name).c_str(), &st) != 0) return "(gone)";
  return "owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " mode " +
         std::to_string(st.st_mode & 0777) + "\n" + Output(dir, {"getfacl", "-cp", name}) +
         Output(dir, {"getfattr", "-d", "-m", "-", "--absolute-names", name});
}

#endif  // the real tools

#ifndef _WIN32
// (Windows, which has neither another user under Wine nor setpriv or
// setfacl: ConvertsAndStaysReadOnly and TheNewFileIsPrivateWhileWritten.)
TEST(ReadOnlyMap, ConvertsAsAUserAndAsRootAndStaysReadOnly) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string name = dir / "r.vbl", backup = dir / "r.bak";
  for (const bool as_user : {true, false}) {
    SCOPED_TRACE(as_user ? "as a user" : "as root");
    ::unlink(name.c_str());
    ::unlink(backup.c_str());
    WriteFile(name, Original());
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    auto convert = [&]() -> std::string {
      if (CheckFile(name).outcome != Outcome::kConvertible) return "the dry run refuses it";
      const ConvertRun run = RunConvert(name);
      if (run.raised) return run.error;
      if (ReadFile(name) != Converted()) return "the new file is not exact";
      if (ReadFile(backup) != Original()) return "the backup is not the original";
      if (ModeOf(name) != 0444) return "the new file's mode is " + std::to_string(ModeOf(name));
      return "";
    };
    if (as_user) {
      EXPECT_EQ(InChildAsUser(convert), "");
    } else if (::geteuid() == 0) {
      EXPECT_EQ(convert(), "");
    }
  }
}

// Root converts maps of another user: the new file stays theirs, with their
// bits, and while it is written no name shows it.
TEST(Owner, AnotherUsersMapStaysTheirsAndPrivateWhileWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may convert another user's map as its own";
  for (const mode_t mode : {0600, 0644}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir dir(true);
    WriteFile("m.vbl", LargeOriginal());
    ASSERT_EQ(::chown("m.vbl", kNobody, kNobody), 0);
    ASSERT_EQ(::chmod("m.vbl", mode), 0);
    // At every write, the new file has no name that anyone could open it
    // by, and a hidden one (where the system gives it one) is private.
    FaultFileSystem fs;
    int64_t looked = 0, open_to_others = 0;
    fs.on_write = [&](int64_t) {
      ++looked;
      for (const std::string& name : ListDir(".")) {
        if (name == "m.bak") continue;
        if (!IsUnfinishedName(name) || (ModeOf(name) & 077)) ++open_to_others;
      }
    };
    ConvertRun run;
    {
      ScopedFileSystem use(&fs);
      run = RunConvert("m.vbl");
    }
    ASSERT_FALSE(run.raised) << run.error;
    EXPECT_GT(looked, 10);
    EXPECT_EQ(open_to_others, 0) << "others could read the map while it was written";
    struct stat st;
    ASSERT_EQ(::stat("m.vbl", &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
}

// The access control list and the attributes of a map carry over, set by
// the real tools and read back by them; the list's mask keeps the group
// from reading, where the bits alone would let it.
TEST(Access, AnAccessControlListAndAttributesCarryOver) {
  TempDir dir(true);
  WriteFile("m.vbl", Original());
  ASSERT_EQ(::chmod("m.vbl", 0640), 0);
  if (const std::string why = GiveAclAndAttribute(dir.path(), "m.vbl"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("m.vbl", kNobody, kNobody), 0);
  }
  const std::string before = AccessOf(dir.path(), "m.vbl");
  ASSERT_NE(before.find("user:1234:r--"), std::string::npos) << before;
  ASSERT_NE(before.find("user.origin=\"moor\""), std::string::npos) << before;
  const ConvertRun run = RunConvert("m.vbl");
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_EQ(AccessOf(dir.path(), "m.vbl"), before);
  EXPECT_EQ(ReadFile("m.vbl"), Converted());
}

// A user without root, in a folder that everybody may write: its own map
// keeps its list and attributes, and a map of root's becomes the user's
// with root's bits, without an error.
TEST(Access, AUserWithoutRootConvertsWithTheRealProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv takes on another user only for root";
  if (!Have("setpriv")) GTEST_SKIP() << "setpriv is missing (the util-linux package)";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  WriteFile(dir / "mine.vbl", Original());
  ASSERT_EQ(::chmod((dir / "mine.vbl").c_str(), 0640), 0);
  if (const std::string why = GiveAclAndAttribute(dir.path(), "mine.vbl"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(::chown((dir / "mine.vbl").c_str(), kNobody, kNobody), 0);
  WriteFile(dir / "roots.vbl", Original());
  ASSERT_EQ(::chmod((dir / "roots.vbl").c_str(), 0644), 0);
  const std::string before = AccessOf(dir.path(), "mine.vbl");

  const std::string id = std::to_string(kNobody);
  const ProgramRun run = RunProgram(
      "setpriv",
      {"--reuid=" + id, "--regid=" + id, "--clear-groups", CliPath(), "mine.vbl", "roots.vbl"},
      dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " Opening mine.vbl\n mine.vbl converted.\n Opening roots.vbl\n roots.vbl converted.\n");
  EXPECT_EQ(AccessOf(dir.path(), "mine.vbl"), before);
  struct stat st;
  ASSERT_EQ(::stat((dir / "roots.vbl").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFile(dir / "roots.vbl"), Converted());
}

#else  // Windows

bool ReadOnly(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(WidenUtf8(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A map with the read-only attribute (as copied from a disc) converts, its
// backup only read, and the new file is read-only too.
TEST(ReadOnlyMap, ConvertsAndStaysReadOnly) {
  TempDir dir(true);
  WriteFile("r.vbl", Original());
  std::filesystem::permissions("r.vbl", std::filesystem::perms(0444));
  ASSERT_TRUE(ReadOnly("r.vbl"));
  EXPECT_EQ(CheckFile("r.vbl"), FileReport{Outcome::kConvertible});
  const ConvertRun run = RunConvert("r.vbl");
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_EQ(ReadFile("r.vbl"), Converted());
  EXPECT_EQ(ReadFile("r.bak"), Original());
  EXPECT_TRUE(ReadOnly("r.vbl"));
  EXPECT_TRUE(ReadOnly("r.bak"));
}

// While it is written, the new file is the user's alone, whatever its
// folder gives files; once complete it has the original's list (where the
// system keeps lists as they are set: Wine keeps of them only what the mode
// bits hold). Another user's map as its own, which root converts on POSIX,
// takes a privilege that a user's process does not hold on Windows.
TEST(Owner, TheNewFileIsPrivateWhileWritten) {
  TempDir dir(true);
  WriteFile("m.vbl", LargeOriginal());
  const std::string list = "D:P(A;;FA;;;" + UserSid() + ")(A;;FR;;;BU)";
  const bool lists_kept = SetList("m.vbl", list) && ListOf("m.vbl") == list;
  const std::string before = DescriptorOf("m.vbl");
  FaultFileSystem fs;
  int64_t looked = 0;
  std::string open_to_others;
  // The new file is hidden while it is written; nobody else may open it.
  const std::string hidden = UnfinishedName("m.vbl");
  fs.on_write = [&](int64_t) {
    if (FileExists("m.vbl")) open_to_others += "m.vbl shows; ";
    if (!FileExists(hidden)) return;
    ++looked;
    open_to_others += OthersInList(hidden);
  };
  ConvertRun run;
  {
    ScopedFileSystem use(&fs);
    run = RunConvert("m.vbl");
  }
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_GT(looked, 10);
  EXPECT_EQ(open_to_others, "") << "others could read the map while it was written";
  if (lists_kept) {
    EXPECT_EQ(DescriptorOf("m.vbl"), before);
  }
  EXPECT_EQ(ReadFile("m.vbl"), ConvertedBytes(LargeOriginal()));
}

#endif

#ifndef _WIN32
TEST(Links, ALinkConvertsTheFileItLeadsToAndStaysALink) {
  TempDir dir(true);
  ASSERT_EQ(::mkdir("maps", 0755), 0);
  ASSERT_EQ(::mkdir("store", 0755), 0);
  WriteFile("store/m.vbl", Original());
  ASSERT_EQ(::symlink("../store/m.vbl", "maps/l.vbl"), 0);
  ASSERT_EQ(::symlink("l.vbl", "maps/two.vbl"), 0);  // a chain of two
  ASSERT_EQ(::symlink("nowhere.vbl", "maps/gone.vbl"), 0);
  ASSERT_EQ(::symlink("../store", "maps/folder.vbl"), 0);

  const ConvertRun run = RunConvert("maps/two.vbl");
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_EQ(run.log,
            (std::vector<std::string>{" Opening maps/two.vbl", " maps/two.vbl converted."}));
  EXPECT_EQ(ReadFile("store/m.vbl"), Converted());
  EXPECT_EQ(ReadFile("store/m.bak"), Original());
  EXPECT_EQ(LinkOf("maps/two.vbl"), "l.vbl");
  EXPECT_EQ(LinkOf("maps/l.vbl"), "../store/m.vbl");
  EXPECT_EQ(ListDir("maps"),
            (std::vector<std::string>{"folder.vbl", "gone.vbl", "l.vbl", "two.vbl"}));

  const DirSnapshot maps = Snapshot(dir / "maps"), store = Snapshot(dir / "store");
  const struct {
    const char* name;
    const char* error;
  } refusals[] = {
      {"maps/gone.vbl",
       "Cannot open file maps/gone.vbl: It links to maps/nowhere.vbl, which does not exist"},
      {"maps/folder.vbl",
       "Cannot open file maps/folder.vbl: It links to maps/../store, which is not a regular file"},
  };
  for (const auto& c : refusals) {
    const ConvertRun refused = RunConvert(c.name);
    EXPECT_EQ(refused.error, c.error);
    EXPECT_EQ(refused.log, std::vector<std::string>{std::string(" Opening ") + c.name});
    EXPECT_THROW(CheckFile(c.name), EFileError);
  }
  EXPECT_TRUE(Snapshot(dir / "maps") == maps && Snapshot(dir / "store") == store);
}

#else  // Windows

// A symbolic link, where the system lets the user make one (Windows in its
// developer mode; Wine makes none): the file it leads to converts in place.
TEST(Links, ALinkConvertsTheFileItLeadsToAndStaysALink) {
  TempDir dir(true);
  ASSERT_TRUE(std::filesystem::create_directory("maps"));
  ASSERT_TRUE(std::filesystem::create_directory("store"));
  WriteFile("store/m.vbl", Original());
  const bool made = ::CreateSymbolicLinkW(L"maps\\l.vbl", L"..\\store\\m.vbl",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW(L"maps\\l.vbl");
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const ConvertRun run = RunConvert("maps\\l.vbl");
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_EQ(run.log, (std::vector<std::string>{" Opening maps\\l.vbl", " maps\\l.vbl converted."}));
  EXPECT_EQ(ReadFile("store/m.vbl"), Converted());
  EXPECT_EQ(ReadFile("store/m.bak"), Original());
  EXPECT_TRUE(std::filesystem::is_symlink("maps/l.vbl"));
  EXPECT_EQ(ListDir("maps"), std::vector<std::string>{"l.vbl"});
}

#endif

// Another program saves a file under the map's name while the map lies
// under its backup name: right after the rename, or over the new file while
// it is written.
class SavesUnderTheName : public FaultFileSystem {
 public:
  bool after_rename = false;
  bool RenameIn(Folder& folder, const std::string& from, const std::string& to) override {
    const bool ok = FaultFileSystem::RenameIn(folder, from, to);
    if (ok && after_rename && to == "m.bak") WriteFile("m.vbl", std::string_view("editor's work"));
    return ok;
  }
};

TEST(NameTaken, AFileThatAnotherProgramSavesUnderTheNameIsLeftAlone) {
  const Bytes editors(std::string_view("editor's work").begin(),
                      std::string_view("editor's work").end());
  for (const bool over_the_new_file : {false, true}) {
    SCOPED_TRACE(over_the_new_file ? "over the new file, and a write fails later"
                                   : "right after the rename");
    TempDir dir(true);
    WriteFile("m.vbl", Original());
    SavesUnderTheName fs;
    if (over_the_new_file) {
#ifdef _WIN32
      // The new file has no name of its own yet: the editor's save takes
      // the free name, and the conversion, done, leaves it alone.
      WriteFile("editor.tmp", editors);
      fs.on_write = [](int64_t n) {
        if (n == 3) {
          ASSERT_TRUE(::MoveFileExW(L"editor.tmp", L"m.vbl", MOVEFILE_REPLACE_EXISTING));
        }
      };
#else
      WriteFile("editor.tmp", editors);
      fs.on_write = [](int64_t n) {
        if (n == 3) {
          ASSERT_EQ(::rename("editor.tmp", "m.vbl"), 0);
        }
      };
      fs.FailWrite(6, EIO, false);
#endif
    } else {
      fs.after_rename = true;
    }
    ConvertRun run;
    {
      ScopedFileSystem use(&fs);
      run = RunConvert("m.vbl");
    }
    EXPECT_TRUE(run.raised);
    if (!over_the_new_file) {
      EXPECT_EQ(run.error, "Cannot create file m.vbl: " + test::FileExists() +
                               "; the original map is kept as m.bak");
    }
    EXPECT_TRUE(run.error.ends_with("; the original map is kept as m.bak")) << run.error;
    EXPECT_EQ(ReadFile("m.vbl"), editors);
    EXPECT_EQ(ReadFile("m.bak"), Original());
    EXPECT_EQ(ListDir("."), (std::vector<std::string>{"m.bak", "m.vbl"}));
  }
}

#ifndef _WIN32
// Another program writes to the map through a descriptor of its own while
// the conversion reads it: the conversion fails, and the map, with the
// other program's change, is back under its name.
TEST(ChangedMap, AWriteByAnotherProgramIsNotCalledConverted) {
  // The writes of a whole conversion, for a point in its middle.
  const int64_t writes = WritesOfConversion(LargeOriginal());
  ASSERT_GT(writes, 8);
  const struct {
    const char* what;
    void (*change)();
    int64_t size_change;
  } changes[] = {
      {"one byte, through a second descriptor",
       [] {
         const int fd = ::open("m.bak", O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "!", 1, 400), 1);
         ::close(fd);
       },
       0},
      {"appended by another process",
       [] {
         const pid_t pid = ::fork();
         if (pid == 0) {
           const int fd = ::open("m.bak", O_WRONLY | O_APPEND | O_CLOEXEC);
           ::_exit(fd >= 0 && ::write(fd, "more", 4) == 4 ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(::waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       4},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    WriteFile("m.vbl", LargeOriginal());
    // A map last changed long ago, as maps are: the change is then a later
    // one however coarse the clock of the file system.
    const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "m.vbl", long_ago, 0), 0);
    FaultFileSystem fs;
    fs.on_write = [&](int64_t n) {
      if (n == writes / 2) c.change();
    };
    ConvertRun run;
    {
      ScopedFileSystem use(&fs);
      run = RunConvert("m.vbl");
    }
    EXPECT_EQ(run.error, "m.vbl changed while it was being converted");
    EXPECT_EQ(run.log, std::vector<std::string>{" Opening m.vbl"});
    EXPECT_EQ(ListDir("."), std::vector<std::string>{"m.vbl"});
    const Bytes now = ReadFile("m.vbl");
    EXPECT_EQ(static_cast<int64_t>(now.size()),
              static_cast<int64_t>(LargeOriginal().size()) + c.size_change);
    EXPECT_NE(now, LargeOriginal()) << "the other program's change is lost";
  }
}

#else  // Windows

// Nobody else may open the map for writing while the conversion holds it,
// so no other program's write can come between the reads.
TEST(ChangedMap, NoOtherProgramCanWriteTheMapMeanwhile) {
  TempDir dir(true);
  WriteFile("m.vbl", LargeOriginal());
  FaultFileSystem fs;
  int64_t refused = 0, looked = 0;
  fs.on_write = [&](int64_t) {
    ++looked;
    const HANDLE writer = ::CreateFileW(L"m.bak", GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) ++refused;
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  };
  ConvertRun run;
  {
    ScopedFileSystem use(&fs);
    run = RunConvert("m.vbl");
  }
  ASSERT_FALSE(run.raised) << run.error;
  EXPECT_GT(looked, 8);
  EXPECT_EQ(refused, looked);
  EXPECT_EQ(ReadFile("m.bak"), LargeOriginal());
}

#endif

// A map whose object or file ends before its last cell converts, its other
// cells empty, and says so; one whose objects end before the file does says
// where, since whatever lay after that is lost. The dry run says the same.
TEST(DamagedMap, ConvertsWithAWarningOfWhatItLacks) {
  // The map object of a 3 x 2 map: its head, 6 cells and the 16-byte tail.
  Bytes head(TMapData::kCells, 0);
  head[TMapData::kWidth] = 3;
  head[TMapData::kHeight] = 2;
  auto map_of = [&](size_t cells) {
    Bytes body = head;
    for (size_t i = 0; i < 16 * cells; ++i) body.push_back(static_cast<uint8_t>(i + 1));
    return body;
  };
  const Bytes magic = {'K', 'V', 'X', '0'};
  const Bytes props = V0Object(9, 1, Bytes(4, 0));
  const Bytes whole = Concat({magic, V0Object(8, 1, map_of(6)), props});  // 4 + 266 + 12 bytes
  auto cut = [](Bytes file, size_t size) {
    file.resize(size);
    return file;
  };
  const struct {
    const char* what;
    Bytes file;
    int64_t cells_held;  // of 6 (90000 for the last), or -1: no warning of cells
    int64_t damaged;     // where the whole objects end, or -1: all are whole
  } cases[] = {
      {"whole, with its tail", Concat({magic, V0Object(8, 1, Concat({map_of(6), Bytes(16, 0)}))}),
       -1, -1},
      {"whole cells, no tail", Concat({magic, V0Object(8, 1, map_of(6))}), -1, -1},
      // The rest of the cells follow the object as if they were objects:
      // the property object behind them is lost.
      {"the object ends after 4 cells and a half",
       Concat({magic, V0ObjectSized(8, 1, 162 + 16 * 4 + 8, map_of(6)), props}), 4, 246},
      {"only the head", Concat({magic, V0Object(8, 1, head), props}), 0, -1},
      {"shorter than the head",
       Concat({magic, V0Object(8, 1, Bytes(head.begin(), head.begin() + 40))}), 0, -1},
      // The map object runs past the end of the file.
      {"the file ends after 2 cells", Concat({magic, V0ObjectSized(8, 1, 194 + 16, map_of(2))}), 2,
       4},
      {"the file ends inside the second header", cut(whole, 4 + 266 + 5), -1, 270},
      {"the file ends inside the second body", cut(whole, 4 + 266 + 8 + 2), -1, 270},
      // No map object: an empty map.
      {"the file ends inside the first header", cut(whole, 10), -1, 4},
      {"an object of negative size after the map",
       Concat({magic, V0Object(8, 1, map_of(6)), V0ObjectSized(20, 1, -1, Bytes(30, 7)), props}),
       -1, 270},
      {"an object of negative size ends the file",
       Concat({magic, V0Object(8, 1, map_of(6)), V0ObjectSized(20, 1, -5, Bytes{})}), -1, 270},
      // 226 bytes that claim 300 x 300 cells: three whole cells lie in the
      // 214 bytes behind the object's header.
      {"a short file that claims many cells",
       [] {
         Bytes body(214, 0);
         body[TMapData::kWidth] = 300 & 0xFF, body[TMapData::kWidth + 1] = 300 >> 8;
         body[TMapData::kHeight] = 300 & 0xFF, body[TMapData::kHeight + 1] = 300 >> 8;
         return Concat({Bytes{'K', 'V', 'X', '0'}, V0ObjectSized(8, 1, 178 + 16 * 90000, body)});
       }(),
       3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    WriteFile("m.vbl", c.file);
    std::vector<std::string> warnings;
    if (c.cells_held >= 0) {
      warnings.push_back("- Warning: m.vbl ends after " + std::to_string(c.cells_held) + " of " +
                         (c.cells_held == 3 ? "90000" : "6") + " cells; the rest are empty.");
    }
    if (c.damaged >= 0) {
      warnings.push_back("- Warning: m.vbl is damaged after byte " + std::to_string(c.damaged) +
                         "; the objects from there on are lost.");
    }
    const FileReport dry = CheckFile("m.vbl");
    EXPECT_EQ(dry.outcome, Outcome::kConvertible);
    std::vector<std::string> dry_warnings;
    for (const FileNote& note : dry.notes) dry_warnings.push_back(NoteLine(note, "m.vbl"));
    EXPECT_EQ(dry_warnings, warnings);
    const ConvertRun run = RunConvert("m.vbl");
    ASSERT_FALSE(run.raised) << run.error;
    std::vector<std::string> want = {" Opening m.vbl"};
    want.insert(want.end(), warnings.begin(), warnings.end());
    want.emplace_back(" m.vbl converted.");
    EXPECT_EQ(run.log, want);
    EXPECT_EQ(ReadFile("m.bak"), c.file);
  }
}

#ifndef _WIN32
// The POSIX signals, sent by the program to itself in a child made with
// fork, and from outside to the real program. (Windows: ACtrlCPutsTheMapInWorkBack,
// and tools/windows-stop.sh for the real program.)

// Runs the command line's batch in a child process that has the stop
// signals installed and the given file system, with its output in files of
// io; returns how the child ended.
ProcessRun RunCliInChild(const TempDir& io, FileSystem* fs, std::vector<std::string> args,
                         const std::function<void()>& before = {}) {
  const std::string out_name = io / "stdout", err_name = io / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* out = std::fopen(out_name.c_str(), "w");
    std::FILE* err = std::fopen(err_name.c_str(), "w");
    InstallStopSignals();
    if (before) before();
    ScopedFileSystem use(fs);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = RunCli(static_cast<int>(args.size()), argv.data(), out, err);
    std::fflush(out);
    std::fflush(err);
    ::_exit(status);
  }
  return Finish(pid, out_name, err_name);
}

// A batch of three maps, the second a big one, written in pieces; the
// program sends itself a signal at a write in the middle of the big map:
// the map is put back, standard error says so, and the program ends as the
// signal ends it. The map before is converted, the one after untouched.
TEST(Signals, EachStopSignalPutsTheMapInWorkBackAndEndsTheProgram) {
  const Bytes& big = BigMap();
  const int64_t writes = WritesOfConversion(big);
  ASSERT_GT(writes, 8) << "the big map is written in pieces";

  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    TempDir dir(true);
    WriteFile("a.vbl", Original());
    WriteFile("big.vbl", big);
    WriteFile("c.vbl", Original());
    const DirSnapshot before = Snapshot(dir.path());
    FaultFileSystem fs;
    const int64_t first_of_big = 1 + WritesOfConversion(Original());  // a.vbl's come first
    // The stop comes within a piece: a piece is one write of the cell
    // object and one of each plane of the values, and a conversion that
    // goes on for two more pieces after the signal ends with status 99.
    const int64_t signal_at = first_of_big + writes / 2;
    const int64_t two_pieces = 2 * (1 + kBigProps);
    fs.on_write = [&](int64_t n) {
      if (n == signal_at) ::kill(::getpid(), sig);
      if (n > signal_at + two_pieces) ::_exit(99);
    };
    TempDir io;
    const ProcessRun run =
        RunCliInChild(io, &fs, {"vorbelconv-cli", "a.vbl", "big.vbl", "c.vbl"}, [] {
          rlimit no_core{0, 0};
          ::setrlimit(RLIMIT_CORE, &no_core);
        });
    EXPECT_EQ(run.signal, sig) << "status " << run.status << ": " << run.err;
    EXPECT_EQ(run.out, " Opening a.vbl\n a.vbl converted.\n Opening big.vbl\n");
    EXPECT_EQ(run.err, "vorbelconv-cli: Stopped; big.vbl was put back as it was.\n");
    EXPECT_EQ(ReadFile("a.vbl"), Converted());
    DirSnapshot now = Snapshot(dir.path());
    EXPECT_EQ(now.erase("a.vbl") + now.erase("a.bak"), 2u);
    DirSnapshot rest = before;
    rest.erase("a.vbl");
    EXPECT_TRUE(now == rest) << SnapshotDiff(rest, now);
  }
}

// A signal while the line " a.vbl converted." is printed, between two
// conversions, ends the program at once: the first file converted, the
// second untouched, nothing on standard error.
TEST(Signals, BetweenFilesTheProgramEndsAtOnce) {
  TempDir dir(true);
  WriteFile("a.vbl", Original());
  WriteFile("b.vbl", Original());
  TempDir io;
  const std::string out_name = io / "stdout";
  const pid_t pid = ::fork();
  if (pid == 0) {
    InstallStopSignals();
    // An output that sends the signal as the line of the first file goes
    // out.
    cookie_io_functions_t io_functions{};
    io_functions.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
      const int fd = *static_cast<int*>(cookie);
      const ssize_t n = ::write(fd, buf, size);
      if (std::string_view(buf, size).find("a.vbl converted.") != std::string_view::npos) {
        ::raise(SIGTERM);
      }
      return n;
    };
    static int fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::FILE* out = ::fopencookie(&fd, "w", io_functions);
    std::FILE* err = std::fopen((io / "stderr").c_str(), "w");
    char arg0[] = "vorbelconv-cli", arg1[] = "a.vbl", arg2[] = "b.vbl";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    ::_exit(RunCli(3, argv, out, err));
  }
  const ProcessRun run = Finish(pid, out_name, io / "stderr");
  EXPECT_EQ(run.signal, SIGTERM) << run.status;
  EXPECT_EQ(run.out, " Opening a.vbl\n a.vbl converted.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile("a.vbl"), Converted());
  EXPECT_EQ(ReadFile("b.vbl"), Original());
  EXPECT_EQ(ListDir("."), (std::vector<std::string>{"a.bak", "a.vbl", "b.vbl"}));
}

// Starts the real program on big.vbl in dir and returns its pid once the
// conversion has begun (the map lies under its backup's name), or -1 when
// it ended before; ended then holds its wait status.
pid_t StartConversion(const TempDir& dir, const TempDir& io, int* ended) {
  const pid_t pid = Start(io, dir.path(), {CliPath(), "big.vbl"});
  while (!FileExists(dir / "big.bak")) {
    if (::waitpid(pid, ended, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return pid;
}

// The real program on a map of 2048 x 2048 cells, and a real signal from
// outside as the conversion begins and halfway through it: the map is back
// as it was, and the shell sees the signal. Prints how long the conversion
// takes and how long each stop took, from the signal to the end of the
// program.
TEST(Signals, TheRealProgramStopsABigMapWithinAMoment) {
  mapgen::MapParams params;
  params.width = 2048, params.height = 2048, params.props = 7;
  const Bytes big = mapgen::MakeMap(params);
  auto ms = [](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
           1000.0;
  };
  // The time from the beginning of the conversion to its end, unstopped.
  Clock::duration whole{};
  for (int i = 0; i < 3; ++i) {
    TempDir dir, io;
    ASSERT_TRUE(mapgen::WriteWholeFile(dir / "big.vbl", big));
    int wstatus = 0;
    const pid_t pid = StartConversion(dir, io, &wstatus);
    ASSERT_GT(pid, 0);
    const auto began = Clock::now();
    const ProcessRun run = Finish(pid, io / "stdout", io / "stderr");
    ASSERT_EQ(run.status, 0) << run.err;
    whole = i == 0 ? Clock::now() - began : std::min(whole, Clock::now() - began);
  }
  std::cout << "a map of 2048 x 2048 cells with 7 properties: " << ms(whole)
            << " ms from the rename to the end, unstopped\n";

  int stopped = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (const double at : {0.0, 0.5}) {
      SCOPED_TRACE(std::string(::strsignal(sig)) + " at " + std::to_string(at));
      TempDir dir, io;
      ASSERT_TRUE(mapgen::WriteWholeFile(dir / "big.vbl", big));
      const DirSnapshot before = Snapshot(dir.path());
      int wstatus = 0;
      const pid_t pid = StartConversion(dir, io, &wstatus);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(whole * at));
      const auto sent = Clock::now();
      ::kill(pid, sig);
      const ProcessRun run = Finish(pid, io / "stdout", io / "stderr");
      const auto took = Clock::now() - sent;
      // A signal that comes after the conversion's last line ends the
      // program between files: the map is converted, which is as right.
      if (run.status == 0 || run.out.find(" big.vbl converted.") != std::string::npos) {
        std::cout << ::strsignal(sig) << " after " << at * 100 << " %: too late, converted\n";
        continue;
      }
      ++stopped;
      EXPECT_EQ(run.signal, sig) << "status " << run.status << ": " << run.err;
      EXPECT_EQ(run.err, "vorbelconv-cli: Stopped; big.vbl was put back as it was.\n");
      const DirSnapshot now = Snapshot(dir.path());
      EXPECT_TRUE(now == before) << SnapshotDiff(before, now);
      std::cout << ::strsignal(sig) << " after " << at * 100 << " % of the conversion: put back, "
                << "the program ended " << ms(took) << " ms after the signal\n";
    }
  }
  EXPECT_GT(stopped, 0) << "no signal came during a conversion";
}

#else  // Windows

// The console's Ctrl-C and its closing, as the system hands them to the
// program, in the middle of a big map: the map is put back at the next
// safe point and the stop says so. (That the program then ends with the
// console's status is platform_test's ConsoleEventsAskForAStopOnlyInAStretch;
// tools/windows-stop.sh sends the real program a real Ctrl-C under Wine.)
TEST(Signals, ACtrlCPutsTheMapInWorkBack) {
  const Bytes& big = BigMap();
  const int64_t writes = WritesOfConversion(big);
  ASSERT_GT(writes, 8) << "the big map is written in pieces";
  TempDir dir(true);
  WriteFile("big.vbl", big);
  const DirSnapshot before = Snapshot(dir.path());
  FaultFileSystem fs;
  const int64_t two_pieces = 2 * (1 + kBigProps);
  int64_t asked_at = 0, last = 0;
  fs.on_write = [&](int64_t n) {
    last = n;
    if (n == writes / 2) {
      EXPECT_TRUE(OnConsoleEvent(CTRL_C_EVENT));
      asked_at = n;
    }
  };
  ConvertRun run;
  int signal = -1;
  {
    ScopedFileSystem use(&fs);
    test::LogLines log;
    try {
      ConvertFile("big.vbl");
    } catch (const EStopped& e) {
      signal = e.Signal();
      run.error = e.what();
    }
    run.log = log.lines;
  }
  ClearStop();
  EXPECT_EQ(signal, kSignalOfCtrlC);
  EXPECT_EQ(run.error, "Stopped; big.vbl was put back as it was.");
  EXPECT_EQ(run.log, std::vector<std::string>{" Opening big.vbl"});
  EXPECT_LE(last, asked_at + two_pieces) << "the stop came later than the next piece";
  const DirSnapshot now = Snapshot(dir.path());
  EXPECT_TRUE(now == before) << SnapshotDiff(before, now);
}

#endif

}  // namespace
}  // namespace vorbel::test
