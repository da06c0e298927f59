#include "log.h"

#include <utility>

namespace vorbel {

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

std::string LogLine(std::string_view text, bool problem) {
  std::string line(problem ? "- " : " ");
  line += text;
  return line;
}

bool IsProblemLine(std::string_view line) { return line.starts_with("- "); }

}  // namespace vorbel
