// The window on the offscreen platform: its controls and their links, the
// batch over the selected files, and the message box of an exception that
// ends a batch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "convert.h"
#include "filecontrols.h"
#include "main.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::AppendBytes;
using test::AppendU16;
using test::Bytes;
using test::Concat;
using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::TempDir;
using test::V0Object;
using test::WriteFile;

// A small old map that converts: one cell and no property definitions.
Bytes OldMap() {
  Bytes map(30, 0);
  AppendU16(map, 1);  // Width
  AppendU16(map, 1);  // Height
  map.push_back(2);   // TileSetName, length-prefixed
  AppendBytes(map, std::string_view("ab"));
  map.resize(162, 0);
  AppendU16(map, 5);  // the cell's tile
  map.resize(162 + 16 + 16, 0);
  Bytes props = {0, 0, 0, 0};  // Count 0
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map), V0Object(9, 1, props)});
}

QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts.append(list->item(i)->text());
  return texts;
}

QStringList LogLines(const Tfrmmain& form) {
  const QString text = form.MmoLog->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

QString Canonical(const std::string& path) {
  return QDir(QString::fromStdString(path)).canonicalPath();
}

// Waits for the next modal message box while it lives, notes what the box
// shows and closes it with its OK button.
class MessageBoxCloser {
 public:
  MessageBoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(10);
  }

  bool shown = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool okOnly = false;
  // Called as the box shows, before it is closed.
  std::function<void()> whileShown;

 private:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer_.stop();
    shown = true;
    if (whileShown) whileShown();
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    okOnly = box->buttons().size() == 1 && box->button(QMessageBox::Ok) != nullptr;
    box->button(QMessageBox::Ok)->click();
  }

  QTimer timer_;
};

// Calls seen each time target receives an event of the given type.
class EventSpy : public QObject {
 public:
  EventSpy(QObject* target, QEvent::Type type, std::function<void()> seen)
      : target_(target), type_(type), seen_(std::move(seen)) {
    target_->installEventFilter(this);
  }
  ~EventSpy() override { target_->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target_ && event->type() == type_) seen_();
    return false;
  }

 private:
  QObject* target_;
  QEvent::Type type_;
  std::function<void()> seen_;
};

// A window started in a fresh temporary directory, as the program starts
// in the directory it was launched from.
class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override { form_.reset(); }

  void Start() {
    form_ = std::make_unique<Tfrmmain>();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_EQ(frmmain, form_.get());
  }

  Tfrmmain& form() { return *form_; }

  void Select(const QStringList& names) {
    form().LstFiles->clearSelection();
    for (const QString& name : names) {
      const auto found = form().LstFiles->findItems(name, Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << name.toStdString();
      found.front()->setSelected(true);
    }
  }

  void ClickConvert() { QTest::mouseClick(form().BtnConvert, Qt::LeftButton); }

  // Double-clicks the line of a list as a hand does: press, release,
  // the second press that makes it a double click, release.
  static void DoubleClick(QListWidget* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
  }

  void WriteMaps(const std::vector<std::string>& names) {
    for (const std::string& name : names) WriteFile(dir_ / name, OldMap());
  }

  bool Converted(const std::string& name) {
    const Bytes bytes = ReadFile(dir_ / name);
    return bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) == "KVX1";
  }

  TempDir dir_{true};
  std::unique_ptr<Tfrmmain> form_;
};

