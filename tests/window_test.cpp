// The window without its toolkit: the shown folder and its files' states,
// the batches with their captions, stops and last lines, the start, the
// filter and the drives, through a view that only records what it is told.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch.h"
#include "contrast.h"
#include "convert.h"
#include "drives.h"
#include "folder.h"
#include "layout.h"
#include "log.h"
#include "mappicture.h"
#include "mask.h"
#include "pathnames.h"
#include "platform.h"
#include "statereader.h"
#include "stop.h"
#include "support/fault_fs.h"
#include "support/test_support.h"
#include "window.h"

namespace vorbel {
namespace {

using test::AppendBytes;
using test::AppendU16;
using test::Bytes;
using test::Concat;
using test::FileExists;
using test::OneCellOldMap;
using test::PathOf;
using test::ReadFile;
using test::TempDir;
using test::V0Object;
using test::WriteFile;

// A view that notes what the model tells it and runs posted tasks when
// the test asks.
class RecordingView : public WindowView {
 public:
  void ShowFolder(const ListPlace& at) override {
    ++folders_shown;
    place = at;
  }
  void ShowFiles(const ListPlace& at) override { place = at; }
  void ShowStates() override { ++states_shown; }
  void ShowPicture(int row) override { pictures_shown.push_back(row); }
  ListPlace FilePlace() const override { return place; }
  void FocusFiles() override { focused = true; }
  void ShowFilter(int index) override { filter = index; }
  void ShowDrive(int index) override { drive = index; }
  void ShowTitle(const std::string& text) override { title = text; }
  void AppendLog(const std::string& lines) override {
    size_t start = 0;
    while (true) {
      const size_t end = lines.find('\n', start);
      log.push_back(lines.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  void ClearLog() override { log.clear(); }
  void BatchBegins() override { busy = true; }
  void ShowCaption(const std::string& caption) override { captions.push_back(caption); }
  void Pump() override {
    ++pumps;
    if (on_pump) on_pump();
  }
  void BatchEnds() override { busy = false; }
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void Close() override { closed = true; }
  void Quit() override { quit = true; }

  // Runs the tasks posted so far, as the view's event loop would.
  void RunPosted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  ListPlace place;
  int folders_shown = 0, states_shown = 0, pumps = 0;
  int filter = -1, drive = -1;
  bool focused = false, busy = false, closed = false, quit = false;
  std::vector<std::string> log, captions;
  std::string title;
  std::vector<int> pictures_shown;
  std::function<void()> on_pump;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

std::string Clean(const std::string& path) { return AbsolutePath(path, "/"); }

class WindowModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearStop();
    // Each batch's lines go to a log file of the test's own.
    model_.SetLogFile(state_ / "vorbelconv/log");
  }

  // Starts the model in the test's folder.
  void Open() { model_.OpenFolder(dir_.path()); }

  // Runs posted tasks until every file's state is read and taken.
  void WaitForStates() {
    for (int i = 0; i < 2000 && !model_.StatesRead(); ++i) {
      view_.RunPosted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    view_.RunPosted();
    ASSERT_TRUE(model_.StatesRead());
  }

  // Runs posted tasks until the view is told of a line's picture.
  void WaitForPicture(int row) {
    view_.pictures_shown.clear();
    for (int i = 0; i < 2000 && view_.pictures_shown.empty(); ++i) {
      view_.RunPosted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(view_.pictures_shown, std::vector<int>{row});
  }

  std::vector<int> Rows(const std::vector<std::string>& names) {
    return model_.Folder().RowsOf(names);
  }

  // Reads a file of the folder while the reader of states holds none (on
  // Windows its open keeps every other opener out).
  Bytes Read(const std::string& name) {
    const PausedReading paused(model_.Reader());
    return ReadFile(dir_ / name);
  }

  bool Converted(const std::string& name) {
    const Bytes bytes = Read(name);
    return bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) == "KVX1";
  }

  TempDir dir_;
  TempDir state_;
  RecordingView view_;
  WindowModel model_{view_};
};

TEST(MaskTest, PatternsIgnoreCaseAndStarDotStarIsEveryFile) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"map.vbl", "*.vbl", true},
      {"MAP.VBL", "*.vbl", true},       // letter case does not count
      {".vbl", "*.vbl", true},          // '*' may be empty; dot files count
      {"map.vbl.bak", "*.vbl", false},  // the pattern runs to the end
      {"map.vblx", "*.vbl", false},
      {"vbl", "*.vbl", false},
      {"README", "*.*", true},  // "*.*" is every file, dot or none
      {"a.b.c", "*.*", true},
      {"x.txt", "*.vbl;*.txt", true},  // a list of patterns
      {"x.doc", "*.vbl; *.txt", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"aXbXc", "a*b*c", true},
      {"aXbX", "a*b*c", false},
      {"anything", "", true},
      {"caf\xc3\xa9.vbl", "caf?.vbl", true},  // '?' is one character, not one byte
      {"caf\xe9.vbl", "caf?.vbl", true},      // a Latin-1 byte is a character of its own
      {"caf\xe9.vbl", "*.VBL", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameMask(c.mask).Matches(c.name), c.matches) << c.name << " ~ " << c.mask;
  }
  EXPECT_TRUE(MatchesPattern("Karte.VBL", "k*.vbl"));
  EXPECT_FALSE(MatchesPattern("Karte.vbl", "*.vbl;*.txt"));  // one pattern: ';' is a character
}

TEST(SortTest, NamesSortByLettersWhateverTheirCase) {
  std::vector<std::string> names = {"b.vbl", "A.vbl", "a.vbl",  "_x.vbl",
                                    "B.VBL", ".vbl",  "10.vbl", "9.vbl"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{".vbl", "10.vbl", "9.vbl", "_x.vbl", "A.vbl", "a.vbl",
                                             "B.VBL", "b.vbl"}));
  // Two names that both show a replacement character keep their bytes' order.
  EXPECT_TRUE(NameLess("\xe9.vbl", "\xfc.vbl"));
  EXPECT_FALSE(NameLess("\xfc.vbl", "\xe9.vbl"));
}

TEST(DriveTest, RootFirstThenMediaThenSharesThenOtherDisks) {
  const std::vector<MountEntry> mounts = {
      {"/dev/sdb1", "/media/ann/USB STICK", "vfat", "USB STICK"},
      {"proc", "/proc", "proc", ""},
      {"/dev/sda2", "/home", "ext4", ""},
      {"tmpfs", "/tmp", "tmpfs", ""},
      {"/dev/sda1", "/boot/efi", "vfat", ""},
      {"/dev/loop3", "/snap/core/1", "squashfs", ""},
      {"/dev/sr0", "/media/ann/CDROM", "iso9660", "OLD MAPS"},  // a CD of old maps
      {"/dev/sdc1", "/run/media/ann/DATA", "ext4", ""},         // no label: its folder
      {"/dev/sda3", "/", "ext4", "system"},
      {"/dev/sda2", "/home", "ext4", ""},  // a second mount of the same place
      {"/dev/sda3", "/var/lib/docker", "ext4", ""},
      {"fileserver:/export/maps", "/mnt/maps", "nfs4", ""},
      {"//nas/share", "/mnt/nas/", "cifs", ""},
      {"ann@host:", "/home/ann/remote", "fuse.sshfs", ""},
      {"portal", "/run/user/1000/doc", "fuse.portal", ""},  // serves programs, holds no maps
      {"gvfsd-fuse", "/run/user/1000/gvfs", "fuse.gvfsd-fuse", ""},  // the desktop's shares
      {"//nas/secret", "/run/secret", "cifs", ""},                   // in a system folder
      {"lxcfs", "/var/lib/lxcfs", "fuse.lxcfs", ""},
      {"overlay", "/", "overlay", ""},
  };
  std::string roots, texts;
  for (const DriveEntry& d : DrivesFromMounts(mounts)) {
    roots += (roots.empty() ? "" : ",") + d.root_path;
    texts += (texts.empty() ? "" : ",") + d.text;
  }
  EXPECT_EQ(roots,
            "/,/media/ann/CDROM,/media/ann/USB STICK,/run/media/ann/DATA,"
            "/home/ann/remote,/mnt/maps,/mnt/nas,/run/user/1000/gvfs,/home");
  EXPECT_EQ(texts, "/,OLD MAPS,USB STICK,DATA,remote,maps,nas,gvfs,home");
  // With no mounts known at all, "/" is still there.
  EXPECT_EQ(DrivesFromMounts({}).size(), 1u);
}

TEST(DriveTest, ADriveShowsItsLastFolderWhileThatIsThere) {
  TempDir dir;
  const std::string root = Clean(dir.path());
  std::filesystem::create_directories(PathOf(dir / "a/b"));
  DriveList drives;
  drives.SetDrives({{root, "maps"}, {root + "/a", "a"}});
  EXPECT_EQ(drives.DriveOf(root + "/a/b"), 1);  // the longest root that holds it
  EXPECT_EQ(drives.DriveOf(root + "x"), -1);    // "ROOTx" is not inside ROOT
  EXPECT_EQ(drives.FolderToShow(0), root);
  EXPECT_EQ(drives.FolderShown(root + "/a/b"), 1);
  EXPECT_EQ(drives.FolderToShow(1), root + "/a/b");
  std::filesystem::remove(PathOf(dir / "a/b"));
  EXPECT_EQ(drives.FolderToShow(1), root + "/a");
}

TEST(PathTest, PathsAreMadeAbsoluteAndCleanWithoutTheDisk) {
  struct Case {
    const char* path;
    const char* base;
    const char* absolute;
  };
  const Case cases[] = {
      {"a/./b//c", "/x", "/x/a/b/c"},
      {"../..", "/x/y", "/"},
      {"/a/b/..", "/x", "/a"},
      {"..", "/", "/"},  // nothing above the root
      {"C:/maps/../old", "/x", "C:/old"},
  };
  for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.path, c.base), c.absolute) << c.path;
  EXPECT_EQ(ParentPath("/a/b"), "/a");
  EXPECT_EQ(ParentPath("/a"), "/");
  EXPECT_EQ(ParentPath("/"), "");
  EXPECT_EQ(ParentPath("C:/a"), "C:/");
  EXPECT_EQ(LastPart("/a/b"), "b");
  EXPECT_EQ(LastPart("/"), "/");
}

