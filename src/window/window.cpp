#include "window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "filestate.h"
#include "log.h"
#include "mask.h"
#include "outcome.h"
#include "pathnames.h"
#include "platform.h"
#include "restore.h"
#include "stop.h"
#include "version.h"

namespace vorbel {

namespace {

// The log is painted at most this often while a batch runs, so that a batch
// of thousands of small files is not slowed down by painting.
constexpr std::chrono::milliseconds kRepaintInterval{50};

// Returns the root of the system that holds path: "/", or "C:/".
std::string RootOf(const std::string& path) {
  const size_t root = RootLength(path);
  return root > 0 ? AbsolutePath(path.substr(0, root), "/") : std::string("/");
}

// A folder longer than this many characters shows in the title shortened.
constexpr size_t kTitleFolderLength = 80;

}  // namespace

std::string WindowTitle(std::string_view folder) {
  std::string title = std::string(kProgramName) + " v" + std::string(kProgramVersion);
  if (folder.empty()) return title;
  const std::string shown = Escaped(NativePath(std::string(folder)));
  // Shortened by characters, not bytes, so that no character is cut.
  std::vector<size_t> starts;  // of each character
  for (size_t i = 0; i < shown.size(); ++i) {
    if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  title += " - ";
  if (starts.size() <= kTitleFolderLength) return title + shown;
  const size_t keep = kTitleFolderLength - 3;
  const size_t front = keep / 2, back = keep - front;
  return title + shown.substr(0, starts[front]) + "..." +
         shown.substr(starts[starts.size() - back]);
}

std::vector<FilterEntry> ParseFilter(std::string_view filter) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t bar = filter.find('|');
    parts.push_back(filter.substr(0, bar));
    if (bar == std::string_view::npos) break;
    filter.remove_prefix(bar + 1);
  }
  std::vector<FilterEntry> entries;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    entries.push_back({std::string(parts[i]), std::string(parts[i + 1])});
  }
  return entries;
}

// One batch: the view busy, the reader of states paused (it holds each
// file it reads as the conversion does), the caption telling how far the
// batch is. Everything is restored when the batch ends, also when an
// exception ends it.
//
// Lines written during a batch are gathered and go into the log as one
// block at each paint, at most every kRepaintInterval: laying out and
// scrolling the log once per line would cost a batch of small files more
// than their conversion. What the window shows is the same, since a line
// appears on the screen only at a paint anyway; the lines still waiting
// go into the log when the batch ends, before any message box shows.
class WindowModel::Batch {
 public:
  Batch(WindowModel& model, BatchKind kind, int files) : model_(model), progress_(kind, files) {
    model_.reader_->Pause();
    model_.batch_ = this;
    model_.view_.BatchBegins();
    caption_ = progress_.Caption(Now());
    model_.view_.ShowCaption(caption_);
    previous_observer_ = SetProgressObserver([this](int64_t done, int64_t total) {
      progress_.Progress(done, total);
      PaintIfDue();
    });
  }

  ~Batch() {
    try {
      Flush();
    } catch (...) {
      // Out of memory for the last lines: the log keeps what it has.
    }
    SetProgressObserver(std::move(previous_observer_));
    model_.view_.BatchEnds();
    model_.batch_ = nullptr;
    // The files' looks follow what the batch made of them, and so do their
    // pictures.
    model_.ForgetPictures();
    model_.reader_->Again();
    model_.reader_->Resume();
    if (model_.check_after_batch_) {
      model_.check_after_batch_ = false;
      model_.Later([](WindowModel& m) { m.CheckFolder(); });
    }
    // A request to close that came during the batch is carried out now,
    // as it would have been had it waited in the queue.
    if (model_.close_after_batch_) {
      model_.close_after_batch_ = false;
      model_.Later([](WindowModel& m) { m.view_.Close(); });
    }
  }

  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Tells that the batch begins its file-th file, counted from 1.
  void Begin(int file) { progress_.Begin(file, Now()); }