TEST_F(WindowTest, FormAndControlsAreSetUp) {
  Start();
  Tfrmmain& f = form();
  EXPECT_EQ(f.windowTitle(), "Vorbel Converter v0.1");
  EXPECT_EQ(f.size(), QSize(368, 338));
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "the window must not be resizable";
  EXPECT_EQ(f.pos(), QPoint(140, 170));
  EXPECT_FALSE(f.windowIcon().isNull());
  EXPECT_EQ(f.font().pixelSize(), 11);
  if (QFontDatabase::hasFamily("MS Sans Serif")) {
    EXPECT_EQ(f.font().family(), "MS Sans Serif");
  }

  // The controls in the order in which they were made, and where they are.
  struct Expected {
    const char* name;
    QWidget* widget;
    QRect geometry;
  };
  const Expected controls[] = {
      {"DirectoryListBox1", f.DirectoryListBox1, QRect(8, 8, 177, 169)},
      {"FilterComboBox1", f.FilterComboBox1, QRect(192, 184, 169, 21)},
      {"DriveComboBox1", f.DriveComboBox1, QRect(8, 184, 177, 19)},
      {"LstFiles", f.LstFiles, QRect(192, 8, 169, 169)},
      {"BtnConvert", f.BtnConvert, QRect(8, 216, 353, 25)},
      {"MmoLog", f.MmoLog, QRect(8, 256, 353, 73)},
  };
  QList<QWidget*> children;
  for (QObject* child : f.children())
    if (auto* w = qobject_cast<QWidget*>(child)) children.append(w);
  ASSERT_EQ(children.size(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(controls[i].name);
    EXPECT_EQ(children[i], controls[i].widget);
    EXPECT_EQ(controls[i].widget->objectName(), controls[i].name);
    EXPECT_EQ(controls[i].widget->geometry(), controls[i].geometry);
  }

  // Tab walks the controls in their order and comes round again.
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.DirectoryListBox1->setFocus();
  for (int i = 1; i <= 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), controls[i % 6].widget) << "after tab " << i;
  }

  EXPECT_EQ(f.BtnConvert->text(), "Convert selected file(s)");
  EXPECT_EQ(f.LstFiles->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(f.LstFiles->mask(), "*.vbl");
  EXPECT_FALSE(f.FilterComboBox1->isEditable());
  ASSERT_EQ(f.FilterComboBox1->count(), 2);
  EXPECT_EQ(f.FilterComboBox1->itemText(0), "Vorbel files (*.vbl)");
  EXPECT_EQ(f.FilterComboBox1->itemText(1), "All files (*.*)");
  EXPECT_EQ(f.FilterComboBox1->currentIndex(), 0);
  EXPECT_FALSE(f.MmoLog->isReadOnly());
  EXPECT_EQ(f.MmoLog->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(f.MmoLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(f.MmoLog->toPlainText().isEmpty());
  EXPECT_EQ(f.DriveComboBox1->itemText(0), "/");
}

TEST_F(WindowTest, ListsShowTheStartDirectory) {
  for (const char* name : {"b.vbl", "A.VBL", ".vbl", "c.txt", "a.vbl.bak", "vbl"})
    WriteFile(dir_ / name, "x");
  ASSERT_TRUE(QDir().mkdir("sub") && QDir().mkdir("Zone.vbl") && QDir().mkdir(".hidden"));
  Start();

  // Files only, matched without regard to case, dot files too, sorted.
  EXPECT_EQ(Texts(form().LstFiles), QStringList({".vbl", "A.VBL", "b.vbl"}));
  EXPECT_EQ(form().LstFiles->visualItemRect(form().LstFiles->item(0)).height(), 13);

  // The path from the root with open folders, then the subdirectories.
  DirectoryListBox* dirs = form().DirectoryListBox1;
  const QString here = Canonical(dir_.path());
  const QStringList parts = here.split(u'/', Qt::SkipEmptyParts);
  ASSERT_EQ(dirs->count(), parts.size() + 1 + 3);
  EXPECT_EQ(dirs->item(0)->text(), "/");
  for (int level = 0; level <= parts.size(); ++level) {
    const QListWidgetItem* item = dirs->item(level);
    EXPECT_EQ(DirectoryListBox::itemLevel(item), level);
    if (level > 0) {
      EXPECT_EQ(item->text(), parts[level - 1]);
    }
  }
  EXPECT_EQ(dirs->currentRow(), parts.size());
  EXPECT_EQ(DirectoryListBox::itemPath(dirs->currentItem()), here);
  const int first = static_cast<int>(parts.size()) + 1;
  EXPECT_EQ(dirs->item(first)->text(), ".hidden");
  EXPECT_EQ(dirs->item(first + 1)->text(), "sub");
  EXPECT_EQ(dirs->item(first + 2)->text(), "Zone.vbl");
  EXPECT_EQ(DirectoryListBox::itemLevel(dirs->item(first + 2)), parts.size() + 1);
  EXPECT_EQ(dirs->visualItemRect(dirs->item(0)).height(), 16);

  EXPECT_EQ(QDir::currentPath(), here);
  EXPECT_EQ(form().DirectoryListBox1->directory(), here);
  EXPECT_EQ(form().DriveComboBox1->drive(), "/");
}

TEST_F(WindowTest, LinksCountAsWhatTheyPointToAndOtherEntriesAreLeftOut) {
  WriteFile(dir_ / "file.vbl", "x");
  ASSERT_TRUE(QDir().mkdir("sub"));
  ASSERT_TRUE(QFile::link("file.vbl", "tofile.vbl"));
  ASSERT_TRUE(QFile::link("sub", "todir.vbl"));
  ASSERT_TRUE(QFile::link("missing.vbl", "broken.vbl"));
#ifdef Q_OS_UNIX
  ASSERT_EQ(::mkfifo((dir_ / "pipe.vbl").c_str(), 0600), 0);
#endif
  Start();
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"file.vbl", "tofile.vbl"}));
  DirectoryListBox* dirs = form().DirectoryListBox1;
  QStringList subdirs;
  for (int i = dirs->currentRow() + 1; i < dirs->count(); ++i)
    subdirs.append(dirs->item(i)->text());
  EXPECT_EQ(subdirs, QStringList({"sub", "todir.vbl"}));
  // The file list read on its own, after a change of the mask, agrees.
  QTest::keyClick(form().FilterComboBox1, Qt::Key_Down);  // all files
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"file.vbl", "tofile.vbl"}));
}

