// The log: the lines that tell what the program does with each file, one
// after another, to whichever front end runs (the window's memo, the command
// line's standard output). Only this writer knows what a line looks like
// inside; everyone else learns what became of a file from its outcome
// (outcome.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "stop.h"

namespace vorbel {

// Receives each log line. The window installs its memo, the command line
// standard output.
using LogSink = std::function<void(std::string_view line)>;

// Installs the sink that Log writes to and returns the previous one.
LogSink SetLogSink(LogSink sink);

// Appends one line to the log of the front end that runs.
void Log(std::string_view line);

// Where the work on one file tells what it does: its lines and how far it
// is, for a front end that works on several files at once and keeps each
// file's apart. A part left empty goes to the front end's own: the sink of
// SetLogSink, the observer of SetProgressObserver.
struct FileReporting {
  LogSink log{};                // the file's lines
  ProgressObserver progress{};  // how far it is, at each safe point

  // Logs one line of the file.
  void Line(std::string_view line) const;
  // A safe point of the work on the file (Checkpoint in stop.h).
  void Checkpoint(int64_t done, int64_t total) const { vorbel::Checkpoint(progress, done, total); }
};

// Returns the line that tells text: "- " and text for a problem of a file,
// else a space and text.
std::string LogLine(std::string_view text, bool problem);

// Returns true when the line tells of a problem of a file (it begins "- "):
// the lines that a quiet front end still shows.
bool IsProblemLine(std::string_view line);

// Returns text with each control character written out, so that a name
// cannot break a line in two or move the terminal's cursor: \n, \t, \xNN
// for the others (DEL too), and a backslash doubled (but on Windows, where
// it parts folders) so that what was written out stays apart from what was
// there.
std::string Escaped(std::string_view text);

}  // namespace vorbel
