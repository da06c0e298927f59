// The window without its toolkit: everything the main window does that is
// not drawing. A view (the Qt window, the native Windows window) owns one
// WindowModel, hands it the user's events (a folder opened, a filter or a
// drive chosen, the button pressed with these lines selected, Escape) and
// shows what the model tells it through WindowView. Nothing here changes
// the process's current folder: the shown folder is handed to the core as
// the work folder of each step.
//
// Threads: every call of the model, and every call of WindowView but
// Post(), happens on the view's thread. The reader of the files' states
// runs on a thread of its own and reaches the view only through Post().
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accessible.h"
#include "batch.h"
#include "convert.h"
#include "drives.h"
#include "folder.h"
#include "mappicture.h"
#include "statereader.h"
#include "windowlog.h"

namespace vorbel {

// What the model needs of its view. The view decodes names (bytes) only to
// show them.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // Both lists show the model's folder anew (FolderModel's lines and
  // files); the file list then stands at place (rows of the new list). The
  // view then tells the model which lines it shows (PreferRows).
  virtual void ShowFolder(const ListPlace& place) = 0;
  // The file list shows the model's files anew; the folder list stays.
  virtual void ShowFiles(const ListPlace& place) = 0;
  // Some files' states are read: the file list draws them.
  virtual void ShowStates() = 0;
  // The picture of a line's map, asked for through PictureOf, is drawn:
  // a tooltip of that line that shows now may show it. A view without
  // pictures needs no such call.
  virtual void ShowPicture(int row) { (void)row; }
  // Returns where the file list stands now: its selection, current line
  // and top line.
  virtual ListPlace FilePlace() const = 0;
  // The file list takes the keyboard's focus (after files given at the
  // start or dropped are selected).
  virtual void FocusFiles() = 0;
  // The filter box shows this entry of FilterEntries().
  virtual void ShowFilter(int index) = 0;
  // The drive box shows this drive of the model's DriveList (-1: none).
  virtual void ShowDrive(int index) = 0;
  // The window's title is title (WindowTitle of the shown folder).
  virtual void ShowTitle(const std::string& title) = 0;

  // Appends lines (one or more, joined by '\n') to the log, as it shows
  // them: control characters written out, only problems when so chosen.
  virtual void AppendLog(const std::string& lines) = 0;
  virtual void ClearLog() = 0;

  // A batch begins: the window shows that it is busy, its button reads
  // "Stop", and it takes no input but the stop (the button, Escape), which
  // it hands to WindowModel::Stop().
  virtual void BatchBegins() = 0;
  // The window shows how far the batch is, beside or below the button:
  // "Converting 3 of 24...".
  virtual void ShowCaption(const std::string& caption) = 0;
  // While a batch runs: paints what changed and handles waiting input
  // (input but the stop is dropped). Called every so often.
  virtual void Pump() = 0;
  // The batch is over: input that came meanwhile is dropped, the button
  // shows its own caption again and the window takes input.
  virtual void BatchEnds() = 0;

  // Runs task on the view's thread soon, after the event in hand. May be
  // called from any thread; a task that comes once the view is gone is
  // dropped.
  virtual void Post(std::function<void()> task) = 0;
  // Closes the window (a close asked for during a batch, at its end).
  virtual void Close() = 0;
  // Ends the program's event loop (the end of the desktop's session).
  virtual void Quit() = 0;
};

// One entry of the filter box: what it shows and the mask it sets.
struct FilterEntry {
  std::string description;
  std::string mask;
};

// The filter of the window's filter box.
inline constexpr std::string_view kFormFilter = "Vorbel files (*.vbl)|*.vbl|All files (*.*)|*.*";

// Returns the entries of a filter "description|mask|description|mask...".
std::vector<FilterEntry> ParseFilter(std::string_view filter);

// Returns the window's title for the shown folder: "Vorbel Converter v0.1 -
// FOLDER", a long folder shortened in its middle.
std::string WindowTitle(std::string_view folder);