TEST_F(WindowTest, FilterChangeReadsTheListAgain) {
  WriteMaps({"a.vbl"});
  Start();
  WriteFile(dir_ / "new.vbl", "x");
  WriteFile(dir_ / "README", "x");
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl"})) << "read only when asked";

  QTest::keyClick(form().FilterComboBox1, Qt::Key_Down);  // "All files (*.*)"
  EXPECT_EQ(form().FilterComboBox1->currentIndex(), 1);
  EXPECT_EQ(form().LstFiles->mask(), "*.*");
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "new.vbl", "README"}));

  QTest::keyClick(form().FilterComboBox1, Qt::Key_Up);
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "new.vbl"}));
  EXPECT_EQ(QDir::currentPath(), Canonical(dir_.path()));
}

TEST_F(WindowTest, OpeningADirectoryChangesTheListAndTheCurrentDirectory) {
  WriteMaps({"top.vbl"});
  ASSERT_TRUE(QDir().mkpath("sub/deeper"));
  WriteFile(dir_ / "sub/inner.vbl", "x");
  Start();
  DirectoryListBox* dirs = form().DirectoryListBox1;
  const QString here = Canonical(dir_.path());
  const int subRow = dirs->count() - 1;
  ASSERT_EQ(dirs->item(subRow)->text(), "sub");

  // A click only marks the line; a double click opens it.
  QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {},
                    dirs->visualItemRect(dirs->item(subRow)).center());
  EXPECT_EQ(dirs->directory(), here);
  DoubleClick(dirs, subRow);
  EXPECT_EQ(dirs->directory(), here + "/sub");
  EXPECT_EQ(QDir::currentPath(), here + "/sub");
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"inner.vbl"}));
  EXPECT_EQ(dirs->item(dirs->count() - 1)->text(), "deeper");

  // Enter on the parent's line goes back up.
  dirs->setCurrentRow(dirs->currentRow() - 1);
  QTest::keyClick(dirs, Qt::Key_Return);
  EXPECT_EQ(dirs->directory(), here);
  EXPECT_EQ(QDir::currentPath(), here);
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"top.vbl"}));
}

TEST_F(WindowTest, ADirectoryThatIsGoneIsReportedAndNothingMoves) {
  WriteMaps({"a.vbl"});
  ASSERT_TRUE(QDir().mkdir("gone"));
  Start();
  DirectoryListBox* dirs = form().DirectoryListBox1;
  const QString here = Canonical(dir_.path());
  ASSERT_TRUE(QDir().rmdir("gone"));

  MessageBoxCloser box;
  DoubleClick(dirs, dirs->count() - 1);
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "Vorbel Converter");
  EXPECT_EQ(box.text, "Cannot open directory " + here + "/gone");
  EXPECT_EQ(dirs->directory(), here);
  EXPECT_EQ(QDir::currentPath(), here);
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl"}));
}