  // Takes a line for the log and paints when the last paint is long
  // enough ago.
  void Line(std::string_view line) {
    if (!pending_.empty()) pending_ += '\n';
    pending_ += line;
    PaintIfDue();
  }

 private:
  static BatchProgress::Clock::time_point Now() { return BatchProgress::Clock::now(); }

  // Paints the window when the last paint is long enough ago. Called for
  // each line, and at each safe point of a conversion, so that a big map,
  // which writes no line for a while, keeps neither the window nor the
  // desktop's requests (the end of the session) waiting.
  void PaintIfDue() {
    const auto now = Now();
    if (painted_ && now - last_paint_ < kRepaintInterval) return;
    Flush();
    std::string caption = progress_.Caption(now);
    if (caption != caption_) {
      caption_ = std::move(caption);
      model_.view_.ShowCaption(caption_);
    }
    model_.view_.Pump();
    painted_ = true;
    last_paint_ = Now();
  }

  // Appends the gathered lines to the log in one block.
  void Flush() {
    if (pending_.empty()) return;
    std::string block;
    block.swap(pending_);
    model_.view_.AppendLog(block);
  }

  WindowModel& model_;
  BatchProgress progress_;
  std::string caption_;  // shown now
  std::string pending_;  // lines written since the last paint, joined by '\n'
  bool painted_ = false;
  BatchProgress::Clock::time_point last_paint_{};
  ProgressObserver previous_observer_;
};

WindowModel::WindowModel(WindowView& view)
    : view_(view), filters_(ParseFilter(kFormFilter)), self_(std::make_shared<WindowModel*>(this)) {
  folder_.SetMask(filters_.front().mask);
  reader_ =
      std::make_unique<FileStateReader>([this] { Later([](WindowModel& m) { m.TakeStates(); }); });
  previous_sink_ = SetLogSink([this](std::string_view line) { Line(line); });
}

WindowModel::~WindowModel() {
  SetLogSink(std::move(previous_sink_));
  // The reader ends first: nothing it finds may reach a model half gone.
  reader_.reset();
}

void WindowModel::Later(std::function<void(WindowModel&)> task) {
  std::weak_ptr<WindowModel*> self = self_;
  view_.Post([self, task = std::move(task)] {
    if (const std::shared_ptr<WindowModel*> model = self.lock()) task(**model);
  });
}

void WindowModel::Line(std::string_view line) {
  const std::string& shown = log_.Add(line);
  if (!log_.Shows(shown)) return;
  if (batch_ != nullptr) {
    batch_->Line(shown);
  } else {
    view_.AppendLog(shown);
  }
}

void WindowModel::PassedOver(const std::string& path, const std::string& why) {
  Line("- " + NativePath(path) + " " + why + "; it is passed over.");
}

void WindowModel::SetOnlyProblems(bool only) {
  if (only == log_.OnlyProblems()) return;
  log_.SetOnlyProblems(only);
  view_.ClearLog();
  const std::string shown = log_.Shown();
  if (!shown.empty()) view_.AppendLog(shown);
}

void WindowModel::SaveLog(const std::string& name) const { WriteTextFile(name, log_.Text()); }

std::string WindowModel::LogSaveName() const { return JoinPath(folder_.Path(), "vorbelconv.log"); }

void WindowModel::Start(const StartFolders& start) {
  if (!start.arguments.empty()) {
    try {
      OpenPaths(start.arguments);
    } catch (const std::runtime_error&) {
      // A folder that cannot be entered: the window starts as without them.
    }
  }
  if (!folder_.Path().empty()) return;
  std::vector<std::string> starts;
  if (start.arguments.empty() && !start.here.empty() && SamePlace(start.here, start.home) &&
      !start.last.empty() && IsFolder(start.last)) {
    starts.push_back(start.last);
  }
  if (!start.here.empty()) starts.push_back(start.here);
  if (!start.home.empty()) starts.push_back(start.home);
  starts.push_back(RootOf(start.here.empty() ? start.home : start.here));
  for (size_t i = 0; i < starts.size(); ++i) {
    try {
      OpenFolder(starts[i]);
      return;
    } catch (const std::runtime_error&) {
      if (i + 1 == starts.size()) throw;
    }
  }
}

