// What a window shows of a batch over its selected files: the verb of each
// kind of batch, the button's caption that tells how far it is, and the
// last line of a batch that was stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorbel {

// The three batches of the window: the button's conversion, and the file
// list's menu items Check (the dry run) and Restore original.
enum class BatchKind { kConvert, kCheck, kRestore };

// The last line of a batch that a stop ended.
inline constexpr std::string_view kStoppedLine = "- Stopped; the remaining files are unchanged.";

// Returns what the batch does to its files: "Converting", "Checking",
// "Restoring".
std::string_view BatchVerb(BatchKind kind);

// How far a batch is, as its caption tells it.
class BatchProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // A file that takes longer than this shows how far it is.
  static constexpr std::chrono::milliseconds kPercentAfter{250};

  BatchProgress(BatchKind kind, int files) : kind_(kind), files_(files) {}

  // Tells that the batch begins its file-th file, counted from 1.
  void Begin(int file, Clock::time_point now);
  // Tells how far the file in work is: done of total bytes.
  void Progress(int64_t done, int64_t total) { done_ = done, total_ = total; }

  // "Converting 3 of 24...", and for a file that has taken a while how far
  // it is: "Converting 3 of 24 (45 %)...".
  std::string Caption(Clock::time_point now) const;

  int file() const { return file_; }
  int files() const { return files_; }

 private:
  BatchKind kind_;
  int files_;
  int file_ = 1;               // the file in work, from 1
  int64_t done_ = 0;           // of total_ bytes of the file in work
  int64_t total_ = 0;          // 0 until the file's first safe point
  Clock::time_point began_{};  // of the file in work
};

}  // namespace vorbel