TEST(FilterTest, TheFormsFilterHasTwoEntries) {
  const std::vector<FilterEntry> entries = ParseFilter(kFormFilter);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, "Vorbel files (*.vbl)");
  EXPECT_EQ(entries[0].mask, "*.vbl");
  EXPECT_EQ(entries[1].description, "All files (*.*)");
  EXPECT_EQ(entries[1].mask, "*.*");
  EXPECT_EQ(ParseFilter("odd|*.a|left over").size(), 1u);  // a description without its mask
}

TEST(CaptionTest, TheCaptionTellsTheFileAndLaterItsPerCent) {
  using namespace std::chrono_literals;
  const auto t0 = BatchProgress::Clock::now();
  BatchProgress progress(BatchKind::kRestore, 24);
  progress.Begin(3, t0);
  progress.Progress(45, 100);
  EXPECT_EQ(progress.Caption(t0 + 100ms), "Restoring 3 of 24...");  // not long enough yet
  EXPECT_EQ(progress.Caption(t0 + 300ms), "Restoring 3 of 24 (45 %)...");
  progress.Begin(4, t0 + 300ms);  // a new file starts without a per cent
  EXPECT_EQ(progress.Caption(t0 + 900ms), "Restoring 4 of 24...");
  EXPECT_EQ(BatchVerb(BatchKind::kConvert), "Converting");
  EXPECT_EQ(BatchVerb(BatchKind::kCheck), "Checking");
}

TEST_F(WindowModelTest, TheListsShowTheFolderItsSubfoldersAndTheMatchingFilesInOrder) {
  WriteFile(dir_ / "b.vbl", OneCellOldMap());
  WriteFile(dir_ / "A.VBL", OneCellOldMap());
  WriteFile(dir_ / "notes.txt", {'x'});
  std::filesystem::create_directory(PathOf(dir_ / "zeta"));
  std::filesystem::create_directory(PathOf(dir_ / "Alpha"));
  const std::string here = CurrentFolder();
  Open();
  const FolderModel& folder = model_.Folder();
  EXPECT_EQ(folder.Path(), Clean(dir_.path()));
  EXPECT_EQ(folder.FileNames(), (std::vector<std::string>{"A.VBL", "b.vbl"}));
  // The path from the root down, then the subfolders, one level deeper.
  const std::vector<FolderLine>& lines = folder.FolderLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().level, 0);
  EXPECT_EQ(lines[static_cast<size_t>(folder.ShownLine())].path, folder.Path());
  const FolderLine& alpha = lines[lines.size() - 2];
  EXPECT_EQ(alpha.text, "Alpha");
  EXPECT_FALSE(alpha.open);
  EXPECT_EQ(alpha.level, lines[static_cast<size_t>(folder.ShownLine())].level + 1);
  EXPECT_EQ(lines.back().text, "zeta");
  EXPECT_EQ(view_.folders_shown, 1);
  // The process's current folder is never the window's business.
  EXPECT_EQ(CurrentFolder(), here);

  model_.ChooseFilter(1);
  EXPECT_EQ(folder.FileNames(), (std::vector<std::string>{"A.VBL", "b.vbl", "notes.txt"}));
  EXPECT_EQ(view_.folders_shown, 1) << "a filter reads only the file list again";
}