void WindowModel::OpenPaths(const std::vector<std::string>& paths) {
  const std::string here = CurrentFolder();
  std::vector<std::string> existing, given;  // absolute, and as given
  for (const std::string& path : paths) {
    std::string full = AbsolutePath(path, here);
    if (!NameExists(full)) {
      PassedOver(path, "does not exist");
      continue;
    }
    existing.push_back(std::move(full));
    given.push_back(path);
  }
  if (existing.empty()) return;
  const auto folder = std::find_if(existing.begin(), existing.end(), IsFolder);
  if (folder != existing.end()) {
    OpenFolder(*folder);
    const size_t opened = static_cast<size_t>(folder - existing.begin());
    for (size_t i = 0; i < existing.size(); ++i) {
      if (i == opened) continue;
      PassedOver(given[i], IsFolder(existing[i]) ? "is a second folder, and one folder opens"
                                                 : "is no folder, and a folder opens");
    }
    return;
  }
  folder_.Open(ParentPath(existing.front()));
  const std::string& shown = folder_.Path();
  std::vector<std::string> names;
  std::vector<size_t> elsewhere;
  for (size_t i = 0; i < existing.size(); ++i) {
    if (SamePlace(ParentPath(existing[i]), shown)) {
      names.push_back(LastPart(existing[i]));
    } else {
      elsewhere.push_back(i);
    }
  }
  // The filter box shows every file when the chosen filter hides one.
  auto all_match = [&](const std::string& mask) {
    const NameMask m(mask);
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& n) { return m.Matches(n); });
  };
  if (!all_match(filters_[static_cast<size_t>(filter_)].mask)) {
    for (size_t i = 0; i < filters_.size(); ++i) {
      if (!all_match(filters_[i].mask)) continue;
      filter_ = static_cast<int>(i);
      folder_.SetMask(filters_[i].mask);
      view_.ShowFilter(filter_);
      break;
    }
  }
  ListPlace place;
  place.selected = folder_.RowsOf(names);
  if (!place.selected.empty()) place.current = place.selected.front();
  Shown(place);
  view_.FocusFiles();
  for (const size_t i : elsewhere) PassedOver(given[i], "is not in " + NativePath(shown));
}

void WindowModel::OpenFolder(const std::string& path) {
  folder_.Open(path);
  Shown({});
}

void WindowModel::OpenFolderLine(int line) {
  const std::vector<FolderLine>& lines = folder_.FolderLines();
  if (line < 0 || static_cast<size_t>(line) >= lines.size()) return;
  OpenFolder(lines[static_cast<size_t>(line)].path);
}

void WindowModel::OpenParent() {
  const std::string parent = ParentPath(folder_.Path());
  if (!parent.empty()) OpenFolder(parent);
}

void WindowModel::Refresh() {
  CheckFolder();
  ListPlace place = view_.FilePlace();
  if (folder_.Reread(&place)) Shown(place);
}

void WindowModel::CheckFolder() {
  if (Busy()) {
    check_after_batch_ = true;
    return;
  }
  const std::string gone = folder_.LeaveIfGone();
  if (gone.empty()) return;
  Shown({});
  Line("- The folder " + NativePath(gone) + " is gone; showing " + NativePath(folder_.Path()) +
       ".");
}

void WindowModel::CameBack() {
  if (Busy()) return;
  CheckFolder();
  if (!folder_.ChangedSinceRead()) return;
  ListPlace place = view_.FilePlace();
  if (folder_.Reread(&place)) Shown(place);
}

void WindowModel::ChooseFilter(int index) {
  if (index < 0 || static_cast<size_t>(index) >= filters_.size()) return;
  filter_ = index;
  folder_.SetMask(filters_[static_cast<size_t>(index)].mask);
  Shown({}, true);
}

void WindowModel::SetDrives(std::vector<DriveEntry> drives) {
  drives_.SetDrives(std::move(drives));
  view_.ShowDrive(drives_.DriveOf(folder_.Path()));
}

