/*
 * Reads file states on a second thread and hands them to the object's own thread in batches. The
 * window's calls change the list, the preferred rows and the pause count under mutex_ and then
 * wake run(), which picks a row, reads the file with the mutex released and stores the result. A
 * generation number, raised by start() and again(), tells run() to drop a result whose list has
 * changed meanwhile. Finished results gather in results_ until a queued deliver() takes them and
 * emits the signal.
 */
#include "statereader.h"

#include <algorithm>
#include <string>

#include "paths.h"

namespace vorbel {

FileStateReader::FileStateReader(QObject* parent) : QObject(parent) {
  thread_ = std::thread([this] { run(); });
}

FileStateReader::~FileStateReader() {
  {
    // Set under the mutex, so that run() cannot miss it between testing stop_ and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void FileStateReader::start(const QByteArray& dir, const QList<QByteArray>& names) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dir_ = dir;
    names_ = names;
    taken_.assign(static_cast<size_t>(names.size()), 0);
    cursor_ = 0;
    preferredFirst_ = preferred_ = 0;
    preferredLast_ = -1;
    remaining_ = static_cast<int>(names.size());
    results_.clear();
    ++generation_;
  }
  work_.notify_all();
}

void FileStateReader::again() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(taken_.begin(), taken_.end(), 0);
    cursor_ = 0;
    preferred_ = preferredFirst_;
    remaining_ = static_cast<int>(names_.size());
    // What was read before is stale now, and so is a file in hand.
    results_.clear();
    ++generation_;
  }
  work_.notify_all();
}

void FileStateReader::prefer(int first, int last) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    preferredFirst_ = preferred_ = std::max(0, first);
    preferredLast_ = std::min(last, static_cast<int>(names_.size()) - 1);
  }
  work_.notify_all();
}

void FileStateReader::pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the wait: when run() has finished the file in hand it already sees the pause
  // and takes no further row.
  ++pauses_;
  free_.wait(lock, [this] { return !busy_; });
}

void FileStateReader::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pauses_ > 0) --pauses_;
  }
  work_.notify_all();
}

bool FileStateReader::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remaining_ == 0;
}

int FileStateReader::takeRow() {
  const int count = static_cast<int>(taken_.size());
  // Both cursors only move forward, and taken_ keeps a row that one of them has handed out from
  // being read again by the other.
  while (preferred_ <= preferredLast_ && preferred_ < count) {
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

void FileStateReader::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const int row = pauses_ > 0 ? -1 : takeRow();
    if (row < 0) {
      // The wait may end without cause or for a change that brings no work; the loop simply looks
      // again.
      work_.wait(lock);
      continue;
    }
    busy_ = true;
    const int generation = generation_;
    // at(), not []: [] copies the list while it is shared, and the window's
    // thread may be copying it at the same moment.
    const QByteArray name = names_.at(row);
    const QByteArray path = JoinPath(dir_, name);
    // Without the mutex during the read, the window can go on calling start() or prefer() while a
    // slow file is in hand.
    lock.unlock();

    FileState state = ReadFileState(path.toStdString());
    // The message names the file as the conversion would: by its bare name.
    if (!state.reason.empty()) {
      const std::string full = path.toStdString();
      // The search goes on behind the inserted name, so a name that itself held the full path
      // could not make it loop forever.
      for (size_t at = state.reason.find(full); at != std::string::npos;
           at = state.reason.find(full, at + name.size())) {
        state.reason.replace(at, full.size(), name.toStdString());
      }
    }

    lock.lock();
    busy_ = false;
    free_.notify_all();
    if (generation != generation_) continue;  // a new list, or the list read again, meanwhile
    results_.append({row, std::move(state)});
    // One queued call serves all results that arrive before it runs.
    if (!posted_) {
      posted_ = true;
      QMetaObject::invokeMethod(this, &FileStateReader::deliver, Qt::QueuedConnection);
    }
  }
}

void FileStateReader::deliver() {
  QList<Result> results;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    // Taken out under the mutex but emitted after its release, so that a slot may call start() or
    // pause() without a deadlock.
    results.swap(results_);
    remaining_ -= static_cast<int>(results.size());
  }
  if (!results.isEmpty()) emit statesRead(results);
}

}  // namespace vorbel
