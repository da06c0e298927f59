/*
 * Puts a batch's caption together from the counters that Begin and Progress set. Caption changes
 * nothing.
 */
#include "batch.h"

#include <algorithm>

namespace vorbel {

std::string_view BatchVerb(BatchKind kind) {
  switch (kind) {
    case BatchKind::kConvert:
      break;
    case BatchKind::kCheck:
      return "Checking";
    case BatchKind::kRestore:
      return "Restoring";
  }
  return "Converting";
}

void BatchProgress::Begin(int file, Clock::time_point now) {
  file_ = file;
  done_ = total_ = 0;
  began_ = now;
}

std::string BatchProgress::Caption(Clock::time_point now) const {
  std::string text =
      std::string(BatchVerb(kind_)) + " " + std::to_string(file_) + " of " + std::to_string(files_);
  // The test for total_ comes first and also guards the division. With 45 of 100 bytes done after
  // 300 ms, " (45 %)" is added.
  if (total_ > 0 && now - began_ >= kPercentAfter) {
    text += " (" + std::to_string(std::clamp<int64_t>(done_ * 100 / total_, 0, 100)) + " %)";
  }
  return text + "...";
}

}  // namespace vorbel