#ifndef _WIN32
TEST_F(WindowModelTest, LinksCountAsWhatTheyLeadToAndOtherEntriesAreLeftOut) {
  WriteFile(dir_ / "real.vbl", OneCellOldMap());
  std::filesystem::create_directory(PathOf(dir_ / "sub"));
  std::filesystem::create_symlink("real.vbl", PathOf(dir_ / "link.vbl"));
  std::filesystem::create_symlink("nowhere", PathOf(dir_ / "dangling.vbl"));
  std::filesystem::create_symlink("sub", PathOf(dir_ / "linked"));
  ASSERT_EQ(::mkfifo((dir_ / "pipe.vbl").c_str(), 0600), 0);
  Open();
  EXPECT_EQ(model_.Folder().FileNames(), (std::vector<std::string>{"link.vbl", "real.vbl"}));
  std::vector<std::string> folders;
  for (const FolderLine& line : model_.Folder().FolderLines()) {
    if (!line.open) folders.push_back(line.text);
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"linked", "sub"}));
}
#endif

TEST_F(WindowModelTest, AFolderThatCannotBeEnteredChangesNothing) {
  WriteFile(dir_ / "a.vbl", OneCellOldMap());
  Open();
  const std::string missing = Clean(dir_ / "missing");
  try {
    model_.OpenFolder(missing);
    FAIL() << "opened a folder that is not there";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open directory " + NativePath(missing));
  }
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_.path()));
  EXPECT_EQ(model_.Folder().FileNames(), std::vector<std::string>{"a.vbl"});
  EXPECT_EQ(view_.folders_shown, 1);
}

TEST_F(WindowModelTest, AReadOfTheSameFolderKeepsStatesAndPlaceOnTheirNames) {
  WriteFile(dir_ / "b.vbl", OneCellOldMap());
  WriteFile(dir_ / "d.vbl", {'n', 'o'});
  WriteFile(dir_ / "e.vbl", OneCellOldMap());
  Open();
  WaitForStates();
  EXPECT_FALSE(model_.Folder().ChangedSinceRead());
  view_.place.selected = Rows({"b.vbl", "e.vbl"});
  view_.place.current = Rows({"e.vbl"}).front();
  view_.place.top = Rows({"d.vbl"}).front();
  // A new file above them all moves every line down by one.
  WriteFile(dir_ / "a.vbl", OneCellOldMap());
  EXPECT_TRUE(model_.Folder().ChangedSinceRead());
  model_.CameBack();
  const FolderModel& folder = model_.Folder();
  ASSERT_EQ(folder.FileNames(), (std::vector<std::string>{"a.vbl", "b.vbl", "d.vbl", "e.vbl"}));
  EXPECT_EQ(view_.place.selected, (std::vector<int>{1, 3}));
  EXPECT_EQ(view_.place.current, 3);
  EXPECT_EQ(view_.place.top, 2);
  // The states read so far show until they are read anew; the new file's
  // is not read yet.
  EXPECT_EQ(folder.State(0), nullptr);
  ASSERT_NE(folder.State(2), nullptr);
  EXPECT_EQ(folder.State(2)->outcome, Outcome::kNotAMap);
  EXPECT_TRUE(folder.Refused(2));
  EXPECT_FALSE(folder.Refused(1));
  EXPECT_FALSE(folder.ChangedSinceRead());
}

TEST_F(WindowModelTest, EachFileGetsItsStateOffTheWindowsThreadNamedByItsBareName) {
  WriteFile(dir_ / "old.vbl", OneCellOldMap());
  WriteFile(dir_ / "new.vbl", {'K', 'V', 'X', '1'});
  WriteFile(dir_ / "held.vbl", OneCellOldMap());
  WriteFile(dir_ / "taken.vbl", OneCellOldMap());
  WriteFile(dir_ / "taken.bak", {'x'});
  // Held as a conversion holds a file, by another opener.
  const std::unique_ptr<FileStream> held =
      SystemFileSystem().Open(dir_ / "held.vbl", OpenMode::kRead);
  Open();
  WaitForStates();
  EXPECT_GT(view_.states_shown, 0);
  const FolderModel& folder = model_.Folder();
  auto text = [&](const char* name) { return model_.StateTextOf(folder.RowOf(name)); };
  EXPECT_EQ(text("old.vbl"), "Version-0 map, 1 x 1 cells, 0 properties: can be converted");
  EXPECT_EQ(text("new.vbl"), "Already converted (version 1)");
  EXPECT_EQ(text("taken.vbl"), "Its backup taken.bak exists");
  EXPECT_EQ(text("held.vbl"), "Cannot open file held.vbl: Held by another program");
  EXPECT_TRUE(folder.Refused(folder.RowOf("new.vbl")));
  EXPECT_FALSE(folder.Refused(folder.RowOf("old.vbl")));
}

TEST_F(WindowModelTest, AMapsPictureIsDrawnOffTheViewsThreadAndKeptWhileTheFolderIsShown) {
  // A map of 2 x 1 cells whose file holds only the first.
  Bytes map(30, 0);
  AppendU16(map, 2);  // Width
  AppendU16(map, 1);  // Height
  map.resize(162, 0);
  AppendU16(map, 5);  // the first cell's tile
  map.resize(162 + 16, 0);
  WriteFile(dir_ / "cut.vbl", Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map)}));
  WriteFile(dir_ / "junk.vbl", std::string_view("no map"));
  Open();
  WaitForStates();
  const int row = model_.Folder().RowOf("cut.vbl");

  bool pending = false;
  EXPECT_EQ(model_.PictureOf(row, 64, &pending), nullptr);
  EXPECT_TRUE(pending);
  WaitForPicture(row);
  const MapPicture* picture = model_.PictureOf(row, 64, &pending);
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(pending);
  const MapPicture expected = DrawMapPicture(dir_ / "cut.vbl", 64);
  EXPECT_EQ(picture->size, (PictureSize{64, 32}));
  EXPECT_EQ(picture->rgba, expected.rgba);
  EXPECT_EQ(picture->rgba[4 * 63 + 3], 0);  // the cell the file lacks is clear
  // Kept: asked again, it is the same picture, drawn once.
  view_.pictures_shown.clear();
  EXPECT_EQ(model_.PictureOf(row, 64), picture);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  view_.RunPosted();
  EXPECT_TRUE(view_.pictures_shown.empty());

  // A file that is no map has none, and nothing is drawn for it.
  EXPECT_EQ(model_.PictureOf(model_.Folder().RowOf("junk.vbl"), 64, &pending), nullptr);
  EXPECT_FALSE(pending);

  // Another size is drawn anew.
  EXPECT_EQ(model_.PictureOf(row, 32, &pending), nullptr);
  EXPECT_TRUE(pending);
  WaitForPicture(row);
  EXPECT_EQ(model_.PictureOf(row, 32)->size, (PictureSize{32, 16}));

  // A batch forgets the pictures: the converted map has its second cell,
  // empty and so black.
  model_.RunBatch(BatchKind::kConvert, {row});
  ASSERT_TRUE(Converted("cut.vbl"));
  WaitForStates();
  EXPECT_EQ(model_.PictureOf(row, 64, &pending), nullptr);
  EXPECT_TRUE(pending);
  WaitForPicture(row);
  picture = model_.PictureOf(row, 64);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->version, 1);
  EXPECT_EQ(picture->rgba[4 * 63 + 3], 255);

  // So does a new read of the folder.
  model_.Refresh();
  WaitForStates();
  EXPECT_EQ(model_.PictureOf(row, 64, &pending), nullptr);
  EXPECT_TRUE(pending);
}

