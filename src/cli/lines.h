// Whole lines on the command line's streams.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "log.h"

namespace vorbel {

// The program's name, the start of each of its messages.
inline constexpr std::string_view kProgram = "vorbelconv-cli";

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
