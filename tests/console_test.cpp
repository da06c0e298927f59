// The Windows command line in a console window of its own, as Explorer
// starts it (a double click, or maps dropped on its icon), and in a
// shell's console: its lines show there as written, whatever the names
// hold, and only a console that closes with the program waits for Enter.
// Windows only; support/console_host.cpp makes and reads the console, which
// under Wine shows on the window tests' screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::OldMap;
using test::TempDir;
using test::WriteFile;

struct Hosting {
  const char* how;
  bool waits;
};

TEST(ConsoleTest, LinesShowAsWrittenAndOnlyAConsoleOfItsOwnWaits) {
  // Two, three and four bytes of UTF-8 in the names: a console that got a
  // character in pieces would show garbage in its place.
  const std::string map =
      "K\xc3\xbcste \xe2\x82\xac \xce\xa7\xce\xac\xcf\x81\xcf\x84\xce\xb7\xcf\x82.vbl";
  const std::string junk = "\xf0\x9f\x97\xba.vbl";
  const std::string lines =
      " Opening " + map + "\n " + map + " converted.\n Opening " + junk +
      "\n- This is not a valid Vorbel file.\n2 files: 1 converted, 1 not a Vorbel map\n";
  for (const Hosting& hosting : {Hosting{"alone", true}, Hosting{"shared", false}}) {
    TempDir dir;
    WriteFile(dir / map, OldMap(1));
    WriteFile(dir / junk, test::Text("no map"));
    const test::ProgramRun run = test::RunProgram(
        test::BuiltProgram("console_host"),
        {hosting.how, dir.path(), test::BuiltProgram("vorbelconv-cli"), map, junk}, dir.path());
    const std::string ending =
        hosting.waits ? "\nPress Enter to close this window.\nwaited for Enter\n" : "";
    EXPECT_EQ(run.out, lines + ending + "exit status 1\n") << hosting.how;
    EXPECT_EQ(run.status, 0) << hosting.how << ": " << run.err;
  }
}

// Alone in its console, but with its output elsewhere or in a console that
// a program made without a window to hide it, nobody reads the console or
// could press Enter: the program ends at once.
TEST(ConsoleTest, AConsoleThatShowsNothingDoesNotWait) {
  for (const char* how : {"unseen", "hidden"}) {
    TempDir dir;
    WriteFile(dir / "a.vbl", OldMap(1));
    const test::ProgramRun run = test::RunProgram(
        test::BuiltProgram("console_host"),
        {how, dir.path(), test::BuiltProgram("vorbelconv-cli"), "a.vbl"}, dir.path());
    const std::string lines =
        std::string(how) == "hidden" ? " Opening a.vbl\n a.vbl converted.\n" : "";
    EXPECT_EQ(run.out, lines + "exit status 0\n") << how;
    EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"a.bak", "a.vbl"})) << how;
  }
}

}  // namespace
}  // namespace vorbel