TEST_F(WindowModelTest, SelectedFilesConvertTopDownWithTheirLinesAndCaptions) {
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl"}) WriteFile(dir_ / name, OneCellOldMap());
  WriteFile(dir_ / "x.vbl", {'n', 'o', 'p', 'e'});
  Open();
  view_.log = {"an old line"};
  std::vector<bool> busy_at_pump;
  view_.on_pump = [&] { busy_at_pump.push_back(view_.busy && model_.Busy()); };
  const std::string here = CurrentFolder();
  // Rows given in any order run in list order.
  model_.RunBatch(BatchKind::kConvert, Rows({"c.vbl", "x.vbl", "a.vbl"}));
  EXPECT_EQ(view_.log,
            (std::vector<std::string>{" Opening a.vbl", " a.vbl converted.", " Opening c.vbl",
                                      " c.vbl converted.", " Opening x.vbl",
                                      "- This is not a valid Vorbel file.",
                                      "3 files: 2 converted, 1 not a Vorbel map"}));
  EXPECT_TRUE(Converted("a.vbl"));
  EXPECT_FALSE(Converted("b.vbl"));
  EXPECT_TRUE(Converted("c.vbl"));
  ASSERT_FALSE(view_.captions.empty());
  EXPECT_EQ(view_.captions.front(), "Converting 1 of 3...");
  EXPECT_FALSE(view_.busy);
  EXPECT_FALSE(model_.Busy());
  ASSERT_FALSE(busy_at_pump.empty());
  EXPECT_TRUE(std::all_of(busy_at_pump.begin(), busy_at_pump.end(), [](bool b) { return b; }));
  EXPECT_EQ(CurrentFolder(), here);

  // A second batch over the same files finds them converted; a batch of
  // one file needs no summary.
  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl"}));
  const std::vector<std::string> second = {" Opening a.vbl",
                                           "- This Vorbel file is of a higher version."};
  EXPECT_EQ(view_.log, second);
  // Nothing selected: nothing happens, and the log stays.
  view_.captions.clear();
  model_.RunBatch(BatchKind::kConvert, {});
  EXPECT_EQ(view_.log, second);
  EXPECT_TRUE(view_.captions.empty());
}

TEST_F(WindowModelTest, CheckChangesNothingAndRestorePutsTheOriginalsBack) {
  WriteFile(dir_ / "a.vbl", OneCellOldMap());
  WriteFile(dir_ / "b.vbl", OneCellOldMap());
  Open();
  model_.RunBatch(BatchKind::kCheck, Rows({"a.vbl", "b.vbl"}));
  EXPECT_EQ(view_.log, (std::vector<std::string>{" Opening a.vbl", " a.vbl can be converted.",
                                                 " Opening b.vbl", " b.vbl can be converted.",
                                                 "2 files: 2 can be converted"}));
  EXPECT_FALSE(Converted("a.vbl"));
  EXPECT_EQ(view_.captions.front(), "Checking 1 of 2...");
  EXPECT_FALSE(model_.HasBackupAmong(Rows({"a.vbl", "b.vbl"})));

  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl"}));
  ASSERT_TRUE(Converted("a.vbl"));
  EXPECT_TRUE(model_.HasBackupAmong(Rows({"a.vbl", "b.vbl"})));
  view_.captions.clear();
  model_.RunBatch(BatchKind::kRestore, Rows({"a.vbl", "b.vbl"}));
  EXPECT_EQ(view_.log, (std::vector<std::string>{" Restoring a.vbl", " a.vbl restored.",
                                                 " Restoring b.vbl", "- b.vbl has no backup.",
                                                 "2 files: 1 restored, 1 without a backup"}));
  EXPECT_EQ(Read("a.vbl"), OneCellOldMap());
  EXPECT_FALSE(FileExists(dir_ / "a.bak"));
  EXPECT_EQ(view_.captions.front(), "Restoring 1 of 2...");
}

TEST_F(WindowModelTest, AStopPutsTheFileInWorkBackAndEndsTheBatch) {
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl"}) WriteFile(dir_ / name, OneCellOldMap());
  Open();
  // The user presses Escape during the first paint, while a.vbl is at work.
  view_.on_pump = [&] { model_.Stop(); };
  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl", "b.vbl", "c.vbl"}));
  // The first paint comes with the first line, before the file is touched.
  EXPECT_EQ(view_.log, (std::vector<std::string>{" Opening a.vbl", "- Stopped; a.vbl is unchanged.",
                                                 std::string(kStoppedLine),
                                                 "3 files: 1 stopped, 2 not started"}));
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl"}) EXPECT_EQ(Read(name), OneCellOldMap());
  EXPECT_FALSE(FileExists(dir_ / "a.bak"));
  EXPECT_FALSE(StopRequested()) << "the stop is over with its batch";
  EXPECT_FALSE(model_.Busy());

  // Escape outside a batch asks for nothing.
  view_.on_pump = nullptr;
  model_.Stop();
  EXPECT_FALSE(StopRequested());
}

#ifndef _WIN32
// A batch works in the folder it shows, opened once: when that folder is
// renamed and a link to another one put under its name during the first
// file, the other files are still those of the folder shown.
TEST_F(WindowModelTest, ABatchStaysInTheShownFolderWhateverBecomesOfItsName) {
  const std::string shown = dir_ / "shown", moved = dir_ / "moved", other = dir_ / "other";
  for (const std::string& folder : {shown, other}) {
    std::filesystem::create_directory(folder);
    for (const char* name : {"/a.vbl", "/b.vbl"}) WriteFile(folder + name, OneCellOldMap());
  }
  model_.OpenFolder(shown);
  const std::vector<int> rows = model_.Folder().RowsOf({"a.vbl", "b.vbl"});
  bool swapped = false;
  view_.on_pump = [&] {
    if (swapped) return;
    swapped = true;
    std::filesystem::rename(shown, moved);
    std::filesystem::create_directory_symlink("other", shown);
  };
  model_.RunBatch(BatchKind::kConvert, rows);
  view_.on_pump = nullptr;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(view_.log.back(), "2 files: 2 converted");
  for (const char* name : {"/a.vbl", "/b.vbl"}) {
    EXPECT_EQ(ReadFile(moved + name)[3], '1') << name;
    EXPECT_EQ(ReadFile(other + name), OneCellOldMap()) << name;
  }
}

// A file system that, at the first open of a file of the folder shown,
// renames that folder and puts a link to another one under its name.
class SwapAtFirstOpen : public test::FaultFileSystem {
 public:
  SwapAtFirstOpen(std::string shown, std::string moved)
      : shown_(std::move(shown)), moved_(std::move(moved)) {}

