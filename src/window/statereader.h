// The reader of the file list's states: what a conversion would make of
// each listed file (ReadFileState), read on a thread of its own so that the
// list shows at once and scrolls freely however many files it holds. The
// visible lines are read first, then the rest from the top down. The same
// thread draws the pictures of the maps that the view asks for (for their
// tooltips), each before any further state.
//
// Reading a file's state holds it as the conversion does (an exclusive
// open), so the reader must never run beside a conversion of the same
// window: Pause() waits for the file in hand and takes no further one until
// Resume(). A picture holds its map against no one, but on Windows a
// conversion's hold shares nothing and keeps it out, so pictures pause too.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filestate.h"
#include "mappicture.h"
#include "platform.h"

namespace vorbel {

class FileStateReader {
 public:
  // The state of one line of the list last given to Start().
  struct Result {
    int row;
    FileState state;
  };

  // The picture of one line's map, drawn as AskPicture asked.
  struct Picture {
    int row;
    int side;
    // Null when the file has none: it is no map, holds no cells or cannot
    // be read.
    std::shared_ptr<const MapPicture> picture;
  };

  // ready runs on the reader's thread whenever states or pictures wait to
  // be taken and none waited before: the view then calls Take() and
  // TakePictures() on its own thread.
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

  // Draws the picture of a line's map, at most side x side pixels, before
  // the next state is read; of several asked for, the last comes first.
  // A picture of the list in hand is given up when a new list starts or
  // the list is read again, and put off while the reader is paused.
  void AskPicture(int row, int side);
  // Returns the pictures drawn since the last call, only for the list last
  // started and not read again since.
  std::vector<Picture> TakePictures();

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
  // Draws the picture asked for last and keeps it for TakePictures, or
  // asks for it again when a pause comes meanwhile. REQUIRES: mutex_ held
  // by lock, a picture asked for; lock is held again on return.
  void DrawPicture(std::unique_lock<std::mutex>& lock);
  // Returns the place of name in folder, the folder of the list that the
  // start-th Start() gave: opened at the first file read of that list and
  // held while the reader reads on, so that every file of it is read in the
  // same folder whatever happens meanwhile to the names that lead to it.
  // Throws EFileError "Cannot open file NAME: REASON" when the folder cannot
  // be opened. Only the reader's thread calls it.
  FilePlace PlaceInList(const std::string& folder, int start, const std::string& name);
  // Runs ready_ unless it ran and nothing has been taken since.
  // REQUIRES: mutex_ held by lock, which is held again on return.
  void Tell(std::unique_lock<std::mutex>& lock);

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
  int starts_ = 0;      // grows with each Start()
  int pauses_ = 0;
  bool busy_ = false;  // a file is in hand
  bool stop_ = false;
  bool told_ = false;  // ready ran and Take has not come since
  int remaining_ = 0;  // lines not yet taken
  std::vector<Result> results_;
  std::vector<Picture> asked_;     // the pictures asked for, the last at the back
  std::vector<Picture> pictures_;  // drawn and not yet taken
  // The folder of the list being read, and the Start() it is of; the
  // reader's thread alone uses them.
  std::shared_ptr<Folder> opened_;
  int opened_start_ = 0;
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
