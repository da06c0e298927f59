#include "statereader.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "mappicture.h"
#include "platform.h"

namespace vorbel {

FileStateReader::FileStateReader(std::function<void()> ready) : ready_(std::move(ready)) {
  thread_ = std::thread([this] { Run(); });
}

FileStateReader::~FileStateReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void FileStateReader::Start(const std::string& folder, const std::vector<std::string>& names) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    ++starts_;
    names_ = names;
    taken_.assign(names.size(), 0);
    cursor_ = 0;
    preferred_first_ = preferred_ = 0;
    preferred_last_ = -1;
    remaining_ = static_cast<int>(names.size());
    results_.clear();
    asked_.clear();
    pictures_.clear();
    ++generation_;
  }
  work_.notify_all();
}

void FileStateReader::Again() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(taken_.begin(), taken_.end(), 0);
    cursor_ = 0;
    preferred_ = preferred_first_;
    remaining_ = static_cast<int>(names_.size());
    // What was read before is stale now, and so is a file in hand.
    results_.clear();
    asked_.clear();
    pictures_.clear();
    ++generation_;
  }
  work_.notify_all();
}

void FileStateReader::Prefer(int first, int last) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    preferred_first_ = preferred_ = std::max(0, first);
    preferred_last_ = std::min(last, static_cast<int>(names_.size()) - 1);
  }
  work_.notify_all();
}

std::vector<FileStateReader::Result> FileStateReader::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  told_ = false;
  std::vector<Result> results;
  results.swap(results_);
  remaining_ -= static_cast<int>(results.size());
  return results;
}

void FileStateReader::AskPicture(int row, int side) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row < 0 || static_cast<size_t>(row) >= names_.size()) return;
    // Asked again, it moves to the back: the last asked is drawn first.
    asked_.erase(std::remove_if(asked_.begin(), asked_.end(),
                                [row](const Picture& p) { return p.row == row; }),
                 asked_.end());
    asked_.push_back({row, side, nullptr});
  }
  work_.notify_all();
}

std::vector<FileStateReader::Picture> FileStateReader::TakePictures() {
  std::lock_guard<std::mutex> lock(mutex_);
  told_ = false;
  std::vector<Picture> pictures;
  pictures.swap(pictures_);
  return pictures;
}

void FileStateReader::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++pauses_;
  free_.wait(lock, [this] { return !busy_; });
}

void FileStateReader::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pauses_ > 0) --pauses_;
  }
  work_.notify_all();
}

bool FileStateReader::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remaining_ == 0;
}

int FileStateReader::TakeRow() {
  const int count = static_cast<int>(taken_.size());
  while (preferred_ <= preferred_last_ && preferred_ < count) {
    const int row = preferred_++;
    if (!taken_[row]) {
      taken_[row] = 1;
      return row;
    }
  }
  while (cursor_ < count) {
    const int row = cursor_++;
    if (!taken_[row]) {
      taken_[row] = 1;
      return row;
    }
  }
  return -1;
}

void FileStateReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (pauses_ == 0 && !asked_.empty()) {
      DrawPicture(lock);
      continue;
    }
    const int row = pauses_ > 0 ? -1 : TakeRow();
    if (row < 0) {
      // Nothing is held while nothing is read (on Windows a folder held
      // open cannot be renamed).
      opened_.reset();
      work_.wait(lock);
      continue;
    }
    busy_ = true;
    const int generation = generation_;
    const int start = starts_;
    const std::string folder = folder_;
    const std::string name = names_.at(static_cast<size_t>(row));
    lock.unlock();

    FileState state;
    try {
      state = ReadFileState(PlaceInList(folder, start, name));
    } catch (const std::exception& e) {
      state.outcome = Outcome::kFailed;  // its folder cannot be opened
      state.reason = e.what();
    }

    lock.lock();
    busy_ = false;
    free_.notify_all();
    if (generation != generation_) continue;  // a new list, or the list read again, meanwhile
    results_.push_back({row, std::move(state)});
    Tell(lock);
  }
}

void FileStateReader::DrawPicture(std::unique_lock<std::mutex>& lock) {
  Picture asked = asked_.back();
  asked_.pop_back();
  busy_ = true;
  const int generation = generation_;
  const int start = starts_;
  const std::string folder = folder_;
  const std::string name = names_.at(static_cast<size_t>(asked.row));
  lock.unlock();

  // A big map takes a while: it is given up between two of its pieces when
  // the list changes, the reader is paused (a batch is about to hold the
  // files) or the window closes.
  const auto give_up = [this, generation] {
    std::lock_guard<std::mutex> held(mutex_);
    return stop_ || pauses_ > 0 || generation != generation_;
  };
  bool given_up = false;
  try {
    MapPicture picture = DrawMapPicture(PlaceInList(folder, start, name), asked.side, give_up);
    if (!picture.rgba.empty()) {
      asked.picture = std::make_shared<const MapPicture>(std::move(picture));
    }
  } catch (const EPictureAbandoned&) {
    given_up = true;
  } catch (const std::exception&) {
    // No map, or one that cannot be read: no picture.
  }

  lock.lock();
  busy_ = false;
  free_.notify_all();
  if (generation != generation_) return;
  if (given_up) {
    // Put off by a pause: drawn once the reader goes on.
    asked_.insert(asked_.begin(), std::move(asked));
    return;
  }
  pictures_.push_back(std::move(asked));
  Tell(lock);
}

FilePlace FileStateReader::PlaceInList(const std::string& folder, int start,
                                       const std::string& name) {
  if (!opened_ || opened_start_ != start) {
    opened_.reset();
    // By the file's bare name, so that a message names it as the
    // conversion would.
    opened_ = PlaceIn(CurrentFileSystem(), folder, name).folder;
    opened_start_ = start;
  }
  return {opened_, name};
}

void FileStateReader::Tell(std::unique_lock<std::mutex>& lock) {
  if (told_) return;
  told_ = true;
  lock.unlock();
  ready_();
  lock.lock();
}

}  // namespace vorbel
