// A whole archive of maps from the command line, run as the built program:
// folders opened up with -r, restore, verify, the quiet log, the summary,
// the modification time, and the progress line on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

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
using test::RunOnTerminal;
using test::Snapshot;
using test::TempDir;
using test::Text;
using test::WriteFile;

// A folder of maps as archives have them: maps in folders and subfolders,
// names in both cases, files that are no maps, links to a folder and to a
// map, a dangling link, a FIFO, and a folder whose name ends in ".vbl".
void MakeArchive(const TempDir& dir) {
  fs::create_directories(dir / "maps/sub/deeper");
  fs::create_directories(dir / "maps/z.vbl");
  WriteFile(dir / "maps/b.vbl", OldMap(1));
  WriteFile(dir / "maps/A.VBL", OldMap(2));
  WriteFile(dir / "maps/a.vbl", OldMap(3));
  WriteFile(dir / "maps/junk.vbl", Text("junk"));
  WriteFile(dir / "maps/notes.txt", Text("notes"));
  WriteFile(dir / "maps/sub/c.vbl", OldMap(4));
  WriteFile(dir / "maps/sub/deeper/d.Vbl", OldMap(5));
  WriteFile(dir / "maps/z.vbl/e.vbl", OldMap(6));
  WriteFile(dir / "outside.vbl", OldMap(7));
  fs::create_directory_symlink("sub", dir / "maps/linked");
  fs::create_symlink("../outside.vbl", dir / "maps/link.vbl");
  fs::create_symlink("gone.vbl", dir / "maps/dangling.vbl");
  ASSERT_EQ(::mkfifo((dir / "maps/fifo.vbl").c_str(), 0600), 0);
}

// The " Opening " lines of a dry run, which names every file of the batch.
std::string Opened(const std::string& out) {
  std::string names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(" Opening ", 0) == 0) names += line.substr(9) + "\n";
  }
  return names;
}

