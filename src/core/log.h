// The log: the lines that tell what the program does with each file, one
// after another, to whichever front end runs (the window's memo, the command
// line's standard output). Only this writer knows what a line looks like
// inside; everyone else learns what became of a file from its outcome
// (outcome.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vorbel {

// Receives each log line. The window installs its memo, the command line
// standard output.
using LogSink = std::function<void(std::string_view line)>;

// Installs the sink that Log writes to and returns the previous one.
LogSink SetLogSink(LogSink sink);

// Appends one line to the log of the front end that runs.
void Log(std::string_view line);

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
