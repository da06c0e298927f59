#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console.h"

namespace vorbel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The line shows once a batch has run this long, and is drawn again at
// most this often.
constexpr milliseconds kShowAfter{1000};
constexpr milliseconds kRedrawEvery{100};

// What a file costs besides its bytes (the opens, renames and the log), as
// bytes, for the estimate of the time left: a batch of many small maps is
// bound by its files, one big map by its bytes.
constexpr double kFileCost = 64 * 1024;

// "3.1 of 8.0 MB": both figures in the unit of the larger one.
std::string BytesOf(int64_t done, int64_t all) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double scale = 1;
  int unit = 0;
  while (unit < 4 && static_cast<double>(all) >= scale * 1000) scale *= 1000, ++unit;
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%lld of %lld B", static_cast<long long>(done),
                  static_cast<long long>(all));
  } else {
    std::snprintf(text, sizeof text, "%.1f of %.1f %s", static_cast<double>(done) / scale,
                  static_cast<double>(all) / scale, kUnits[unit]);
  }
  return text;
}

// "about 5 s left", "about 3 min left", "about 2 h 10 min left".
std::string TimeLeft(double seconds) {
  const auto s = static_cast<long long>(std::ceil(seconds));
  char text[64];
  if (s < 60) {
    std::snprintf(text, sizeof text, "about %lld s left", std::max(s, 1LL));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "about %lld min left", (s + 59) / 60);
  } else {
    std::snprintf(text, sizeof text, "about %lld h %lld min left", s / 3600, (s % 3600 + 59) / 60);
  }
  return text;
}

// The terminal's width in columns, or 80 when it does not tell.
int WidthOf(std::FILE* terminal) {
  const int columns = TerminalColumns(terminal);
  return columns > 0 ? columns : 80;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, bool enabled, bool log_on_terminal, int64_t files,
                           int64_t bytes)
    : terminal_(terminal),
      enabled_(enabled),
      log_on_terminal_(log_on_terminal),
      files_(files),
      bytes_(bytes),
      start_(Clock::now()) {}

std::string ProgressLine::Text(int64_t files_done, int64_t files, int64_t bytes_done, int64_t bytes,
                               milliseconds elapsed, int width) {
  std::string text = std::to_string(files_done) + " of " + std::to_string(files) + " files, " +
                     BytesOf(bytes_done, bytes);
  const double all = static_cast<double>(bytes) + kFileCost * static_cast<double>(files);
  const double done = static_cast<double>(bytes_done) + kFileCost * static_cast<double>(files_done);
  if (done > 0 && all > done) {
    text += ", " + TimeLeft(static_cast<double>(elapsed.count()) / 1000 * (all - done) / done);
  }
  // One column is left free: a line that fills the terminal's width
  // moves the cursor to the next one on some terminals.
  const size_t room = static_cast<size_t>(std::max(width - 1, 1));
  if (text.size() > room) text.resize(room);
  return text;
}

void ProgressLine::FileDone(int64_t size) {
  ++files_done_;
  bytes_done_ += size;
  Update();
}

void ProgressLine::Within(int64_t bytes) {
  bytes_within_ = std::max<int64_t>(bytes, 0);
  Update();
}

void ProgressLine::Update() {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kShowAfter) return;
  if (shown_ && now - drawn_at_ < kRedrawEvery) return;
  Draw();
}

// The line is drawn over itself with a carriage return, and what is left
// of a longer line before it is written over with spaces: every terminal
// does that, without codes of its own.
void ProgressLine::Draw() {
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start_);
  std::string text =
      Text(files_done_, files_, bytes_done_ + bytes_within_, bytes_, elapsed, WidthOf(terminal_));
  const size_t length = text.size();
  if (length < drawn_length_) text.append(drawn_length_ - length, ' ');
  text.insert(text.begin(), '\r');
  WriteNow(terminal_, text);
  drawn_length_ = length;
  drawn_at_ = Clock::now();
  shown_ = true;
}

void ProgressLine::Erase() {
  std::string blank(drawn_length_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteNow(terminal_, blank);
  drawn_length_ = 0;
}

void ProgressLine::BeforeLine() {
  if (shown_ && log_on_terminal_) Erase();
}

// A line written after the files are done, as the lines of files that ran
// ahead wait for those before them behind a slow reader, brings the line up
// to date as well: the batch is not over until its last line is out.
void ProgressLine::AfterLine() {
  if (shown_ && log_on_terminal_) {
    Draw();
  } else {
    Update();
  }
}

void ProgressLine::Finish() {
  if (shown_) Erase();
  shown_ = false;
  enabled_ = false;
}

}  // namespace vorbel