TEST(RecursiveTest, AFolderStandsForTheMapsBelowItInByteOrder) {
  TempDir dir;
  MakeArchive(dir);
  const auto before = Snapshot(dir.path());
  // Depth first, each folder's entries in byte order ("A" before "a"); the
  // link to a map is taken, the link to a folder, the dangling link, the
  // FIFO and the text are not.
  const std::string all =
      "maps/A.VBL\nmaps/a.vbl\nmaps/b.vbl\nmaps/junk.vbl\nmaps/link.vbl\n"
      "maps/sub/c.vbl\nmaps/sub/deeper/d.Vbl\nmaps/z.vbl/e.vbl\n";
  const Outcome dry = RunConverter(dir.path(), {"-n", "-r", "maps"});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(Opened(dry.out), all);
  EXPECT_EQ(Snapshot(dir.path()), before);

  // The path as formed from what was given; a file named beside a folder
  // stays where it was given.
  const Outcome slash =
      RunConverter(dir.path() + "/maps", {"-n", "--recursive", "sub/", "b.vbl", "."});
  EXPECT_EQ(Opened(slash.out),
            "sub/c.vbl\nsub/deeper/d.Vbl\nb.vbl\n./A.VBL\n./a.vbl\n./b.vbl\n./junk.vbl\n"
            "./link.vbl\n./sub/c.vbl\n./sub/deeper/d.Vbl\n./z.vbl/e.vbl\n");

  // Converting takes the same files, as if each had been named; the link
  // converts the map it leads to, which lies outside.
  const Outcome run = RunConverter(dir.path(), {"-r", "maps"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            " Opening maps/A.VBL\n maps/A.VBL converted.\n"
            " Opening maps/a.vbl\n maps/a.vbl converted.\n"
            " Opening maps/b.vbl\n maps/b.vbl converted.\n"
            " Opening maps/junk.vbl\n- This is not a valid Vorbel file.\n"
            " Opening maps/link.vbl\n maps/link.vbl converted.\n"
            " Opening maps/sub/c.vbl\n maps/sub/c.vbl converted.\n"
            " Opening maps/sub/deeper/d.Vbl\n maps/sub/deeper/d.Vbl converted.\n"
            " Opening maps/z.vbl/e.vbl\n maps/z.vbl/e.vbl converted.\n");
  EXPECT_EQ(ReadFile(dir / "maps/A.bak"), OldMap(2));
  EXPECT_EQ(ReadFile(dir / "maps/sub/deeper/d.bak"), OldMap(5));
  EXPECT_EQ(ReadFile(dir / "outside.bak"), OldMap(7));
  EXPECT_TRUE(fs::is_symlink(dir / "maps/link.vbl"));
}

TEST(RecursiveTest, WithoutRAFolderIsAnError) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--restore", "a.vbl", "maps", "b.vbl"}, " Restoring a.vbl\n- a.vbl has no backup.\n"},
      {{"--verify", "a.vbl", "maps", "b.vbl"}, "- a.vbl has no backup.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    MakeArchive(dir);
    WriteFile(dir / "a.vbl", OldMap(1));
    WriteFile(dir / "b.vbl", OldMap(2));
    const auto before = Snapshot(dir.path());
    const Outcome run = RunConverter(dir.path(), c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "vorbelconv-cli: Cannot open file maps: Is a directory\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
  // A folder that cannot be read ends the batch before anything is done,
  // as a user who may not read it finds.
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv takes on another user only for root";
  TempDir dir;
  MakeArchive(dir);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ASSERT_EQ(::chmod((dir / "maps/sub").c_str(), 0700), 0);
  const auto before = Snapshot(dir.path());
  const std::string nobody = std::to_string(test::kNobody);
  const Outcome run =
      RunConverter(dir.path(), {"-r", "maps"},
                   {"setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vorbelconv-cli: Cannot open folder maps/sub: Permission denied\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A link to a map below a folder converts, verifies and restores the map
// it leads to, in place; the link stays. Names of every kind of line have
// their control characters written out.
TEST(RecursiveTest, LinksLeadToTheirMapsAndNamesStayOnOneLine) {
  TempDir dir;
  fs::create_directories(dir / "maps");
  WriteFile(dir / "outside.vbl", OldMap(7));
  fs::create_symlink("../outside.vbl", dir / "maps/link.vbl");
  WriteFile(dir / "maps/two\nlines.vbl", OldMap(8));
  const Outcome run = RunConverter(dir.path(), {"-r", "maps"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            " Opening maps/link.vbl\n maps/link.vbl converted.\n"
            " Opening maps/two\\nlines.vbl\n maps/two\\nlines.vbl converted.\n");
  EXPECT_TRUE(fs::is_symlink(dir / "maps/link.vbl"));
  EXPECT_EQ(ReadFile(dir / "outside.bak"), OldMap(7));
  EXPECT_EQ(test::ListDir(dir / "maps"),
            (std::vector<std::string>{"link.vbl", "two\nlines.bak", "two\nlines.vbl"}));

  const Outcome verify = RunConverter(dir.path(), {"--verify", "-r", "maps"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out,
            " maps/link.vbl matches its backup.\n maps/two\\nlines.vbl matches its backup.\n");
  const Outcome restore = RunConverter(dir.path(), {"--restore", "-r", "maps"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out,
            " Restoring maps/link.vbl\n maps/link.vbl restored.\n"
            " Restoring maps/two\\nlines.vbl\n maps/two\\nlines.vbl restored.\n");
  EXPECT_TRUE(fs::is_symlink(dir / "maps/link.vbl"));
  EXPECT_EQ(ReadFile(dir / "outside.vbl"), OldMap(7));
  EXPECT_FALSE(test::FileExists(dir / "outside.bak"));
  EXPECT_EQ(ReadFile(dir / "maps/two\nlines.vbl"), OldMap(8));

  const Outcome missing = RunConverter(dir.path(), {"--verify", "gone\x01.vbl", "maps/link.vbl"});
  EXPECT_EQ(missing.out, "- gone\\x01.vbl has no backup.\n- maps/link.vbl has no backup.\n");
}

// Convert an archive, change it the ways users do, verify, restore: what
// was not changed goes back to its original bytes, what was changed stays.
TEST(RestoreVerifyTest, AnArchiveGoesBackWhereItWasUnchanged) {
  TempDir dir;
  MakeArchive(dir);
  fs::remove(dir / "maps/link.vbl");
  WriteFile(dir / "maps/notes.bak", Text("an editor's backup"));  // no map beside it
  const auto original = Snapshot(dir.path());
  ASSERT_EQ(RunConverter(dir.path(), {"-r", "maps"}).status, 1);

  const Outcome all_match = RunConverter(dir.path(), {"--verify", "maps/a.vbl", "maps/sub/c.vbl"});
  EXPECT_EQ(all_match.status, 0) << all_match.err;
  EXPECT_EQ(all_match.out,
            " maps/a.vbl matches its backup.\n maps/sub/c.vbl matches its backup.\n");

  Bytes changed = ReadFile(dir / "maps/b.vbl");
  changed[changed.size() / 2] ^= 1;
  WriteFile(dir / "maps/b.vbl", changed);
  fs::remove(dir / "maps/sub/c.vbl");
  const auto before_verify = Snapshot(dir.path());
  const Outcome verify = RunConverter(dir.path(), {"--verify", "-r", "maps"});
  EXPECT_EQ(verify.status, 1) << verify.err;
  EXPECT_EQ(verify.out,
            " maps/A.VBL matches its backup.\n"
            " maps/a.vbl matches its backup.\n"
            "- maps/b.vbl does not match its backup.\n"
            "- maps/junk.vbl has no backup.\n"
            " maps/sub/deeper/d.Vbl matches its backup.\n"
            " maps/z.vbl/e.vbl matches its backup.\n");
  EXPECT_EQ(Snapshot(dir.path()), before_verify);

  const Outcome restore = RunConverter(dir.path(), {"--restore", "-r", "maps"});
  EXPECT_EQ(restore.status, 1) << restore.err;
  EXPECT_EQ(restore.out,
            " Restoring maps/A.VBL\n maps/A.VBL restored.\n"
            " Restoring maps/a.vbl\n maps/a.vbl restored.\n"
            " Restoring maps/b.vbl\n- maps/b.vbl was changed after its conversion; it is kept.\n"
            " Restoring maps/junk.vbl\n- maps/junk.vbl has no backup.\n"
            " Restoring maps/notes.vbl\n- maps/notes.vbl has no backup.\n"
            " Restoring maps/sub/c.vbl\n maps/sub/c.vbl restored.\n"
            " Restoring maps/sub/deeper/d.Vbl\n maps/sub/deeper/d.Vbl restored.\n"
            " Restoring maps/z.vbl/e.vbl\n maps/z.vbl/e.vbl restored.\n");
  auto expected = original;
  expected["maps/b.vbl"] = changed;
  expected["maps/b.bak"] = OldMap(1);
  EXPECT_EQ(Snapshot(dir.path()), expected);

  // Once restored, nothing has a backup any more.
  const Outcome again = RunConverter(dir.path(), {"--restore", "maps/a.vbl"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, " Restoring maps/a.vbl\n- maps/a.vbl has no backup.\n");
}

// The summary line names each kind of outcome, in the order of its first
// file, on standard error; -q leaves only the "- " lines on standard output.
TEST(SummaryTest, EachOutcomeIsCountedAndQuietLeavesOnlyProblems) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OldMap(1));
  WriteFile(dir / "b.vbl", OldMap(2));
  WriteFile(dir / "junk.vbl", Text("junk"));
  WriteFile(dir / "new.vbl", Text("KVX1"));
  WriteFile(dir / "kept.vbl", OldMap(3));
  WriteFile(dir / "kept.bak", Text("older"));
  const std::vector<std::string> files{"a.vbl", "junk.vbl", "new.vbl", "kept.vbl", "b.vbl"};

  std::vector<std::string> args{"-n", "--summary"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome dry = RunConverter(dir.path(), args);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err,
            "5 files: 2 can be converted, 1 not a Vorbel map, 1 already converted, "
            "1 with the backup name taken\n");

  args = {"-q", "--summary"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome quiet = RunConverter(dir.path(), args);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out,
            "- This is not a valid Vorbel file.\n"
            "- This Vorbel file is of a higher version.\n"
            "- Error while making bak-file.\n");
  EXPECT_EQ(quiet.err,
            "5 files: 2 converted, 1 not a Vorbel map, 1 already converted, "
            "1 with the backup name taken\n");

  const Outcome verify =
      RunConverter(dir.path(), {"--verify", "--summary", "a.vbl", "b.vbl", "junk.vbl"});
  EXPECT_EQ(verify.err, "3 files: 2 matching, 1 without a backup\n");
  const Outcome restore =
      RunConverter(dir.path(), {"--restore", "-q", "--summary", "a.vbl", "junk.vbl"});
  EXPECT_EQ(restore.out, "- junk.vbl has no backup.\n");
  EXPECT_EQ(restore.err, "2 files: 1 restored, 1 without a backup\n");

  // An error ends the batch: the file it ended on failed, later ones were
  // not started. Without --summary, and no terminal, standard error has
  // only the error.
  WriteFile(dir / "c.vbl", OldMap(4));
  const Outcome failed = RunConverter(dir.path(), {"--summary", "c.vbl", "missing.vbl", "a.vbl"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err.substr(failed.err.find('\n') + 1),
            "3 files: 1 converted, 1 failed, 1 not started\n");
  const Outcome plain = RunConverter(dir.path(), {"-n", "a.vbl", "b.vbl"});
  EXPECT_EQ(plain.err, "");
}

TEST(KeepDateTest, TheNewFileGetsTheOriginalsModificationTime) {
  TempDir dir;
  const struct timespec old_time[2] = {{978307200, 0}, {978307200, 123456789}};  // 2001-01-01
  for (const char* name : {"kept.vbl", "now.vbl"}) {
    WriteFile(dir / name, OldMap(1));
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), old_time, 0), 0);
  }
  ASSERT_EQ(RunConverter(dir.path(), {"--keep-date", "kept.vbl"}).status, 0);
  ASSERT_EQ(RunConverter(dir.path(), {"now.vbl"}).status, 0);
  auto mtime = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
    return std::pair{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  };
  EXPECT_EQ(mtime("kept.vbl"), std::pair(old_time[1].tv_sec, old_time[1].tv_nsec));
  EXPECT_EQ(mtime("kept.bak"), mtime("kept.vbl"));
  EXPECT_GT(mtime("now.vbl").first, old_time[1].tv_sec + 86400);
  EXPECT_EQ(ReadFile(dir / "kept.vbl"), ReadFile(dir / "now.vbl"));
}

TEST(OptionsTest, ModesExcludeEachOther) {
  const std::vector<std::vector<std::string>> cases{
      {"--restore", "--verify", "a.vbl"},
      {"--restore", "-n", "a.vbl"},
      {"--verify", "--list", "a.vbl"},
      {"--keep-date", "--restore", "a.vbl"},
      {"--keep-date", "-n", "a.vbl"},
      {"--sync", "--verify", "a.vbl"},
      {"-j", "-1", "a.vbl"},
      {"-r"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    WriteFile(dir / "a.vbl", OldMap(1));
    const Outcome run = RunConverter(dir.path(), args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"a.vbl"});
  }
}

// --- On a terminal ---------------------------------------------------------

// The progress lines drawn on the terminal: each begins with a carriage
// return and ends in the spaces that cover a longer line before it. An
// erase is a carriage return, spaces and a carriage return.
std::vector<std::string> Drawn(const std::string& terminal) {
  std::vector<std::string> drawn;
  for (size_t at = terminal.find('\r'); at != std::string::npos;) {
    const size_t next = terminal.find('\r', at + 1);
    std::string text = terminal.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty() && text.find('\n') == std::string::npos) drawn.push_back(text);
    at = next;
  }
  return drawn;
}

// Returns true when the terminal's text ends with the line erased and then
// the summary.
bool EndsErasedWith(const std::string& terminal, const std::string& summary) {
  return std::regex_search(terminal, std::regex("\r +\r" + summary + "\n$"));
}

// A batch that runs longer than a second (its reader is slow) shows the
// progress line, which is erased before the summary.
TEST(TerminalTest, ALongBatchShowsItsProgressAndEndsWithTheSummary) {
  TempDir dir;
  constexpr int kFiles = 300;
  std::vector<std::string> args;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "m" + std::to_string(1000 + i) + ".vbl";
    WriteFile(dir / name, OldMap(static_cast<uint8_t>(i)));
    args.push_back(name);
  }
  const int64_t bytes = kFiles * static_cast<int64_t>(OldMap(0).size());
  const Outcome run =
      RunOnTerminal(dir.path(), args, {.columns = 80, .hold = std::chrono::milliseconds(1300)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2 * kFiles);
  const std::vector<std::string> drawn = Drawn(run.err);
  ASSERT_FALSE(drawn.empty()) << run.err;
  const std::regex line(R"((\d+) of 300 files, (\d+\.\d) of (\d+\.\d) kB(, about \d+ s left)?)");
  for (const std::string& text : drawn) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_LE(std::stoi(m[1]), kFiles);
    EXPECT_EQ(m[3], std::to_string(bytes / 1000) + "." + std::to_string(bytes % 1000 / 100));
  }
  EXPECT_NE(drawn.front().find(" left"), std::string::npos) << drawn.front();
  // Erased at the end, then the summary.
  EXPECT_TRUE(EndsErasedWith(run.err, "300 files: 300 converted")) << run.err;

  // On a narrow terminal the line is cut to fit.
  std::vector<std::string> restore{"--restore"};
  restore.insert(restore.end(), args.begin(), args.end());
  ASSERT_EQ(RunConverter(dir.path(), restore).status, 0);
  // With several files at once the line counts the same.
  std::vector<std::string> parallel{"-j", "4"};
  parallel.insert(parallel.end(), args.begin(), args.end());
  const Outcome narrow =
      RunOnTerminal(dir.path(), parallel, {.columns = 20, .hold = std::chrono::milliseconds(1300)});
  EXPECT_EQ(narrow.status, 0);
  EXPECT_EQ(narrow.out, run.out);
  const std::vector<std::string> cut = Drawn(narrow.err);
  ASSERT_FALSE(cut.empty());
  for (const std::string& text : cut) {
    EXPECT_LE(text.size(), 19u) << text;
    EXPECT_EQ(text.substr(0, 2).find_first_not_of("0123456789"), std::string::npos) << text;
  }
  EXPECT_TRUE(EndsErasedWith(narrow.err, "300 files: 300 converted"));
}

// A short batch shows no progress; the summary comes for more than one
// file; -q shows neither.
TEST(TerminalTest, AShortBatchShowsOnlyTheSummary) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OldMap(1));
  WriteFile(dir / "b.vbl", OldMap(2));
  const Outcome two = RunOnTerminal(dir.path(), {"-n", "a.vbl", "b.vbl"}, {});
  EXPECT_EQ(two.err, "2 files: 2 can be converted\n");
  const Outcome one = RunOnTerminal(dir.path(), {"-n", "a.vbl"}, {});
  EXPECT_EQ(one.err, "");
  const Outcome quiet = RunOnTerminal(dir.path(), {"-q", "a.vbl", "b.vbl"}, {});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(ReadFile(dir / "a.bak"), OldMap(1));
}

}  // namespace
}  // namespace vorbel
