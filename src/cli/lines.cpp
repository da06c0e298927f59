#include "lines.h"

#include <cerrno>
#include <string>

#include "console.h"

namespace vorbel {

namespace {

// On Windows a backslash parts the folders of a name, and no file's name
// holds a control character, so it stays as it is there.
#ifdef _WIN32
constexpr bool kDoubleBackslashes = false;
#else
constexpr bool kDoubleBackslashes = true;
#endif

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && kDoubleBackslashes) {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void LineWriter::Line(std::string_view text) {
  if (failed_) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  if (!WriteNow(stream_, line)) {
    failed_ = true;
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
