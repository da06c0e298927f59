// Benchmarks of the window, on the offscreen platform:
//   1. listing a folder of 100,000 files: the directory list opens the
//      folder and the file list reads and shows it, painted, while the
//      files' states are being read; then how long the states of all of
//      them take, and how long a page of scrolling takes to paint while
//      they are read;
//   2. a batch of 5,000 small maps with the log showing, against the same
//      batch in one vorbelconv-cli call, alternating the two, each on a
//      fresh copy of the maps (made outside the timing);
//   3. the conversion of one map of 2,048 x 2,048 cells in the window: the
//      longest time in which the window handled no event and so could not
//      repaint, from the press of the button to the end of the batch; on
//      this disk, and on a slow one (every read and write held back to
//      --slow-mbps megabytes a second, as a USB stick takes them).
// Prints the median of each (at least 5 rounds) and the ratio to its goal.
//
//   gui_bench [--files N] [--maps N] [--side N] [--slow-mbps N] [--rounds N] [--dir DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application.h"
#include "filecontrols.h"
#include "main.h"
#include "mapgen.h"
#include "platform.h"
#include "statereader.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The time since the timer started, in milliseconds.
double Millis(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string List(const std::vector<double>& v) {
  std::string s;
  for (double x : v) {
    char one[32];
    std::snprintf(one, sizeof one, "%s%.1f", s.empty() ? "" : " ", x);
    s += one;
  }
  return s;
}

// Copies every file of from into the new directory to.
void FreshCopy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy_file(entry.path(), to / entry.path().filename());
  }
  ::sync();
}

// Runs the command line on names in dir, its output into dir/../cli.log,
// and returns the milliseconds it took, or -1 when it failed.
double RunCli(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<char*> argv;
  std::string cli = VORBEL_CLI_PATH;
  argv.push_back(cli.data());
  std::vector<std::string> copies = names;
  for (std::string& n : copies) argv.push_back(n.data());
  argv.push_back(nullptr);
  const std::string log = (dir.parent_path() / "cli.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  const double ms = Millis(timer);
  fs::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The system's file system, with each read and write taking as long as it
// would at bytes_per_second.
class SlowFileSystem : public vorbel::FileSystem {
 public:
  explicit SlowFileSystem(double bytes_per_second) : rate_(bytes_per_second) {}

  std::unique_ptr<vorbel::FileStream> Open(const std::string& name,
                                           vorbel::OpenMode mode) override {
    return Slow(vorbel::SystemFileSystem().Open(name, mode));
  }
  std::unique_ptr<vorbel::FileStream> Create(const std::string& name) override {
    return Slow(vorbel::SystemFileSystem().Create(name));
  }
  std::unique_ptr<vorbel::FileStream> CreateNew(const std::string& name) override {
    return Slow(vorbel::SystemFileSystem().CreateNew(name));
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return vorbel::SystemFileSystem().RenameNoReplace(from, to);
  }
  bool Remove(const std::string& name, const vorbel::FileIdentity& file) override {
    return vorbel::SystemFileSystem().Remove(name, file);
  }
  bool Exists(const std::string& name) override { return vorbel::SystemFileSystem().Exists(name); }
  std::string ResolveLinks(const std::string& name) override {
    return vorbel::SystemFileSystem().ResolveLinks(name);
  }
  void SyncFolder(const std::string& name) override { vorbel::SystemFileSystem().SyncFolder(name); }

 private:
  class Stream : public vorbel::FileStream {
   public:
    Stream(std::unique_ptr<vorbel::FileStream> inner, double rate)
        : inner_(std::move(inner)), rate_(rate) {}
    int64_t Read(void* buf, int64_t n) override {
      Wait(n);
      return inner_->Read(buf, n);
    }
    void Write(const void* buf, int64_t n) override {
      Wait(n);
      inner_->Write(buf, n);
    }
    void WriteTwo(const void* a, int64_t na, const void* b, int64_t nb) override {
      Wait(na + nb);
      inner_->WriteTwo(a, na, b, nb);
    }
    // Room for an object grows the file, and space set aside is only
    // booked: the disk writes nothing for either.
    void WriteZeros(int64_t n) override { inner_->WriteZeros(n); }
    void Reserve(int64_t pos, int64_t n) override { inner_->Reserve(pos, n); }
    void Unreserve(int64_t pos, int64_t n) override { inner_->Unreserve(pos, n); }
    void Seek(int64_t pos) override { inner_->Seek(pos); }
    void SeekEnd() override { inner_->SeekEnd(); }
    int64_t Position() const override { return inner_->Position(); }
    int64_t Size() const override { return inner_->Size(); }
    void Flush() override { inner_->Flush(); }
    void Sync() override { inner_->Sync(); }
    void Close() override { inner_->Close(); }
    vorbel::FileIdentity Identity() const override { return inner_->Identity(); }
    bool ChangedSinceOpen() const override { return inner_->ChangedSinceOpen(); }
    vorbel::FileAccess Access() const override { return inner_->Access(); }
    void SetAccess(const vorbel::FileAccess& access) override { inner_->SetAccess(access); }
    vorbel::FileIdentity IdentityNow() const override { return inner_->IdentityNow(); }
    void SetModified(int64_t modified_ns) override { inner_->SetModified(modified_ns); }

   private:
    void Wait(int64_t n) const {
      std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(n) / rate_));
    }
    std::unique_ptr<vorbel::FileStream> inner_;
    double rate_;
  };

  std::unique_ptr<vorbel::FileStream> Slow(std::unique_ptr<vorbel::FileStream> inner) {
    return std::make_unique<Stream>(std::move(inner), rate_);
  }

  double rate_;
};

