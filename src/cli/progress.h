// What a person at a terminal sees of a batch besides its log: a progress
// line while it runs, and a summary line at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace vorbel {

// A one-line progress indicator on a terminal: files done of all, bytes,
// and the time left, drawn over itself. It shows once the batch has run
// for about a second, and is erased by Finish. Lines of the log written to
// the same terminal meanwhile go around it (BeforeLine, AfterLine).
class ProgressLine {
 public:
  // Draws on terminal, when enabled, for a batch of files of bytes in
  // all. log_on_terminal: the log's lines go to the same terminal.
  ProgressLine(std::FILE* terminal, bool enabled, bool log_on_terminal, int64_t files,
               int64_t bytes);
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A file of size bytes is done.
  void FileDone(int64_t size);
  // Of the files at work, bytes are done.
  void Within(int64_t bytes);
  // Erase the line before a log line is written, draw it again after (or
  // for the first time, once the batch has run for about a second).
  void BeforeLine();
  void AfterLine();
  // Erases the line for good.
  void Finish();

  // Returns the text of the line, for a width of at most width columns.
  static std::string Text(int64_t files_done, int64_t files, int64_t bytes_done, int64_t bytes,
                          std::chrono::milliseconds elapsed, int width);

 private:
  void Update();
  void Draw();
  void Erase();

  std::FILE* terminal_;
  bool enabled_;
  bool log_on_terminal_;
  int64_t files_, bytes_;
  int64_t files_done_ = 0, bytes_done_ = 0;
  int64_t bytes_within_ = 0;  // of the files at work
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_at_{};
  size_t drawn_length_ = 0;  // of the line on the terminal now
  bool shown_ = false;
};

}  // namespace vorbel