  std::unique_ptr<FileStream> OpenIn(Folder& folder, const std::string& entry,
                                     OpenMode mode) override {
    if (!swapped.exchange(true)) {
      std::filesystem::rename(shown_, moved_);
      std::filesystem::create_directory_symlink("other", shown_);
    }
    return test::FaultFileSystem::OpenIn(folder, entry, mode);
  }

  std::atomic<bool> swapped{false};

 private:
  const std::string shown_, moved_;
};

// The reader of states reads a list in the folder it opened at the list's
// first file, as a batch does: a swap of the folder's name for a link to
// another one meanwhile changes nothing it reads.
TEST(StateReaderTest, AListIsReadInTheFolderItOpenedWhateverBecomesOfItsName) {
  TempDir dir;
  const std::string shown = dir / "shown", moved = dir / "moved", other = dir / "other";
  std::filesystem::create_directory(shown);
  std::filesystem::create_directory(other);
  for (const char* name : {"/a.vbl", "/b.vbl", "/c.vbl"}) {
    WriteFile(shown + name, OneCellOldMap());
    WriteFile(other + name, {'n', 'o'});
  }
  SwapAtFirstOpen fs(shown, moved);
  const test::ScopedFileSystem scoped(&fs);
  std::vector<FileStateReader::Result> results;
  {
    FileStateReader reader([] {});
    reader.Start(shown, {"a.vbl", "b.vbl", "c.vbl"});
    for (int i = 0; i < 2000 && results.size() < 3; ++i) {
      for (FileStateReader::Result& result : reader.Take()) results.push_back(std::move(result));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_TRUE(fs.swapped);
  ASSERT_EQ(results.size(), 3u);
  for (const FileStateReader::Result& result : results) {
    EXPECT_EQ(result.state.outcome, Outcome::kConvertible)
        << result.row << ": " << result.state.reason;
  }
}
#endif

TEST_F(WindowModelTest, AnErrorEndsTheBatchAndPassesWithTheFilesBareName) {
  for (const char* name : {"a.vbl", "b.vbl", "c.vbl"}) WriteFile(dir_ / name, OneCellOldMap());
  Open();
  std::filesystem::remove(PathOf(dir_ / "b.vbl"));  // deleted after the list was read
  try {
    model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl", "b.vbl", "c.vbl"}));
    FAIL() << "the batch went on";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file b.vbl: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(Converted("a.vbl"));
  EXPECT_FALSE(Converted("c.vbl"));
  // The log tells the error too, and what became of the files after it.
  ASSERT_EQ(view_.log.size(), 6u);
  EXPECT_EQ(view_.log[2], " Opening b.vbl");
  EXPECT_EQ(view_.log[3].rfind("- Cannot open file b.vbl: ", 0), 0u) << view_.log[3];
  EXPECT_EQ(view_.log[4], "- Stopped; the remaining files are unchanged.");
  EXPECT_EQ(view_.log[5], "3 files: 1 converted, 1 failed, 1 not started");
  EXPECT_FALSE(model_.Busy());
  EXPECT_FALSE(view_.busy);
}

TEST_F(WindowModelTest, ACloseOrTheSessionsEndDuringABatchWaitsForItsEnd) {
  WriteFile(dir_ / "a.vbl", OneCellOldMap());
  WriteFile(dir_ / "b.vbl", OneCellOldMap());
  Open();
  EXPECT_TRUE(model_.MayClose());
  bool asked = false;
  view_.on_pump = [&] {
    if (asked) return;
    asked = true;
    EXPECT_FALSE(model_.MayClose());
    model_.EndSession();
  };
  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl", "b.vbl"}));
  EXPECT_TRUE(view_.quit);
  EXPECT_EQ(Read("b.vbl"), OneCellOldMap());
  EXPECT_FALSE(view_.closed) << "closed only from the event loop, after the batch";
  view_.RunPosted();
  EXPECT_TRUE(view_.closed);
  ClearStop();
}

TEST_F(WindowModelTest, FilesGivenAtTheStartOpenTheirFolderSelected) {
  std::filesystem::create_directory(PathOf(dir_ / "maps"));
  WriteFile(dir_ / "maps/a.vbl", OneCellOldMap());
  WriteFile(dir_ / "maps/b.vbl", OneCellOldMap());
  WriteFile(dir_ / "maps/notes.txt", {'x'});
  StartFolders start;
  start.here = dir_.path();
  start.home = dir_.path();
  start.arguments = {dir_ / "missing.vbl", dir_ / "maps/notes.txt", dir_ / "maps/b.vbl"};
  model_.Start(start);
  const FolderModel& folder = model_.Folder();
  EXPECT_EQ(folder.Path(), Clean(dir_ / "maps"));
  // The chosen filter would hide notes.txt: the filter shows every file.
  EXPECT_EQ(view_.filter, 1);
  EXPECT_EQ(model_.FilterIndex(), 1);
  EXPECT_EQ(view_.place.selected, Rows({"b.vbl", "notes.txt"}));
  EXPECT_EQ(view_.place.current, folder.RowOf("b.vbl"));
  EXPECT_TRUE(view_.focused);
}

TEST_F(WindowModelTest, StartedInHomeTheWindowShowsTheFolderShownLast) {
  std::filesystem::create_directory(PathOf(dir_ / "home"));
  std::filesystem::create_directory(PathOf(dir_ / "last"));
  StartFolders start;
  start.here = dir_ / "home";
  start.home = dir_ / "home";
  start.last = dir_ / "last";
  model_.Start(start);
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_ / "last"));

  // Started elsewhere, it shows where it started; in a folder gone since,
  // home.
  RecordingView view;
  WindowModel other(view);
  start.here = dir_ / "gone";
  other.Start(start);
  EXPECT_EQ(other.Folder().Path(), Clean(dir_ / "home"));
}

TEST_F(WindowModelTest, AShownFolderThatVanishesGivesWayToItsNearestParentOnce) {
  std::filesystem::create_directories(PathOf(dir_ / "a/b/c"));
  model_.OpenFolder(dir_ / "a/b/c");
  std::filesystem::remove_all(PathOf(dir_ / "a/b"));
  model_.CheckFolder();
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_ / "a"));
  EXPECT_EQ(view_.log,
            std::vector<std::string>{"- The folder " + NativePath(Clean(dir_ / "a/b/c")) +
                                     " is gone; showing " + NativePath(Clean(dir_ / "a")) + "."});
  model_.CheckFolder();
  EXPECT_EQ(view_.log.size(), 1u);
}

