// What the window asks of Windows besides its controls: the drives that are
// ready, the folder it showed last, and the arguments it was started with.
#pragma once

#include <string>
#include <vector>

namespace vorbel {

// One drive that holds a file system now: its root as the window layer
// writes paths ("C:/") and the text that shows it ("c: [System]").
struct ReadyDrive {
  std::string root;
  std::string text;
};

// Returns the drives of this machine that are ready (a drive without its
// disc or stick is left out), by letter, without asking the user for a
// missing disc.
std::vector<ReadyDrive> ReadyDrives();

// The folder shown last, kept for the next start of the program in the
// user's part of the registry; empty when none is kept.
std::string LastFolder();
void KeepLastFolder(const std::string& folder);

// Returns the program's arguments after its name, in UTF-8: the files or
// the folder to open, as Explorer's "Open with" passes them.
std::vector<std::string> ProgramArguments();

}  // namespace vorbel
