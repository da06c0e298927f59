// The reader of the file list's states: what a conversion would make of
// each listed file (ReadFileState), read on a thread of its own so that the
// list shows at once and scrolls freely however many files it holds. The
// visible rows are read first, then the rest from the top down.
//
// Reading a file holds it as the conversion does (an exclusive open), so the
// reader must never run beside a conversion of this window: pause() waits
// for the file in hand and takes no further one until resume().
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "filestate.h"

namespace vorbel {

class FileStateReader : public QObject {
  Q_OBJECT
 public:
  // The state of one row of the list last given to start().
  struct Result {
    int row;
    FileState state;
  };

  explicit FileStateReader(QObject* parent = nullptr);
  // Waits for the file in hand, if any, and ends the thread.
  ~FileStateReader() override;

  // Reads the states of names, the bare names of files in dir, anew; what
  // was read of an earlier list is dropped.
  void start(const QByteArray& dir, const QList<QByteArray>& names);
  // Reads every state of the current list again (after a batch).
  void again();
  // Reads the rows first to last (inclusive) before any other.
  void prefer(int first, int last);

  // Returns once no file is held; reads nothing more until resume(). Pauses
  // nest: each pause() needs its resume().
  void pause();
  void resume();

  // Returns true when every row of the current list has been read and
  // delivered.
  bool idle() const;

 signals:
  // States read since the last signal, on the window's thread; only for
  // the list last started and not read again since.
  void statesRead(const QList<FileStateReader::Result>& results);

 private:
  void run();
  int takeRow();  // REQUIRES: mutex_ held
  void deliver();

  mutable std::mutex mutex_;
  std::condition_variable work_;  // something to read, a resume, or the end
  std::condition_variable free_;  // the file in hand is done
  QByteArray dir_;
  QList<QByteArray> names_;
  std::vector<char> taken_;                                      // per row: read or being read
  int cursor_ = 0;                                               // rows before it are taken
  int preferredFirst_ = 0, preferred_ = 0, preferredLast_ = -1;  // the rows to read first
  int generation_ = 0;  // grows with each start() and again()
  int pauses_ = 0;
  bool busy_ = false;  // a file is in hand
  bool stop_ = false;
  bool posted_ = false;  // a delivery waits in the window's queue
  int remaining_ = 0;    // rows not yet delivered
  QList<Result> results_;
  std::thread thread_;
};

// Pauses a reader for the life of the object (see FileStateReader::pause).
class PausedReading {
 public:
  explicit PausedReading(FileStateReader& reader) : reader_(reader) { reader_.pause(); }
  ~PausedReading() { reader_.resume(); }
  PausedReading(const PausedReading&) = delete;
  PausedReading& operator=(const PausedReading&) = delete;

 private:
  FileStateReader& reader_;
};

}  // namespace vorbel