// Where a window starts.
struct StartFolders {
  // Files or folders to open (relative to here), as the command line
  // gives them.
  std::vector<std::string> arguments;
  std::string here;  // the process's current folder (CurrentFolder())
  std::string home;  // the user's home folder
  std::string last;  // the folder shown last (the view's settings), or empty
};

class WindowModel {
 public:
  // Routes the conversion's log into the view (until the model is gone).
  explicit WindowModel(WindowView& view);
  ~WindowModel();
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  // Opens the first folder: the files or the folder given, or else (or
  // when none of them can be opened) the folder the program started in;
  // when that is the user's home, the folder shown last. A start in a
  // folder that has gone falls back to home, then the root. Throws
  // std::runtime_error when not even the root can be opened.
  void Start(const StartFolders& start);

  // Opens what paths name (absolute, or relative to the folder the program
  // started in): the first that is a folder, or else the folder of the
  // first file, with those of the files that lie in it selected; the filter
  // box then shows every file if the chosen filter hides one of them.
  // Converts nothing. Paths that do not exist are passed over. Throws as
  // OpenFolder does.
  void OpenPaths(const std::vector<std::string>& paths);

  // Shows the folder path. Throws std::runtime_error "Cannot open
  // directory PATH", changing nothing, when it cannot be entered.
  void OpenFolder(const std::string& path);
  // Opens the folder of a line of the folder list.
  void OpenFolderLine(int line);
  // Opens the parent of the shown folder; nothing at the root.
  void OpenParent();

  // Reads both lists again (F5); a shown folder that is gone is left for
  // its nearest parent first. The file list keeps its place on its names.
  void Refresh();
  // When the shown folder is gone, shows its nearest existing parent and
  // says so in the log. During a batch it waits for the batch's end.
  void CheckFolder();
  // The user is back in the window: what changed in the folder meanwhile
  // shows. Does nothing during a batch.
  void CameBack();

  const std::vector<FilterEntry>& Filters() const { return filters_; }
  int FilterIndex() const { return filter_; }
  // Chooses an entry of the filter box: its mask is the file list's.
  void ChooseFilter(int index);

  // The drives of the drive box; the view fills them in (SetDrives) from
  // what its system reports, e.g. through DrivesFromMounts.
  const DriveList& Drives() const { return drives_; }
  void SetDrives(std::vector<DriveEntry> drives);
  // Shows the folder last shown on the drive, or its root. When that
  // cannot be entered the drive box shows the drive still shown, and the
  // error passes.
  void ChooseDrive(int index);

  // The shown folder with its lines and its files' states.
  const FolderModel& Folder() const { return folder_; }

  // The view shows the file lines first to last: their states are read
  // first.
  void PreferRows(int first, int last);
  // Takes the states and pictures read meanwhile into the file list (the
  // view calls it on its thread after the Post() that the reader asked
  // for).
  void TakeStates();
  // Returns true when every file's state is read and taken.
  bool StatesRead() const;
  // The reader of the states; a view's tests pause it.
  FileStateReader& Reader() { return *reader_; }

  // Returns the tooltip's text of what a conversion would make of a line's
  // file, or an empty text while its state is not read.
  std::string StateTextOf(int row) const;
  // Returns the picture of a line's map for its tooltip, at most side x
  // side pixels, drawn off the view's thread and kept while the folder is
  // shown (until the list is read again or a batch runs). Returns null
  // while it is being drawn, and then *pending is true: it was asked for,
  // and ShowPicture(row) tells when it is there. Returns null with *pending
  // false for a file that has no picture: its state is not read yet, it
  // is no map of either version, holds no cells or cannot be read. The
  // last kPicturesKept pictures asked for are kept.
  const MapPicture* PictureOf(int row, int side, bool* pending = nullptr);
  static constexpr size_t kPicturesKept = 256;

