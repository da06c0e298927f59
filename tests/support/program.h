// Running the built vorbelconv-cli as its own process, as a user would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vorbel::test {

struct Outcome {
  int status = -1;  // the exit status, -1 when the program did not exit
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Runs vorbelconv-cli (from VORBEL_BIN_DIR) with args in dir, its standard
// output and error going to files of a directory of their own so they
// never show in dir. The words of before, when given, come first: a
// program that runs it (setpriv).
Outcome RunProgram(const std::string& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& before = {});

// Runs vorbelconv-cli as RunProgram does, and calls meanwhile with its
// process id once it has started.
Outcome RunProgramAndMeanwhile(const std::string& dir, const std::vector<std::string>& args,
                               const std::function<void(pid_t)>& meanwhile,
                               const std::vector<std::string>& before = {});

// How RunOnTerminal runs the program.
struct TerminalRun {
  int columns = 80;  // the width of the terminal
  // Standard output is a pipe that holds one page and is not read until
  // this long after the start: the program waits on its output meanwhile,
  // as behind a slow reader, and the batch runs at least this long.
  std::chrono::milliseconds hold{0};
};

// Runs vorbelconv-cli as RunProgram does, but with standard error on a
// pseudo-terminal (no line translation); err holds what the terminal got.
Outcome RunOnTerminal(const std::string& dir, const std::vector<std::string>& args,
                      const TerminalRun& how);

// A small version-0 map: the map object (8, 1) of a 2 x 1 map whose bytes
// depend on seed, so that files of one batch differ.
Bytes OldMap(uint8_t seed);

// Every file and folder under dir with its bytes (none for a folder), and
// for a link where it leads, by path relative to dir.
std::map<std::string, Bytes> Snapshot(const std::string& dir);

}  // namespace vorbel::test