void WindowModel::ChooseDrive(int index) {
  if (index < 0 || static_cast<size_t>(index) >= drives_.Drives().size()) return;
  try {
    OpenFolder(drives_.FolderToShow(index));
  } catch (...) {
    view_.ShowDrive(drives_.DriveOf(folder_.Path()));  // the drive that is still shown
    throw;
  }
}

void WindowModel::Shown(const ListPlace& place, bool files_only) {
  ForgetPictures();
  reader_->Start(folder_.Path(), folder_.FileNames());
  if (files_only) {
    view_.ShowFiles(place);
    return;
  }
  const int drive = drives_.FolderShown(folder_.Path());
  view_.ShowFolder(place);
  if (drive >= 0) view_.ShowDrive(drive);
  view_.ShowTitle(WindowTitle(folder_.Path()));
}

void WindowModel::PreferRows(int first, int last) { reader_->Prefer(first, last); }

void WindowModel::TakeStates() {
  std::vector<FileStateReader::Result> results = reader_->Take();
  if (!results.empty()) {
    for (FileStateReader::Result& r : results) folder_.SetState(r.row, std::move(r.state));
    view_.ShowStates();
  }
  for (FileStateReader::Picture& p : reader_->TakePictures()) {
    const auto it = pictures_.find(p.row);
    if (it == pictures_.end() || it->second.side != p.side) continue;  // no longer wanted so
    it->second.pending = false;
    it->second.picture = std::move(p.picture);
    view_.ShowPicture(p.row);
  }
}

const MapPicture* WindowModel::PictureOf(int row, int side, bool* pending) {
  if (pending != nullptr) *pending = false;
  const FileState* state = folder_.State(row);
  // The maps of either version, also those that the conversion refuses
  // for what lies beside them or for their size.
  if (state == nullptr) return nullptr;
  switch (state->outcome) {
    case Outcome::kConvertible:
    case Outcome::kAlreadyConverted:
    case Outcome::kBackupTaken:
    case Outcome::kTooLarge:
      break;
    default:
      return nullptr;
  }
  auto it = pictures_.find(row);
  if (it == pictures_.end() || it->second.side != side) {
    if (it == pictures_.end()) {
      if (picture_rows_.size() >= kPicturesKept) {
        pictures_.erase(picture_rows_.front());
        picture_rows_.pop_front();
      }
      picture_rows_.push_back(row);
    }
    TipPicture& asked = pictures_[row];
    asked = TipPicture{side, true, nullptr};
    reader_->AskPicture(row, side);
    if (pending != nullptr) *pending = true;
    return nullptr;
  }
  if (pending != nullptr) *pending = it->second.pending;
  return it->second.picture.get();
}

void WindowModel::ForgetPictures() {
  pictures_.clear();
  picture_rows_.clear();
}

bool WindowModel::StatesRead() const { return reader_->Idle(); }

std::string WindowModel::StateTextOf(int row) const {
  const FileState* state = folder_.State(row);
  return state != nullptr ? StateTip(*state, folder_.FileName(row)) : std::string();
}

std::string WindowModel::FileDescriptionOf(int row) const {
  std::string text = StateTextOf(row);
  return text.empty() ? std::string(kNotLookedAt) : text;
}

bool WindowModel::HasBackupAmong(const std::vector<int>& rows) {
  // The reader of the states opens the same backups, and each open holds
  // its file alone: it waits meanwhile.
  const PausedReading paused(*reader_);
  // The shown folder, opened at the first line that is asked here.
  std::shared_ptr<vorbel::Folder> shown;
  for (const int row : rows) {
    if (row < 0 || row >= folder_.FileCount()) continue;
    // A line whose state is not read yet is asked here and now.
    if (const FileState* state = folder_.State(row)) {
      if (state->has_backup) return true;
      continue;
    }
    try {
      const std::string& name = folder_.FileName(row);
      if (!shown) shown = PlaceIn(CurrentFileSystem(), folder_.Path(), name).folder;
      if (HasBackup({shown, name})) return true;
    } catch (const std::exception&) {
      // Not known to have one.
    }
  }
  return false;
}

