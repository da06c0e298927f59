// What the window asks of Windows besides its controls: the drives that are
// ready, the folder it showed last and its size and place, and the
// arguments it was started with.
#pragma once

#include <optional>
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

// Where the window was when it was last closed: its place on the screen in
// pixels, its client area in the design's units (96 pixels per inch), so
// that it keeps its size on a screen of another density, and whether it was
// maximized. Kept beside the folder shown last.
struct WindowPlace {
  int left = 0, top = 0;
  int width = 0, height = 0;
  bool maximized = false;
};
std::optional<WindowPlace> LastWindowPlace();
void KeepWindowPlace(const WindowPlace& place);

// Returns the program's arguments after its name, in UTF-8: the files or
// the folder to open, as Explorer's "Open with" passes them.
std::vector<std::string> ProgramArguments();

}  // namespace vorbel