TEST_F(WindowTest, DriveBoxReturnsToTheLastDirectoryOfEachDrive) {
  ASSERT_TRUE(QDir().mkpath("usb/maps"));
  Start();
  const QString here = Canonical(dir_.path());
  const QString usb = here + "/usb";
  form().DriveComboBox1->setDrives({{"/", "/"}, {usb, "usb"}});
  EXPECT_EQ(form().DriveComboBox1->currentIndex(), 0);

  QTest::keyClick(form().DriveComboBox1, Qt::Key_Down);  // to the root of "usb"
  EXPECT_EQ(form().DirectoryListBox1->directory(), usb);
  EXPECT_EQ(QDir::currentPath(), usb);
  form().DirectoryListBox1->setDirectory(usb + "/maps");

  QTest::keyClick(form().DriveComboBox1, Qt::Key_Up);  // back to "/": where it was
  EXPECT_EQ(form().DirectoryListBox1->directory(), here);
  QTest::keyClick(form().DriveComboBox1, Qt::Key_Down);
  EXPECT_EQ(form().DirectoryListBox1->directory(), usb + "/maps");
  EXPECT_EQ(QDir::currentPath(), usb + "/maps");
}

TEST_F(WindowTest, SelectedFilesConvertInListOrderAndASecondBatchFindsThemNew) {
  WriteMaps({"c.vbl", "a.vbl", "b.vbl"});
  Start();
  ASSERT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "b.vbl", "c.vbl"}));
  Select({"c.vbl", "a.vbl"});
  form().MmoLog->setPlainText("old line");

  ClickConvert();
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", " a.vbl converted.", " Opening c.vbl",
                                           " c.vbl converted."}));
  EXPECT_TRUE(Converted("a.vbl"));
  EXPECT_FALSE(Converted("b.vbl"));
  EXPECT_TRUE(Converted("c.vbl"));
  EXPECT_TRUE(FileExists(dir_ / "a.bak") && FileExists(dir_ / "c.bak"));
  // The list is not read again and keeps its selection.
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "b.vbl", "c.vbl"}));
  EXPECT_EQ(form().LstFiles->selectedItems().size(), 2);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  ClickConvert();
  const QString higher = "- This Vorbel file is of a higher version.";
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", higher, " Opening c.vbl", higher}));
}

TEST_F(WindowTest, AFileThatIsNoMapIsReportedAndTheBatchGoesOn) {
  WriteMaps({"b.vbl"});
  WriteFile(dir_ / "a.txt", "plain text");
  Start();
  QTest::keyClick(form().FilterComboBox1, Qt::Key_Down);  // all files
  Select({"a.txt", "b.vbl"});
  ClickConvert();
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.txt", "- This is not a valid Vorbel file.",
                                           " Opening b.vbl", " b.vbl converted."}));
}

TEST_F(WindowTest, DoubleClickConvertsTheClickedFile) {
  WriteMaps({"a.vbl", "b.vbl", "c.vbl"});
  Start();
  Select({"a.vbl", "c.vbl"});
  DoubleClick(form().LstFiles, 1);
  EXPECT_EQ(LogLines(form()), QStringList({" Opening b.vbl", " b.vbl converted."}));
  EXPECT_TRUE(Converted("b.vbl"));
  EXPECT_FALSE(Converted("a.vbl"));
  EXPECT_FALSE(Converted("c.vbl"));
}

TEST_F(WindowTest, NoSelectionOnlyClearsTheLog) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  form().MmoLog->setPlainText("from before");
  const auto before = ListDir(dir_.path());
  ClickConvert();
  EXPECT_TRUE(form().MmoLog->toPlainText().isEmpty());
  EXPECT_EQ(ListDir(dir_.path()), before);
  EXPECT_FALSE(Converted("a.vbl"));
}

TEST_F(WindowTest, TheLogGrowsDuringTheBatchUnderABusyCursor) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  struct Seen {
    int linesBefore;
    bool busy;
  };
  std::vector<Seen> seen;
  // Every paint of the log during the batch, with the lines written by then.
  struct Paint {
    int inLog;
    int written;
  };
  std::vector<Paint> paints;
  int written = 0;
  EventSpy spy(form().MmoLog->viewport(), QEvent::Paint, [&] {
    if (form().converting()) paints.push_back({static_cast<int>(LogLines(form()).size()), written});
  });
  // Looks at the window just before each line reaches it. Before the third
  // line the batch stalls for longer than the log's paint interval (50 ms).
  LogSink window = SetLogSink(nullptr);
  SetLogSink([&](std::string_view line) {
    const QCursor* cursor = QApplication::overrideCursor();
    seen.push_back({static_cast<int>(LogLines(form()).size()),
                    cursor != nullptr && cursor->shape() == Qt::WaitCursor});
    if (seen.size() == 3) QTest::qSleep(120);
    ++written;
    window(line);
  });
  Select({"a.vbl", "b.vbl"});
  ClickConvert();
  SetLogSink(window);

  ASSERT_EQ(seen.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_LE(seen[i].linesBefore, i);
    if (i > 0) {
      EXPECT_GE(seen[i].linesBefore, seen[i - 1].linesBefore);
    }
    EXPECT_TRUE(seen[i].busy);
  }
  EXPECT_EQ(seen[1].linesBefore, 1) << "the first line shows at once";
  EXPECT_EQ(seen[3].linesBefore, 3) << "a line shows at the latest one paint interval later";
  // A paint shows every line written before it.
  ASSERT_GE(paints.size(), 2u);
  for (const Paint& p : paints) EXPECT_EQ(p.inLog, p.written);
  // And the last line is there when the batch ends.
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", " a.vbl converted.", " Opening b.vbl",
                                           " b.vbl converted."}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form().converting());
}

