// The batch of the command line: the files of the FILE arguments, each
// converted, checked, listed, restored or verified in turn, with the log on
// standard output and, for a person at a terminal, progress and a summary
// on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vorbel {

enum class Mode { kConvert, kDryRun, kList, kRestore, kVerify };

struct BatchSettings {
  Mode mode = Mode::kConvert;
  bool recursive = false;  // a folder stands for the maps below it
  bool quiet = false;      // only the lines that begin "- "
  bool summary = false;    // the summary line, also when standard error is no terminal
  bool keep_date = false;  // a new file gets the original's modification time
  bool sync = false;       // each new file and its folder are on the disk before its line
  int jobs = 1;            // files at once; 0: one per processor
};

// Runs the batch over the files that arguments stand for and returns the
// exit status: 0 when every file was done (converted, could be, listed,
// restored, matched), 1 when some file got a line beginning "- " and no
// error ended the batch, 2 when an error ended it.
int RunBatch(const BatchSettings& settings, const std::vector<std::string>& arguments,
             std::FILE* out, std::FILE* err);

}  // namespace vorbel