void WindowModel::RunBatch(BatchKind kind, const std::vector<int>& rows) {
  // The list is not read again while the batch runs: the names are taken
  // as the list showed them when the batch began.
  std::vector<int> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::string> names;
  for (const int row : sorted) {
    if (row >= 0 && row < folder_.FileCount()) names.push_back(folder_.FileName(row));
  }
  // A press with nothing selected changes nothing, not even the log.
  if (names.empty()) return;
  log_.Clear();
  view_.ClearLog();
  ClearStop();  // a stop asked for before the batch is none of its business
  const std::string folder = folder_.Path();
  const int count = static_cast<int>(names.size());
  BatchSummary summary(count);
  // The last lines of the batch, also on the way out of an error; then
  // every line of it goes into the log file.
  auto record = [&] { log_file_.Append(BatchHead(BatchVerb(kind), folder), log_.Lines()); };
  auto finish = [&](bool stopped) {
    if (stopped) Log(kStoppedLine);
    if (count > 1) Line(summary.Line());
    record();
  };
  bool stopped = false;
  // The shown folder, opened once at the batch's first file: every file is
  // worked on in it, whatever happens meanwhile to the names that lead to
  // it. Messages name the files by their bare names. A folder that cannot
  // be opened is the first file's error.
  std::shared_ptr<vorbel::Folder> shown;
  try {
    Batch batch(*this, kind, count);
    for (size_t i = 0; i < names.size(); ++i) {
      // A stop that came once the file before was finished.
      if (i > 0 && StopRequested()) {
        stopped = true;
        break;
      }
      batch.Begin(static_cast<int>(i) + 1);
      FileReport report;
      try {
        if (!shown) shown = PlaceIn(CurrentFileSystem(), folder, names[i]).folder;
        const FilePlace place{shown, names[i]};
        switch (kind) {
          case BatchKind::kConvert:
            report = ConvertFile(place, names[i]);
            break;
          case BatchKind::kCheck:
            report = DryRunFile(place, names[i]);
            break;
          case BatchKind::kRestore:
            report = RestoreFile(place, names[i]);
            break;
        }
      } catch (const EStopped&) {
        summary.Add(SummaryOf(FileReport(Outcome::kStopped)));
        throw;
      } catch (...) {
        summary.Add(SummaryOf(FileReport(Outcome::kFailed)));
        throw;
      }
      summary.Add(SummaryOf(report));
    }
  } catch (const EStopped& e) {
    // The file in work is as it was again, and the batch is over.
    if (StopSignal() != 0 || session_ends_) record();
    if (EndAfterStop(e.what())) return;
    // A stop of the window's own: the log says what became of the file in
    // work, and that the batch ends here.
    Log(std::string("- ") + e.what());
    finish(true);
    ClearStop();
    return;
  } catch (const std::exception& e) {
    // The message box shows the error; the log tells it too, and that the
    // files after it are left alone.
    Log(std::string("- ") + e.what());
    finish(true);
    ClearStop();
    throw;
  }
  if (StopSignal() != 0 || session_ends_) {
    record();
    if (EndAfterStop(nullptr)) return;
  }
  finish(stopped);
  // A stop after the last safe point of the last file finds nothing left
  // to stop.
  ClearStop();
}

void WindowModel::Stop() {
  if (Busy()) RequestStop();
}

void WindowModel::EndSession() {
  if (!Busy()) return;
  session_ends_ = true;
  RequestStop();
}

bool WindowModel::MayClose() {
  if (!Busy()) return true;
  close_after_batch_ = true;
  RequestStop();
  return false;
}

bool WindowModel::EndAfterStop(const char* message) {
  if (const int sig = StopSignal(); sig != 0) {
    if (message != nullptr) {
      std::fputs("vorbelconv: ", stderr);
      std::fputs(message, stderr);
      std::fputc('\n', stderr);
    }
    EndAsSignal(sig);
  }
  if (!session_ends_) return false;
  session_ends_ = false;
  view_.Quit();
  return true;
}

}  // namespace vorbel