TEST_F(WindowTest, AWindowClosedDuringABatchClosesWhenTheBatchEnds) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  LogSink window = SetLogSink(nullptr);
  bool visibleAfterClose = false;
  SetLogSink([&](std::string_view line) {
    if (line == " Opening a.vbl") {
      form().close();
      visibleAfterClose = form().isVisible();
    }
    window(line);
  });
  Select({"a.vbl", "b.vbl"});
  ClickConvert();
  SetLogSink(window);
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_TRUE(Converted("b.vbl")) << "the batch runs to its end";
  QCoreApplication::processEvents();
  EXPECT_FALSE(form().isVisible());
}

TEST_F(WindowTest, AFileDeletedAfterTheListWasReadEndsTheBatchWithAMessageBox) {
  WriteMaps({"a.vbl", "b.vbl", "c.vbl"});
  Start();
  Select({"a.vbl", "b.vbl", "c.vbl"});
  ASSERT_TRUE(QFile::remove("b.vbl"));

  MessageBoxCloser box;
  QStringList logWhileShown;
  box.whileShown = [&] { logWhileShown = LogLines(form()); };
  ClickConvert();

  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.title, "Vorbel Converter");
  EXPECT_EQ(box.text, "Cannot open file b.vbl");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(box.okOnly);
  // Every line written before the error is in the log as the box shows,
  // and stays there; the later file is left alone.
  const QStringList before({" Opening a.vbl", " a.vbl converted.", " Opening b.vbl"});
  EXPECT_EQ(logWhileShown, before);
  EXPECT_EQ(LogLines(form()), before);
  EXPECT_TRUE(Converted("a.vbl"));
  EXPECT_FALSE(Converted("c.vbl"));
  EXPECT_FALSE(FileExists(dir_ / "c.bak"));
  // The window goes on as it was, and takes the next batch.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form().converting());
  EXPECT_TRUE(form().isVisible());
  Select({"c.vbl"});
  ClickConvert();
  EXPECT_TRUE(Converted("c.vbl"));
}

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
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

TEST(SortTest, NamesSortByLettersWhateverTheirCase) {
  QStringList names = {"b.vbl", "A.vbl", "a.vbl", "_x.vbl", "B.VBL", ".vbl", "10.vbl", "9.vbl"};
  SortNames(names);
  EXPECT_EQ(names,
            QStringList({".vbl", "10.vbl", "9.vbl", "_x.vbl", "A.vbl", "a.vbl", "B.VBL", "b.vbl"}));
}

TEST(DriveTest, RootFirstThenMediaThenSharesThenOtherDisks) {
  const QList<MountEntry> mounts = {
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
  QStringList roots, texts;
  for (const DriveEntry& d : DrivesFromMounts(mounts)) {
    roots.append(d.rootPath);
    texts.append(d.text);
  }
  EXPECT_EQ(roots.join(u','),
            "/,/media/ann/CDROM,/media/ann/USB STICK,/run/media/ann/DATA,"
            "/home/ann/remote,/mnt/maps,/mnt/nas,/run/user/1000/gvfs,/home");
  EXPECT_EQ(texts.join(u','), "/,OLD MAPS,USB STICK,DATA,remote,maps,nas,gvfs,home");
  // With no mounts known at all, "/" is still there.
  EXPECT_EQ(DrivesFromMounts({}).size(), 1);
}

}  // namespace
}  // namespace vorbel

int main(int argc, char** argv) {
  // The tests need no screen; a developer may still pick a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  vorbel::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
