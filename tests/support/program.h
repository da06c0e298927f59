// The built vorbelconv-cli run as a user would run it, and what the tests
// of whole batches look at: small maps, and every file of a folder.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/system.h"
#include "support/test_support.h"

namespace vorbel::test {

// Runs vorbelconv-cli with args in dir. The words of before, when given,
// come first: a program that runs it (setpriv).
ProgramRun RunConverter(const std::string& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& before = {});

// A small version-0 map: the map object (8, 1) of a 2 x 1 map whose bytes
// depend on seed, so that files of one batch differ.
Bytes OldMap(uint8_t seed);

// Every file and folder under dir with its bytes (none for a folder), and
// for a link where it leads, by path relative to dir.
std::map<std::string, Bytes> Snapshot(const std::string& dir);

#ifndef _WIN32
// POSIX only: runs with a pseudo-terminal, and signals.

// A run that a signal may have ended.
struct SignalledRun : ProgramRun {
  int signal = 0;  // the signal that ended it, 0 when it exited
};

// Runs vorbelconv-cli with args in dir, and calls meanwhile with its
// process id once it has started.
SignalledRun RunConverterMeanwhile(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<void(int pid)>& meanwhile);

// How RunOnTerminal runs the program.
struct TerminalRun {
  int columns = 80;  // the width of the terminal
  // Standard output is a pipe that holds one page and is not read until
  // this long after the program's first output: the program waits on its
  // output meanwhile, as behind a slow reader, and the batch runs at least
  // this long, however long the program took to start.
  std::chrono::milliseconds hold{0};
};

// Runs vorbelconv-cli with args in dir, with standard error on a
// pseudo-terminal (no line translation); err holds what the terminal got.
ProgramRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& args,
                         const TerminalRun& how);
#endif

}  // namespace vorbel::test
