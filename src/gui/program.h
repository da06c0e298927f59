// The window program from its command line to the end of its event loop:
// --help and --version print and end it, Qt's own options (-style,
// -platform) go to Qt, and the files or folder after them open in the
// window.
#pragma once

#include <functional>

namespace vorbel {

class Tfrmmain;

// Runs the program with its command line and returns its exit status.
// shown, when given, is called once the window shows (for tests).
int RunWindowProgram(int argc, char* argv[], const std::function<void(Tfrmmain&)>& shown = {});

}  // namespace vorbel