  // Returns what a screen reader tells of a line's file: its tooltip's
  // text, or kNotLookedAt while its state is not read.
  std::string FileDescriptionOf(int row) const;
  // Returns true when some of the lines' files has a backup to restore.
  bool HasBackupAmong(const std::vector<int>& rows);

  // The log shows only the lines of problems (those that begin "- "), or
  // all of them again.
  void SetOnlyProblems(bool only);
  bool OnlyProblems() const { return log_.OnlyProblems(); }
  // Every line of the log (whatever it shows), each ended by '\n'.
  std::string LogText() const { return log_.Text(); }
  // Writes every line of the log into the named file ("Save log as...").
  // Throws EFileError.
  void SaveLog(const std::string& name) const;
  // The file that "Save log as..." offers: vorbelconv.log in the shown
  // folder.
  std::string LogSaveName() const;
  // The log file that keeps each batch's lines (empty: none), and another
  // in its place (for tests).
  const std::string& LogFilePath() const { return log_file_.Path(); }
  void SetLogFile(std::string path) { log_file_ = LogFile(std::move(path)); }

  // The batches over the given lines of the file list, top down: clears
  // the log and converts, checks (the dry run) or restores each line's
  // file in turn, with its lines in the log, the caption telling how far
  // it is; a batch of more than one file ends with the command line's
  // summary ("30 files: 23 converted, 5 already converted, 2 not a Vorbel
  // map"). Without lines it does nothing at all. An error ends the batch:
  // the log gets "- " and its message and "- Stopped; the remaining files
  // are unchanged.", and the error passes to the caller (the view shows
  // it). A stop (Stop(), a stop signal, the end of the session, the close
  // box) ends it at its next safe point: the file in work is put back (or
  // finished, when its last write is done), the log says "- Stopped; the
  // remaining files are unchanged." and later files are not touched. The
  // batch's lines are appended to the log file too.
  void RunBatch(BatchKind kind, const std::vector<int>& rows);
  // Returns true while a batch runs.
  bool Busy() const { return batch_ != nullptr; }
  // Escape during a batch: asks for a stop at its next safe point.
  void Stop();
  // For the end of the desktop's session (logout, shutdown): a batch that
  // runs stops at its next safe point, its file put back as it was, and
  // the view then quits. Without a batch, does nothing.
  void EndSession();
  // The close box: returns true when the window may close now; during a
  // batch asks for a stop and returns false, and the view closes once the
  // batch is over.
  bool MayClose();

 private:
  class Batch;

  // The lists show the folder as it is now read, standing at place.
  void Shown(const ListPlace& place, bool files_only = false);
  // Drops the pictures kept and asked for: the files are read anew.
  void ForgetPictures();
  // A line for the log, from the conversion or the model.
  void Line(std::string_view line);
  // Says in the log why a path given to open is passed over.
  void PassedOver(const std::string& path, const std::string& why);
  // Returns true when it has ended the program or its event loop after a
  // stop.
  bool EndAfterStop(const char* message);
  // Has the view run task with this model soon, unless the model is gone
  // by then. Any thread.
  void Later(std::function<void(WindowModel&)> task);

  WindowView& view_;
  FolderModel folder_;
  DriveList drives_;
  std::vector<FilterEntry> filters_;
  int filter_ = 0;
  // The pictures of the lines asked for, and those lines in the order
  // they were first asked.
  struct TipPicture {
    int side = 0;
    bool pending = true;
    std::shared_ptr<const MapPicture> picture;
  };
  std::unordered_map<int, TipPicture> pictures_;
  std::deque<int> picture_rows_;
  std::unique_ptr<FileStateReader> reader_;
  Batch* batch_ = nullptr;
  bool check_after_batch_ = false;
  bool close_after_batch_ = false;
  bool session_ends_ = false;
  WindowLog log_;
  LogFile log_file_{StateFolder().empty() ? std::string() : StateFolder() + "/log"};
  LogSink previous_sink_;
  // Lives as long as the model: a task that the view runs later finds it
  // gone.
  std::shared_ptr<WindowModel*> self_;
};

}  // namespace vorbel
