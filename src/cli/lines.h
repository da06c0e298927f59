// Whole lines on the command line's streams.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vorbel {

// The program's name, the start of each of its messages.
inline constexpr std::string_view kProgram = "vorbelconv-cli";

// Returns text with each control character written out, so that a name
// cannot break a line in two or move the terminal's cursor: \n, \t, \xNN
// for the others (DEL too), and a backslash doubled (but on Windows, where
// it parts folders) so that what was written out stays apart from what was
// there.
std::string Escaped(std::string_view text);

// Writes whole lines to a stream, each pushed to the system as soon as it is
// complete (one write per line), so a user watching a long batch sees every
// step when it happens. Remembers the first failure and drops what follows.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {}

  void Line(std::string_view text);

  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  std::FILE* stream_;
  bool failed_ = false;
  int error_ = 0;
};

// Writes "vorbelconv-cli: MESSAGE" (or another program's name) as one line
// on err, the message Escaped.
void ReportError(std::FILE* err, std::string_view message, std::string_view program = kProgram);

}  // namespace vorbel
