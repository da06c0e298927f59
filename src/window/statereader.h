// The reader of the file list's states: what a conversion would make of
// each listed file (ReadFileState), read on a thread of its own so that the
// list shows at once and scrolls freely however many files it holds. The
// visible lines are read first, then the rest from the top down.
//
// Reading a file holds it as the conversion does (an exclusive open), so
// the reader must never run beside a conversion of the same window:
// Pause() waits for the file in hand and takes no further one until
// Resume().
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filestate.h"

namespace vorbel {

class FileStateReader {
 public:
  // The state of one line of the list last given to Start().
  struct Result {
    int row;
    FileState state;
  };

  // ready runs on the reader's thread whenever states wait to be taken and
  // none waited before: the view then calls Take() on its own thread.
  explicit FileStateReader(std::function<void()> ready);
  // Waits for the file in hand, if any, and ends the thread.
  ~FileStateReader();
  FileStateReader(const FileStateReader&) = delete;
  FileStateReader& operator=(const FileStateReader&) = delete;

  // Reads the states of names, the bare names of files in folder, anew;
  // what was read of an earlier list is dropped.
  void Start(const std::string& folder, const std::vector<std::string>& names);
  // Reads every state of the current list again (after a batch).
  void Again();
  // Reads the lines first to last (inclusive) before any other.
  void Prefer(int first, int last);

  // Returns the states read since the last Take, only for the list last
  // started and not read again since.
  std::vector<Result> Take();

  // Returns once no file is held; reads nothing more until Resume().
  // Pauses nest: each Pause() needs its Resume().
  void Pause();
  void Resume();

  // Returns true when every line of the current list has been read and
  // taken.
  bool Idle() const;

 private:
  void Run();
  int TakeRow();  // REQUIRES: mutex_ held

  const std::function<void()> ready_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // something to read, a resume, or the end
  std::condition_variable free_;  // the file in hand is done
  std::string folder_;
  std::vector<std::string> names_;
  std::vector<char> taken_;                                        // per line: read or being read
  int cursor_ = 0;                                                 // lines before it are taken
  int preferred_first_ = 0, preferred_ = 0, preferred_last_ = -1;  // the lines to read first
  int generation_ = 0;  // grows with each Start() and Again()
  int pauses_ = 0;
  bool busy_ = false;  // a file is in hand
  bool stop_ = false;
  bool told_ = false;  // ready ran and Take has not come since
  int remaining_ = 0;  // lines not yet taken
  std::vector<Result> results_;
  std::thread thread_;
};

// Pauses a reader for the life of the object (see FileStateReader::Pause).
class PausedReading {
 public:
  explicit PausedReading(FileStateReader& reader) : reader_(reader) { reader_.Pause(); }
  ~PausedReading() { reader_.Resume(); }
  PausedReading(const PausedReading&) = delete;
  PausedReading& operator=(const PausedReading&) = delete;

 private:
  FileStateReader& reader_;
};

}  // namespace vorbel