// Notes the times at which the window's events are handled: a timer that
// fires every few milliseconds whenever events are handled at all. Between
// two of those times the window could not repaint, not even after being
// uncovered.
class EventClock : public QObject {
 public:
  explicit EventClock(const QElapsedTimer& clock) : clock_(clock) {
    timer_.setInterval(2);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { times.push_back(Millis(clock_)); });
    timer_.start();
  }
  std::vector<double> times;  // ms on the clock

 private:
  const QElapsedTimer& clock_;
  QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
  int files = 100000, maps = 5000, side = 2048, slow_mbps = 30, rounds = 5;
  std::string base;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files") files = std::atoi(argv[i + 1]);
    if (a == "--maps") maps = std::atoi(argv[i + 1]);
    if (a == "--side") side = std::atoi(argv[i + 1]);
    if (a == "--slow-mbps") slow_mbps = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--rounds") rounds = std::max(5, std::atoi(argv[i + 1]));
    if (a == "--dir") base = argv[i + 1];
  }
  if (base.empty()) base = (fs::current_path() / "gui-bench-work").string();
  vorbel::UseOffscreenPlatform();
  const fs::path work = fs::absolute(base);
  // The window's settings stay in the work folder.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((work / "config").string()));
  int qt_argc = 1;
  vorbel::Application app(qt_argc, argv);

  fs::remove_all(work);
  fs::create_directories(work / "many");
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "map%06d.vbl", i);
    std::ofstream(work / "many" / name);
  }
  vorbel::mapgen::MapParams params;
  params.width = params.height = 8;
  if (!vorbel::mapgen::WriteMapFolder((work / "input").string(), maps, params)) {
    std::fprintf(stderr, "gui_bench: cannot write the maps\n");
    return 2;
  }
  vorbel::mapgen::MapParams big_params;
  big_params.width = big_params.height = static_cast<uint16_t>(side);
  fs::create_directories(work / "big-input");
  if (!vorbel::mapgen::WriteWholeFile((work / "big-input" / "big.vbl").string(),
                                      vorbel::mapgen::MakeMap(big_params))) {
    std::fprintf(stderr, "gui_bench: cannot write the big map\n");
    return 2;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work / "input")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());

  fs::current_path(work);
  vorbel::Tfrmmain form;
  form.show();
  QCoreApplication::processEvents();

  // 1. The listing: from the work directory into the folder, each round;
  // the states are read meanwhile, and a page down is painted while they
  // are.
  std::vector<double> listing, states, pages;
  for (int r = 0; r < rounds; ++r) {
    form.DirectoryListBox1->setDirectory(QString::fromStdString(work.string()));
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    form.DirectoryListBox1->setDirectory(QString::fromStdString((work / "many").string()));
    QCoreApplication::processEvents();
    form.repaint();
    listing.push_back(Millis(timer));
    if (form.LstFiles->count() != files) {
      std::fprintf(stderr, "gui_bench: the list shows %d of %d files\n", form.LstFiles->count(),
                   files);
      return 1;
    }
    QScrollBar* bar = form.LstFiles->verticalScrollBar();
    for (int page = 0; page < 20 && !form.model().StatesRead(); ++page) {
      QElapsedTimer frame;
      frame.start();
      bar->setValue(bar->value() + bar->pageStep());
      QCoreApplication::processEvents();
      form.LstFiles->repaint();
      pages.push_back(Millis(frame));
    }
    while (!form.model().StatesRead())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();
    states.push_back(Millis(timer));
    if (form.LstFiles->state(files - 1) == nullptr) {
      std::fprintf(stderr, "gui_bench: the last file's state is not read\n");
      return 1;
    }
  }

  // 2. The batch, alternating with the command line.
  std::vector<double> window, cli;
  const fs::path copy = work / "batch";
  for (int r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool window_turn = (turn == 0) == (r % 2 == 0);
      FreshCopy(work / "input", copy);
      if (window_turn) {
        form.DirectoryListBox1->setDirectory(QString::fromStdString(copy.string()));
        form.LstFiles->selectAll();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        form.BtnConvertClick();
        QCoreApplication::processEvents();
        form.repaint();
        window.push_back(Millis(timer));
        // A batch of several files ends with its summary.
        const QString last = form.MmoLog->toPlainText().section(u'\n', -1);
        if (last != QStringLiteral("%1 files: %1 converted").arg(maps) &&
            !last.endsWith(QStringLiteral(" converted."))) {
          std::fprintf(stderr, "gui_bench: the window's batch did not finish: %s\n",
                       last.toLocal8Bit().constData());
          return 1;
        }
        form.DirectoryListBox1->setDirectory(QString::fromStdString(work.string()));
      } else {
        const double ms = RunCli(copy, names);
        if (ms < 0) {
          std::fprintf(stderr, "gui_bench: vorbelconv-cli failed\n");
          return 1;
        }
        cli.push_back(ms);
      }
    }
  }

  // 3. The big map: the longest stretch in which the window could not
  // repaint, from the press to the end of the batch, on this disk and on a
  // slow one.
  struct BigRuns {
    std::vector<double> gaps, times;
    size_t turns = 0;  // times the window handled its events
  };
  auto convert_big = [&](BigRuns& runs) {
    FreshCopy(work / "big-input", work / "big");
    form.DirectoryListBox1->setDirectory(QString::fromStdString((work / "big").string()));
    form.LstFiles->selectAll();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    EventClock events(clock);
    form.BtnConvertClick();
    const double end = Millis(clock);
    const QString last = form.MmoLog->toPlainText().section(u'\n', -1);
    if (last != QStringLiteral(" big.vbl converted.")) {
      std::fprintf(stderr, "gui_bench: the big map did not convert: %s\n",
                   last.toLocal8Bit().constData());
      return false;
    }
    double previous = 0, gap = 0;
    for (const double at : events.times) {
      if (at > end) break;
      gap = std::max(gap, at - previous);
      previous = at;
      ++runs.turns;
    }
    runs.gaps.push_back(std::max(gap, end - previous));
    runs.times.push_back(end);
    form.DirectoryListBox1->setDirectory(QString::fromStdString(work.string()));
    return true;
  };
  BigRuns fast, slow;
  for (int r = 0; r < rounds; ++r) {
    if (!convert_big(fast)) return 1;
  }
  {
    SlowFileSystem slow_disk(slow_mbps * 1e6);
    vorbel::FileSystem* previous = vorbel::SetFileSystem(&slow_disk);
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) ok = convert_big(slow);
    vorbel::SetFileSystem(previous);
    if (!ok) return 1;
  }

  const double list_ms = Median(listing);
  const double states_ms = Median(states);
  const double page_ms = pages.empty() ? 0 : Median(pages);
  const double page_max = pages.empty() ? 0 : *std::max_element(pages.begin(), pages.end());
  const double window_ms = Median(window), cli_ms = Median(cli);
  std::printf("%-44s %12s %12s %8s %8s  %s\n", "benchmark", "window", "goal / cli", "ratio", "goal",
              "result");
  std::printf("%-44s %9.1f ms %9.1f ms %7.2fx %8s  %s (each run, ms: %s)\n",
              ("5. list a folder of " + std::to_string(files) + " files").c_str(), list_ms, 1000.0,
              list_ms / 1000.0, "< 1 s", list_ms < 1000.0 ? "met" : "MISSED",
              List(listing).c_str());
  std::printf("%-44s %9.1f ms %12s %8s %8s  (each run, ms: %s)\n",
              ("   the states of all " + std::to_string(files) + " read").c_str(), states_ms, "",
              "", "", List(states).c_str());
  std::printf("%-44s %9.1f ms %9.1f ms %7.2fx %8s  %s (%zu pages, the slowest %.1f ms)\n",
              "   a page down painted while they are read", page_ms, 16.7, page_ms / 16.7,
              "< 1/60 s", page_ms < 16.7 ? "met" : "MISSED", pages.size(), page_max);
  std::printf("%-44s %9.1f ms %9.1f ms %7.2fx %8s  %s (each run, ms: %s | %s)\n",
              ("6. batch of " + std::to_string(maps) + " maps, log showing").c_str(), window_ms,
              cli_ms, window_ms / cli_ms, "<= 1.2x", window_ms <= 1.2 * cli_ms ? "met" : "MISSED",
              List(window).c_str(), List(cli).c_str());
  auto print_big = [&](const std::string& what, const BigRuns& runs) {
    const double gap_ms = Median(runs.gaps);
    std::printf(
        "%-44s %9.1f ms %9.1f ms %7.2fx %8s  %s (each run, ms: %s; the conversion took %s "
        "ms, events handled %.0f times a run)\n",
        what.c_str(), gap_ms, 100.0, gap_ms / 100.0, "<= 100 ms",
        gap_ms <= 100.0 ? "met" : "MISSED", List(runs.gaps).c_str(), List(runs.times).c_str(),
        static_cast<double>(runs.turns) / rounds);
  };
  const std::string map = std::to_string(side) + "x" + std::to_string(side) + " map";
  print_big("8. longest wait to repaint, " + map, fast);
  print_big("   the same, a disk of " + std::to_string(slow_mbps) + " MB/s", slow);
  fs::current_path(work.parent_path());
  fs::remove_all(work);
  return 0;
}
