#include "lines.h"

#include <cerrno>
#include <string>

namespace vorbel {

void LineWriter::Line(std::string_view text) {
  if (failed_) return;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() ||
      std::fputc('\n', stream_) == EOF || std::fflush(stream_) != 0) {
    failed_ = true;
    error_ = errno;
  }
}

void ReportError(std::FILE* err, std::string_view message) {
  std::string text(kProgram);
  text += ": ";
  text += message;
  LineWriter(err).Line(text);
}

}  // namespace vorbel