TEST_F(WindowModelTest, TheDriveBoxFollowsTheFolderAndAChosenDriveShowsItsLastFolder) {
  std::filesystem::create_directories(PathOf(dir_ / "d1/sub"));
  std::filesystem::create_directories(PathOf(dir_ / "d2"));
  model_.SetDrives({{Clean(dir_ / "d1"), "one"}, {Clean(dir_ / "d2"), "two"}});
  model_.OpenFolder(dir_ / "d1/sub");
  EXPECT_EQ(view_.drive, 0);
  model_.ChooseDrive(1);
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_ / "d2"));
  EXPECT_EQ(view_.drive, 1);
  model_.ChooseDrive(0);
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_ / "d1/sub"));
  // A drive whose root cannot be entered: the box shows the drive still
  // shown, and the error passes.
  model_.SetDrives({{Clean(dir_ / "d1"), "one"}, {Clean(dir_ / "gone"), "gone"}});
  view_.drive = -1;
  EXPECT_THROW(model_.ChooseDrive(1), std::runtime_error);
  EXPECT_EQ(view_.drive, 0);
}

TEST_F(WindowModelTest, TheLogShowsControlCharactersAsTheCommandLineDoes) {
#ifdef _WIN32
  const std::string name = "tab\tname.vbl";  // Windows' names hold no line break
  const std::string shown = "tab\\tname.vbl";
  // Windows' own names cannot hold a tab either; the log's text is what
  // counts, so the line comes straight from the core's log.
  Open();
  model_.RunBatch(BatchKind::kCheck, {});
  Log(" Opening " + name);
  EXPECT_EQ(view_.log.back(), " Opening " + shown);
#else
  const std::string name = "two\nlines\x01.vbl";
  WriteFile(dir_ / name, OneCellOldMap());
  Open();
  model_.RunBatch(BatchKind::kConvert, Rows({name}));
  EXPECT_EQ(view_.log, (std::vector<std::string>{" Opening two\\nlines\\x01.vbl",
                                                 " two\\nlines\\x01.vbl converted."}));
  EXPECT_TRUE(Converted(name));
#endif
}

TEST_F(WindowModelTest, TheLogShowsOnlyTheProblemsWhenAsked) {
  WriteFile(dir_ / "a.vbl", OneCellOldMap());
  WriteFile(dir_ / "x.vbl", {'n', 'o'});
  Open();
  model_.SetOnlyProblems(true);
  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl", "x.vbl"}));
  EXPECT_EQ(view_.log, std::vector<std::string>{"- This is not a valid Vorbel file."});
  model_.SetOnlyProblems(false);
  EXPECT_EQ(view_.log,
            (std::vector<std::string>{" Opening a.vbl", " a.vbl converted.", " Opening x.vbl",
                                      "- This is not a valid Vorbel file.",
                                      "2 files: 1 converted, 1 not a Vorbel map"}));
  EXPECT_EQ(model_.LogText(),
            " Opening a.vbl\n a.vbl converted.\n Opening x.vbl\n"
            "- This is not a valid Vorbel file.\n2 files: 1 converted, 1 not a Vorbel map\n");
  model_.SaveLog(state_ / "saved.txt");
  const Bytes saved = ReadFile(state_ / "saved.txt");
  EXPECT_EQ(std::string(saved.begin(), saved.end()), model_.LogText());
}

TEST_F(WindowModelTest, EachBatchGoesIntoTheLogFileAfterItsDateLine) {
  WriteFile(dir_ / "a.vbl", OneCellOldMap());
  Open();
  model_.RunBatch(BatchKind::kCheck, Rows({"a.vbl"}));
  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl"}));
  const Bytes bytes = ReadFile(state_ / "vorbelconv/log");
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  const std::string in = " in " + NativePath(Clean(dir_.path()));
  // "2026-12-25 10:30:00 Checking in /the/folder"
  EXPECT_EQ(lines[0].size(), 19 + std::string(" Checking").size() + in.size()) << lines[0];
  EXPECT_EQ(lines[0].substr(4, 1) + lines[0].substr(7, 1) + lines[0].substr(13, 1), "--:");
  EXPECT_EQ(lines[0].substr(19), " Checking" + in);
  EXPECT_EQ(lines[1], " Opening a.vbl");
  EXPECT_EQ(lines[2], " a.vbl can be converted.");
  EXPECT_EQ(lines[3].substr(19), " Converting" + in);
  EXPECT_EQ(lines[5], " a.vbl converted.");
}

TEST(LogFileTest, TheFileKeepsItsLastMebibyteInWholeLines) {
  TempDir dir;
  const std::string path = dir / "deep/state/log";
  LogFile file(path);
  const std::string line(99, 'x');  // 100 bytes with its line end
  std::vector<std::string> lines(11000, line);
  ASSERT_TRUE(file.Append("head", lines));
  ASSERT_TRUE(file.Append("next", {"the last line"}));
  const Bytes bytes = ReadFile(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_LE(static_cast<int64_t>(text.size()), LogFile::kLimit);
  EXPECT_GT(static_cast<int64_t>(text.size()), LogFile::kLimit - 200);
  EXPECT_EQ(text.substr(0, 100), line + "\n") << "the file begins with a whole line";
  EXPECT_EQ(text.substr(text.size() - 19), "next\nthe last line\n");
  // A file that cannot be written is no error of the batch.
  WriteFile(dir / "file", {'x'});
  EXPECT_FALSE(LogFile(dir / "file/log").Append("head", {}));
  EXPECT_FALSE(LogFile("").Append("head", {}));
}

TEST_F(WindowModelTest, TheCloseBoxStopsTheBatchAndThenCloses) {
  for (const char* name : {"a.vbl", "b.vbl"}) WriteFile(dir_ / name, OneCellOldMap());
  Open();
  view_.on_pump = [&] { EXPECT_FALSE(model_.MayClose()); };
  model_.RunBatch(BatchKind::kConvert, Rows({"a.vbl", "b.vbl"}));
  EXPECT_EQ(Read("b.vbl"), OneCellOldMap());
  ASSERT_GE(view_.log.size(), 2u);
  EXPECT_EQ(view_.log[view_.log.size() - 2], kStoppedLine);
  view_.on_pump = nullptr;
  view_.RunPosted();
  EXPECT_TRUE(view_.closed);
  EXPECT_TRUE(model_.MayClose());
}

TEST_F(WindowModelTest, EachPathPassedOverAtTheStartGetsALine) {
  std::filesystem::create_directories(PathOf(dir_ / "maps"));
  std::filesystem::create_directories(PathOf(dir_ / "other"));
  WriteFile(dir_ / "maps/a.vbl", OneCellOldMap());
  WriteFile(dir_ / "other/b.vbl", OneCellOldMap());
  model_.OpenPaths({dir_ / "maps/a.vbl", dir_ / "gone.vbl", dir_ / "other/b.vbl"});
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_ / "maps"));
  EXPECT_EQ(view_.log,
            (std::vector<std::string>{
                "- " + NativePath(dir_ / "gone.vbl") + " does not exist; it is passed over.",
                "- " + NativePath(dir_ / "other/b.vbl") + " is not in " +
                    NativePath(Clean(dir_ / "maps")) + "; it is passed over."}));
  view_.log.clear();
  model_.OpenPaths({dir_ / "maps/a.vbl", dir_ / "other"});
  EXPECT_EQ(model_.Folder().Path(), Clean(dir_ / "other"));
  EXPECT_EQ(view_.log, std::vector<std::string>{"- " + NativePath(dir_ / "maps/a.vbl") +
                                                " is no folder, and a folder opens; it is "
                                                "passed over."});
}

