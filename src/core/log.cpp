#include "log.h"

#include <string>
#include <utility>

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

namespace {

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

LogSink SetLogSink(LogSink sink) { return std::exchange(Sink(), std::move(sink)); }

void Log(std::string_view line) {
  if (Sink()) Sink()(line);
}

void FileReporting::Line(std::string_view line) const {
  if (log) {
    log(line);
  } else {
    Log(line);
  }
}

std::string LogLine(std::string_view text, bool problem) {
  std::string line(problem ? "- " : " ");
  line += text;
  return line;
}

bool IsProblemLine(std::string_view line) { return line.starts_with("- "); }

}  // namespace vorbel
