/*
 * Joins text and its newline in memory, then hands both to one WriteNow call; error messages are
 * escaped first.
 */
#include "lines.h"

#include <cerrno>
#include <string>

#include "console.h"

namespace vorbel {

void LineWriter::Line(std::string_view text) {
  if (failed_) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  if (!WriteNow(stream_, line)) {
    failed_ = true;
    // Saved at once, since any later library call may overwrite errno.
    error_ = errno;
  }
}

void ReportError(std::FILE* err, std::string_view message, std::string_view program) {
  std::string text(program);
  text += ": ";
  text += Escaped(message);
  LineWriter(err).Line(text);
}

}  // namespace vorbel