TEST_F(WindowModelTest, TheTitleNamesTheFolderShortenedInItsMiddle) {
  Open();
  EXPECT_EQ(view_.title, "Vorbel Converter v0.1 - " + NativePath(Clean(dir_.path())));
  EXPECT_EQ(WindowTitle(""), "Vorbel Converter v0.1");
  std::string deep = "/maps";
  for (int i = 0; i < 60; ++i) deep += "/\xc3\xa4rger";  // "ärger": five characters, six bytes
  const std::string title = WindowTitle(deep);
  const std::string folder = title.substr(std::string("Vorbel Converter v0.1 - ").size());
  EXPECT_EQ(Characters(folder).size(), 80u);
  EXPECT_EQ(folder.substr(0, 6), NativePath("/maps/"));
  EXPECT_NE(folder.find("..."), std::string::npos);
  EXPECT_EQ(folder.substr(folder.size() - 6), "\xc3\xa4rger") << "no character is cut";
  EXPECT_EQ(Characters(folder).back(), U'r');
}

TEST(MarkTest, EachStateHasItsMark) {
  FileState state;
  EXPECT_EQ(MarkOf(nullptr), StateMark::kNone);
  const std::pair<Outcome, StateMark> cases[] = {
      {Outcome::kConvertible, StateMark::kConvertible},
      {Outcome::kAlreadyConverted, StateMark::kConverted},
      {Outcome::kNotAMap, StateMark::kRefused},
      {Outcome::kHigherVersion, StateMark::kRefused},
      {Outcome::kTooLarge, StateMark::kRefused},
      {Outcome::kBackupTaken, StateMark::kProblem},
      {Outcome::kFailed, StateMark::kProblem},
  };
  for (const auto& [outcome, mark] : cases) {
    state.outcome = outcome;
    EXPECT_EQ(MarkOf(&state), mark) << static_cast<int>(outcome);
  }
  // A damaged map converts with a warning: its cells end early, or its
  // objects before the file does.
  state.outcome = Outcome::kConvertible;
  for (const Note note : {Note::kCellsMissing, Note::kObjectsLost}) {
    state.notes = {{note, 4, 6}};
    EXPECT_EQ(MarkOf(&state), StateMark::kProblem) << static_cast<int>(note);
  }
}

// The form's geometry.

TEST(FormLayoutTest, TheDesignAtEachDensity) {
  struct Case {
    int dpi;
    int width, height;  // the client area
    Box directories, filter, drives, files, button, log, progress;
  };
  // clang-format off
  const Case cases[] = {
      // The design itself, and the line of a batch's progress between the
      // button and the log.
      {96, 368, 338, {8, 8, 177, 169}, {192, 184, 169, 21}, {8, 184, 177, 19},
       {192, 8, 169, 169}, {8, 216, 353, 25}, {8, 256, 353, 73}, {8, 241, 353, 14}},
      // Twice as dense: every place and size doubled.
      {192, 736, 676, {16, 16, 354, 338}, {384, 368, 338, 42}, {16, 368, 354, 38},
       {384, 16, 338, 338}, {16, 432, 706, 50}, {16, 512, 706, 146}, {16, 482, 706, 28}},
      // 125 %: each edge rounded to the nearest pixel (185 x 1.25 = 231.25),
      // and the form's own size (422.5 rounded up) laid out as designed.
      {120, 460, 423, {10, 10, 221, 211}, {240, 230, 211, 26}, {10, 230, 221, 24},
       {240, 10, 211, 211}, {10, 270, 441, 31}, {10, 320, 441, 91}, {10, 301, 441, 18}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const Scale scale = Scale::OfDpi(c.dpi);
    EXPECT_EQ(FormWidth(scale), c.width);
    EXPECT_EQ(FormHeight(scale), c.height);
    const FormBoxes boxes = LayOutForm(c.width, c.height, scale);
    EXPECT_EQ(BoxOf(boxes, Control::kDirectoryList), c.directories);
    EXPECT_EQ(BoxOf(boxes, Control::kFilterBox), c.filter);
    EXPECT_EQ(BoxOf(boxes, Control::kDriveBox), c.drives);
    EXPECT_EQ(BoxOf(boxes, Control::kFileList), c.files);
    EXPECT_EQ(BoxOf(boxes, Control::kButton), c.button);
    EXPECT_EQ(BoxOf(boxes, Control::kLog), c.log);
    EXPECT_EQ(BoxOf(boxes, Control::kProgress), c.progress);
  }
  EXPECT_EQ(FontPixels(Scale::OfDpi(96)), 11);
  EXPECT_EQ(FontPixels(Scale{2}), 22);
  EXPECT_EQ(FileLineHeight(Scale::OfDpi(96)), 13);
  EXPECT_EQ(DirectoryLineHeight(Scale::OfDpi(192)), 32);
  EXPECT_EQ(LevelIndent(Scale::OfDpi(120)), 10);
  // A half pixel rounds up at any density, though 100 / 96 has no exact
  // binary fraction (12 x 100 / 96 = 12.5); and back to the design's.
  EXPECT_EQ(Scaled(12, Scale::OfDpi(100)), 13);
  EXPECT_EQ(Unscaled(460, Scale::OfDpi(120)), 368);
}

TEST(FormLayoutTest, NewRoomGoesToTheListsAndTheLogAndTheRowsKeepTheirHeight) {
  // Rounding each edge on its own may move a size by a pixel.
  auto about = [](int a, double b) { return std::abs(a - b) <= 1.0; };
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    const Scale scale = Scale::OfDpi(dpi);
    const int width = FormWidth(scale), height = FormHeight(scale);
    const FormBoxes designed = LayOutForm(width, height, scale);
    for (const auto& [more_width, more_height] : {std::pair{346, 242}, std::pair{-100, -80}}) {
      SCOPED_TRACE(more_width);
      const int add_width = static_cast<int>(more_width * scale.Factor());
      const int add_height = static_cast<int>(more_height * scale.Factor());
      const FormBoxes boxes = LayOutForm(width + add_width, height + add_height, scale);
      auto was = [&](Control c) { return BoxOf(designed, c); };
      auto now = [&](Control c) { return BoxOf(boxes, c); };
      // The columns share the new width as 177 : 169, the lists and the
      // log the new height as 169 : 73.
      EXPECT_TRUE(about(now(Control::kDirectoryList).width,
                        was(Control::kDirectoryList).width + add_width * 177.0 / 346));
      EXPECT_TRUE(about(now(Control::kFileList).width,
                        was(Control::kFileList).width + add_width * 169.0 / 346));
      EXPECT_TRUE(about(now(Control::kFileList).height,
                        was(Control::kFileList).height + add_height * 169.0 / 242));
      EXPECT_TRUE(
          about(now(Control::kLog).height, was(Control::kLog).height + add_height * 73.0 / 242));
      // The margins stay, and the boxes follow their lists.
      const Box files = now(Control::kFileList), log = now(Control::kLog);
      EXPECT_EQ(width + add_width - (files.left + files.width),
                width - (was(Control::kFileList).left + was(Control::kFileList).width));
      EXPECT_EQ(height + add_height - (log.top + log.height),
                height - (was(Control::kLog).top + was(Control::kLog).height));
      EXPECT_EQ(now(Control::kDriveBox).width, now(Control::kDirectoryList).width);
      EXPECT_EQ(now(Control::kFilterBox).left, files.left);
      EXPECT_EQ(now(Control::kButton).width, log.width);
      // The boxes, the button and the progress line keep their heights.
      for (Control c :
           {Control::kFilterBox, Control::kDriveBox, Control::kButton, Control::kProgress}) {
        EXPECT_TRUE(about(now(c).height, was(c).height));
      }
    }
  }
}

