// The command line front end: converts, checks or lists the files named on
// the command line with the same conversion as the window.
#pragma once

#include <cstdio>

namespace vorbel {

// Runs "vorbelconv-cli [options] FILE..." with log lines and listings on out
// and error messages on err, and returns the exit status: 0 when every file
// was converted (or could be, or was listed), 1 when some file got a line
// beginning "- " and no error ended the batch, 2 for an error or wrong usage.
// --help and --version return 0.
int RunCli(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace vorbel
