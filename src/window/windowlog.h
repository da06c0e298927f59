// The window's log: the lines of the last batch (and what was said since),
// with their control characters written out as the command line writes
// them, shown whole or only the lines of problems; and the log file that
// keeps every batch's lines beyond the window's life.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbel {

class WindowLog {
 public:
  // Forgets every line (a new batch begins).
  void Clear() { lines_.clear(); }
  // Adds a line as the core wrote it, and returns it as the log shows it:
  // "\n", "\t" and "\xNN" for control characters.
  const std::string& Add(std::string_view line);
  const std::vector<std::string>& Lines() const { return lines_; }

  // Shows only the lines of problems (those that begin "- "), or all.
  void SetOnlyProblems(bool only) { only_problems_ = only; }
  bool OnlyProblems() const { return only_problems_; }
  // Returns true when the log shows this line (as Add returned it).
  bool Shows(std::string_view line) const;
  // Returns the lines that the log shows, joined by '\n'.
  std::string Shown() const;
  // Returns every line, each ended by '\n': what "Save log as..." writes.
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
  bool only_problems_ = false;
};

// Returns the folder of the program's state (its log): on Windows
// %LOCALAPPDATA%\vorbelconv, elsewhere $XDG_STATE_HOME/vorbelconv, or
// ~/.local/state/vorbelconv without it; empty when none of them is set.
std::string StateFolder();

// The log file: each batch's lines after a line with its date, the file
// cut at the front to its last kLimit bytes (whole lines).
class LogFile {
 public:
  static constexpr int64_t kLimit = 1 << 20;

  // path: the file (an empty one: no log file).
  explicit LogFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Appends the head line and then lines, each ended by '\n', making the
  // file and its folder when they are missing. Returns false when the file
  // cannot be written: the log file is no part of a batch's success.
  bool Append(const std::string& head, const std::vector<std::string>& lines);

 private:
  std::string path_;
};

// Returns the head line of a batch in the log file: "2026-12-25 10:30:00
// Converting in /home/ann/maps" (the local time).
std::string BatchHead(std::string_view verb, std::string_view folder);

// Writes text into the named file, made or emptied. Throws EFileError.
void WriteTextFile(const std::string& name, std::string_view text);

}  // namespace vorbel