TEST(FormLayoutTest, TheWindowShrinksToHalfTheFormAndNoFurther) {
  const Scale scale;
  EXPECT_EQ(MinimumFormWidth(scale), 184);
  EXPECT_EQ(MinimumFormHeight(scale), 169);
  const FormBoxes smallest = LayOutForm(MinimumFormWidth(scale), MinimumFormHeight(scale), scale);
  EXPECT_EQ(LayOutForm(10, 10, scale), smallest);
  // At the minimum every control is still inside the client area, with the
  // margin round it, and the lists and the log keep a few lines.
  for (const Box& box : smallest) {
    EXPECT_GE(box.left, 8);
    EXPECT_LE(box.left + box.width, MinimumFormWidth(scale) - 7);
    EXPECT_LE(box.top + box.height, MinimumFormHeight(scale) - 9);
    EXPECT_GT(box.width, 0);
    EXPECT_GT(box.height, 0);
  }
  EXPECT_GE(BoxOf(smallest, Control::kFileList).height, 3 * FileLineHeight(scale));
  EXPECT_GE(BoxOf(smallest, Control::kLog).height, FileLineHeight(scale));
}

// The colours that read.

TEST(ContrastTest, RatiosAsTheGuidelinesForReadableTextMeasureThem) {
  EXPECT_DOUBLE_EQ(Contrast(kBlack, kWhite), 21);
  EXPECT_DOUBLE_EQ(Contrast(kWhite, kBlack), 21);
  EXPECT_DOUBLE_EQ(Contrast({90, 60, 30}, {90, 60, 30}), 1);
  // The palest grey that reads on white, and the next one, which does not.
  EXPECT_NEAR(Contrast({0x76, 0x76, 0x76}, kWhite), 4.54, 0.005);
  EXPECT_NEAR(Contrast({0x77, 0x77, 0x77}, kWhite), 4.48, 0.005);
  // Green weighs most, blue least.
  EXPECT_GT(Contrast({0, 128, 0}, kBlack), Contrast({128, 0, 0}, kBlack));
  EXPECT_GT(Contrast({128, 0, 0}, kBlack), Contrast({0, 0, 128}, kBlack));
  EXPECT_EQ(AwayFrom(kWhite), kBlack);
  EXPECT_EQ(AwayFrom({0x2b, 0x2b, 0x2b}), kWhite);
}

TEST(ContrastTest, AColourIsLiftedTowardsAnotherUntilItReads) {
  struct Case {
    const char* what;
    Rgb colour, background, toward, lifted;
  };
  const Case cases[] = {
      {"readable already", {0x6d, 0x6d, 0x6d}, kWhite, kBlack, {0x6d, 0x6d, 0x6d}},
      // A scheme's pale grey, in twentieths of the way to black: 5 / 20
      // gives 7D7D7D, 4.1 : 1.
      {"pale grey on white", {0xa6, 0xa6, 0xa6}, kWhite, kBlack, {0x74, 0x74, 0x74}},
      // A mark's blue in a dark scheme: 4 / 20 of the way to white, 4.9 : 1
      // (3 / 20 gives 4.3 : 1).
      {"blue on black", {0x0b, 0x5c, 0xad}, kBlack, kWhite, {0x3c, 0x7d, 0xbd}},
      {"never enough",
       {0x80, 0x80, 0x80},
       {0x80, 0x80, 0x80},
       {0x90, 0x90, 0x90},
       {0x90, 0x90, 0x90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lifted(c.colour, c.background, c.toward, kLeastContrast), c.lifted);
  }
  // 7 : 1 takes 7 / 20 of the way (6 / 20 gives 6.9 : 1).
  EXPECT_EQ(Lifted({0x80, 0x80, 0x80}, kWhite, kBlack, 7), Rgb({0x53, 0x53, 0x53}));
}

TEST(ContrastTest, AQuieterNameKeepsALittleMoreThanTheLeastContrast) {
  for (const auto& [text, background] :
       {std::pair{kBlack, kWhite}, std::pair{Rgb{0xe0, 0xe0, 0xe0}, Rgb{0x2b, 0x2b, 0x2b}}}) {
    const Rgb quieter = Quieter(text, background);
    EXPECT_GE(Contrast(quieter, background), kLeastContrast + 0.1);
    EXPECT_LT(Contrast(quieter, background), kLeastContrast + 0.2);
    EXPECT_LT(Contrast(quieter, text), Contrast(background, text)) << "between the two";
  }
  // A name that has no more than that already stays as it is.
  EXPECT_EQ(Quieter({0x77, 0x77, 0x77}, kWhite), Rgb({0x77, 0x77, 0x77}));
}

TEST(ContrastTest, TheFocusFrameStandsOutFromTheWindowAndTheList) {
  struct Case {
    const char* what;
    FrameColours colours;
    Rgb frame;
  };
  const Rgb light_grey = {0xf5, 0xf5, 0xf5}, dark_grey = {0x30, 0x30, 0x30};
  const Case cases[] = {
      {"a dark highlight",
       {light_grey, kBlack, kWhite, kBlack, {0x0a, 0x24, 0x6a}},
       {0x0a, 0x24, 0x6a}},
      // 3096FA has 3.1 : 1 on white, 2.8 : 1 on the window.
      {"a pale highlight", {light_grey, kBlack, kWhite, kBlack, {0x30, 0x96, 0xfa}}, kBlack},
      {"a dark palette",
       {dark_grey, {0xe0, 0xe0, 0xe0}, {0x2b, 0x2b, 0x2b}, {0xe0, 0xe0, 0xe0}, {0x1d, 0x4f, 0x7c}},
       {0xe0, 0xe0, 0xe0}},
      // A pale highlight, and the window's text would not stand out from a
      // white list: the list's text.
      {"a dark window round a white list",
       {dark_grey, kWhite, kWhite, kBlack, {0x99, 0xcc, 0xff}},
       kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FocusFrameColour(c.colours), c.frame);
  }
}

}  // namespace
}  // namespace vorbel
