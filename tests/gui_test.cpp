// The window on the offscreen platform: its controls and their links, the
// batch over the selected files, and the message box of an exception that
// ends a batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "convert.h"
#include "filecontrols.h"
#include "main.h"
#include "mappicture.h"
#include "pictures.h"
#include "platform.h"
#include "reliability_support.h"
#include "statemarks.h"
#include "stop.h"
#include "support/fault_fs.h"
#include "support/system.h"
#include "support/test_support.h"
#include "version.h"

// Readable failures: texts and names as what they are.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
QT_END_NAMESPACE

namespace vorbel {
namespace {

using test::AppendBytes;
using test::AppendU16;
using test::Bytes;
using test::Concat;
using test::DirSnapshot;
using test::FileExists;
using test::ListDir;
using test::OneCellOldMap;
using test::ReadFile;
using test::Snapshot;
using test::SnapshotDiff;
using test::TempDir;
using test::V0Object;
using test::WriteFile;

// An old map of width x height cells: more than the writer converts in one
// piece, so that it is written piece by piece, with safe points between.
Bytes BigOldMap(uint16_t width, uint16_t height) {
  Bytes map(30, 0);
  AppendU16(map, width);
  AppendU16(map, height);
  map.resize(162, 0);
  for (int64_t i = 0; i < int64_t{width} * height; ++i) {
    for (int k = 0; k < 8; ++k) AppendU16(map, static_cast<uint16_t>(i * 8 + k));
  }
  map.resize(map.size() + 16, 0);
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map)});
}

// A map that claims 3 x 2 cells and holds 4 of them.
Bytes CutMap() {
  Bytes map(30, 0);
  AppendU16(map, 3);
  AppendU16(map, 2);
  map.resize(162 + 4 * 16, 0);
  return Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map)});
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

// A file system that passes every call to the real one, notes each open
// made off the window's thread (by the reader of the files' states), and
// holds each such file for a while, as a slow disk would. The files that the
// window's thread opens count their reads and writes, with the hooks of a
// FaultFileSystem.
class WatchedFileSystem : public test::FaultFileSystem {
 public:
  std::chrono::milliseconds hold{0};
  std::atomic<bool> batchRuns{false};
  std::atomic<int> heldDuringBatch{0};

  std::vector<std::string> readerOpens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readerOpens_;
  }

  std::unique_ptr<FileStream> Open(const std::string& name, OpenMode mode) override {
    if (std::this_thread::get_id() == window_) return test::FaultFileSystem::Open(name, mode);
    return Held(SystemFileSystem().Open(name, mode), name);
  }

  std::unique_ptr<FileStream> OpenIn(Folder& folder, const std::string& entry,
                                     OpenMode mode) override {
    if (std::this_thread::get_id() == window_) {
      return test::FaultFileSystem::OpenIn(folder, entry, mode);
    }
    return Held(folder.Open(entry, mode), folder.PathOf(entry));
  }

 private:
  // Notes a file that the reader opened, and holds it a while.
  std::unique_ptr<FileStream> Held(std::unique_ptr<FileStream> stream, const std::string& name) {
    if (batchRuns) ++heldDuringBatch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readerOpens_.push_back(name);
    }
    std::this_thread::sleep_for(hold);
    if (batchRuns) ++heldDuringBatch;
    return stream;
  }

  const std::thread::id window_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<std::string> readerOpens_;
};

// A window started in a fresh temporary directory, as the program starts
// in the directory it was launched from.
class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The window's reader of states ends before its file system goes.
    form_.reset();
    scopedFs_.reset();
    watched_.reset();
  }

  void Start(const QList<QByteArray>& arguments = {}) {
    form_ = std::make_unique<Tfrmmain>(arguments);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    ASSERT_EQ(frmmain, form_.get());
  }

  // Starts the window as the active one, with every file's state read.
  void StartActive() {
    Start();
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    WaitForStates();
  }

  // Puts a WatchedFileSystem in place of the real file system until the
  // window is gone.
  WatchedFileSystem& WatchFileSystem() {
    watched_ = std::make_unique<WatchedFileSystem>();
    scopedFs_ = std::make_unique<test::ScopedFileSystem>(watched_.get());
    return *watched_;
  }

  // Waits until the file list knows what each of its files is.
  void WaitForStates() {
    for (int i = 0; i < 1000 && !form().model().StatesRead(); ++i) QTest::qWait(5);
    QCoreApplication::processEvents();
    ASSERT_TRUE(form().model().StatesRead());
  }

  // The tooltip that a resting pointer gets over a line of a list: its
  // words, without the picture of a map.
  static QString ToolTipOf(QListWidget* list, int row) {
    QToolTip::hideText();
    ShowToolTip(list, row);
    const QString text = QToolTip::isVisible() ? TipWords(QToolTip::text()) : QString();
    QToolTip::hideText();
    return text;
  }

  // Rests the pointer over a line of a list until its tooltip shows.
  static void ShowToolTip(QListWidget* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
  }

  // The words of a tooltip: its text, or its rich text's without the
  // picture.
  static QString TipWords(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().remove(QChar::ObjectReplacementCharacter).trimmed();
  }

  // The picture in a tooltip's rich text, and the size it shows at; a null
  // image when it has none.
  static QImage TipPicture(const QString& tip, QSize* shown = nullptr) {
    static const QRegularExpression img(
        QStringLiteral("<img src=\"data:image/png;base64,([^\"]*)\" width=\"(\\d+)\" "
                       "height=\"(\\d+)\">"));
    const QRegularExpressionMatch match = img.match(tip);
    if (!match.hasMatch()) return {};
    if (shown != nullptr) *shown = QSize(match.captured(2).toInt(), match.captured(3).toInt());
    return QImage::fromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG");
  }

  // The line of the file list whose file has this name (bytes).
  int RowOf(const std::string& name) {
    return form().LstFiles->rowOf(QByteArray::fromStdString(name));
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
    for (const std::string& name : names) WriteFile(dir_ / name, OneCellOldMap());
  }

  bool Converted(const std::string& name) {
    const Bytes bytes = ReadFile(dir_ / name);
    return bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) == "KVX1";
  }

  TempDir dir_{true};
  std::unique_ptr<WatchedFileSystem> watched_;
  std::unique_ptr<test::ScopedFileSystem> scopedFs_;
  std::unique_ptr<Tfrmmain> form_;
};

TEST_F(WindowTest, FormAndControlsAreSetUp) {
  Start();
  Tfrmmain& f = form();
  // The title names the folder shown.
  EXPECT_EQ(f.windowTitle(),
            "Vorbel Converter v0.1 - " + QDir::toNativeSeparators(Canonical(dir_.path())));
  EXPECT_EQ(f.size(), QSize(368, 338));
  EXPECT_LT(f.minimumSize().width(), 368) << "the window may shrink and grow";
  EXPECT_GT(f.maximumSize().width(), 368);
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
  // The controls on the form; the file list's menu is a window of its own.
  QList<QWidget*> children;
  for (QObject* child : f.children())
    if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && !w->isWindow()) children.append(w);
  // The progress line under the button, hidden but during a batch, comes
  // last.
  ASSERT_EQ(children.size(), 7);
  EXPECT_EQ(children[6], static_cast<QWidget*>(f.LblProgress));
  EXPECT_FALSE(f.LblProgress->isVisible());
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
  EXPECT_EQ(f.model().Folder().Mask(), "*.vbl");
  EXPECT_EQ(f.FilterComboBox1->mask(), "*.vbl");
  // The form's handlers keep their names, and take no sender.
  for (const char* slot : {"BtnConvertClick()", "MnuCheckClick()", "MnuRestoreClick()"}) {
    EXPECT_GE(f.metaObject()->indexOfSlot(slot), 0) << slot;
  }
  EXPECT_FALSE(f.FilterComboBox1->isEditable());
  ASSERT_EQ(f.FilterComboBox1->count(), 2);
  EXPECT_EQ(f.FilterComboBox1->itemText(0), "Vorbel files (*.vbl)");
  EXPECT_EQ(f.FilterComboBox1->itemText(1), "All files (*.*)");
  EXPECT_EQ(f.FilterComboBox1->currentIndex(), 0);
  EXPECT_TRUE(f.MmoLog->isReadOnly());
  EXPECT_TRUE(f.MmoLog->textInteractionFlags() & Qt::TextSelectableByKeyboard);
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
  EXPECT_EQ(form().model().Folder().Mask(), "*.*");
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "new.vbl", "README"}));

  QTest::keyClick(form().FilterComboBox1, Qt::Key_Up);
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "new.vbl"}));
  EXPECT_EQ(QDir::currentPath(), Canonical(dir_.path()));
}

TEST_F(WindowTest, OpeningADirectoryChangesTheListButNotTheCurrentDirectory) {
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
  EXPECT_EQ(QDir::currentPath(), here) << "the process's current folder is never the window's";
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
  EXPECT_EQ(DirectoryListBox::itemPath(dirs->currentItem()), here)
      << "the highlight on the shown folder";
  EXPECT_EQ(QDir::currentPath(), here);
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl"}));
}

TEST_F(WindowTest, DriveBoxReturnsToTheLastDirectoryOfEachDrive) {
  ASSERT_TRUE(QDir().mkpath("usb/maps"));
  Start();
  const QString here = Canonical(dir_.path());
  const QString usb = here + "/usb";
  form().DriveComboBox1->setDrives({{"/", "/"}, {usb.toStdString(), "usb"}});
  EXPECT_EQ(form().DriveComboBox1->currentIndex(), 0);

  QTest::keyClick(form().DriveComboBox1, Qt::Key_Down);  // to the root of "usb"
  EXPECT_EQ(form().DirectoryListBox1->directory(), usb);
  form().DirectoryListBox1->setDirectory(usb + "/maps");

  QTest::keyClick(form().DriveComboBox1, Qt::Key_Up);  // back to "/": where it was
  EXPECT_EQ(form().DirectoryListBox1->directory(), here);
  QTest::keyClick(form().DriveComboBox1, Qt::Key_Down);
  EXPECT_EQ(form().DirectoryListBox1->directory(), usb + "/maps");
  EXPECT_EQ(QDir::currentPath(), here);
}

TEST_F(WindowTest, SelectedFilesConvertInListOrderAndASecondBatchFindsThemNew) {
  WriteMaps({"c.vbl", "a.vbl", "b.vbl"});
  Start();
  ASSERT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "b.vbl", "c.vbl"}));
  Select({"c.vbl", "a.vbl"});
  form().MmoLog->setPlainText("old line");

  ClickConvert();
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", " a.vbl converted.", " Opening c.vbl",
                                           " c.vbl converted.", "2 files: 2 converted"}));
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
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", higher, " Opening c.vbl", higher,
                                           "2 files: 2 already converted"}));
}

TEST_F(WindowTest, AFileThatIsNoMapIsReportedAndTheBatchGoesOn) {
  WriteMaps({"b.vbl"});
  WriteFile(dir_ / "a.txt", "plain text");
  Start();
  QTest::keyClick(form().FilterComboBox1, Qt::Key_Down);  // all files
  Select({"a.txt", "b.vbl"});
  ClickConvert();
  EXPECT_EQ(LogLines(form()),
            QStringList({" Opening a.txt", "- This is not a valid Vorbel file.", " Opening b.vbl",
                         " b.vbl converted.", "2 files: 1 not a Vorbel map, 1 converted"}));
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

TEST_F(WindowTest, NoSelectionChangesNothing) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  form().MmoLog->setPlainText("from before");
  const auto before = ListDir(dir_.path());
  ClickConvert();
  EXPECT_EQ(form().MmoLog->toPlainText(), "from before") << "not even the log";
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
  test::ScopedLogSink tap([&](std::string_view line) {
    const QCursor* cursor = QApplication::overrideCursor();
    seen.push_back({static_cast<int>(LogLines(form()).size()),
                    cursor != nullptr && cursor->shape() == Qt::WaitCursor});
    if (seen.size() == 3) QTest::qSleep(120);
    ++written;
    tap.previous()(line);
  });
  Select({"a.vbl", "b.vbl"});
  ClickConvert();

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
                                           " b.vbl converted.", "2 files: 2 converted"}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form().converting());
}

// The end of the desktop's session while a big map is written: the batch
// stops at its next safe point with the map put back, shows no message, and
// the program quits. The map before is converted, the one after untouched.
TEST_F(WindowTest, TheEndOfTheSessionStopsTheBatchAndQuits) {
  WriteMaps({"a.vbl", "c.vbl"});
  const Bytes big = BigOldMap(400, 350);
  WriteFile(dir_ / "big.vbl", big);
  WatchedFileSystem& fs = WatchFileSystem();
  Start();
  WaitForStates();
  Select({"a.vbl", "big.vbl", "c.vbl"});
  int64_t big_starts = -1;
  test::ScopedLogSink tap([&](std::string_view line) {
    if (line == " Opening big.vbl") big_starts = fs.writes();
    tap.previous()(line);
  });
  fs.on_write = [&](int64_t n) {
    if (big_starts >= 0 && n == big_starts + 6) form().endSession();
  };
  MessageBoxCloser box;
  QTimer::singleShot(0, [&] { ClickConvert(); });
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
  const int status = QCoreApplication::exec();  // returns when the program quits
  fs.on_write = nullptr;

  EXPECT_EQ(status, 0) << "the program did not quit";
  EXPECT_FALSE(box.shown) << box.text.toStdString();
  EXPECT_EQ(LogLines(form()),
            QStringList({" Opening a.vbl", " a.vbl converted.", " Opening big.vbl"}));
  EXPECT_TRUE(Converted("a.vbl"));
  EXPECT_EQ(ReadFile(dir_ / "big.vbl"), big);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.bak", "a.vbl", "big.vbl", "c.vbl"}));
  EXPECT_FALSE(form().converting());
}

// SIGTERM while a big map is written, in a window of a process of its own:
// the map is put back, standard error says so, and the process ends as the
// signal ends it.
TEST_F(WindowTest, SigtermStopsTheBatchAndEndsTheProgramAsTheSignalDoes) {
  WriteMaps({"a.vbl"});
  const Bytes big = BigOldMap(400, 350);
  WriteFile(dir_ / "big.vbl", big);
  TempDir io;
  const std::string err_name = io / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(3);
    InstallStopSignals();
    WatchedFileSystem& fs = WatchFileSystem();
    Start();
    WaitForStates();
    Select({"a.vbl", "big.vbl"});
    int64_t big_starts = -1;
    test::ScopedLogSink tap([&](std::string_view line) {
      if (line == " Opening big.vbl") big_starts = fs.writes();
      tap.previous()(line);
    });
    fs.on_write = [&](int64_t n) {
      if (big_starts >= 0 && n == big_starts + 6) ::kill(::getpid(), SIGTERM);
    };
    ClickConvert();
    ::_exit(4);  // the batch ended and the program went on
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  const Bytes err = ReadFile(err_name);
  const std::string text(err.begin(), err.end());
  EXPECT_NE(text.find("vorbelconv: Stopped; big.vbl was put back as it was.\n"), std::string::npos)
      << text;
  EXPECT_TRUE(Converted("a.vbl"));
  EXPECT_EQ(ReadFile(dir_ / "big.vbl"), big);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.bak", "a.vbl", "big.vbl"}));
}

// Posts a key press to the widget with the focus, as the window system
// queues a key that the user presses while the window is busy.
void PostKey(Qt::Key key) {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  ASSERT_NE(target, nullptr);
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

// Escape during a batch of a small map, a big one and a small one. In the
// middle of the big map (a read-only map behind a link) it is put back and
// both folders are exactly as before; when the stop comes once the big
// map's last write is done, it is finished. Either way the last file is not
// touched, and the log ends with the line of the stop. Meanwhile the button
// tells how far the batch is, with the per cent of the big map.
TEST_F(WindowTest, EscapeStopsTheBatchAndTheButtonShowsHowFarItIs) {
  const Bytes big = BigOldMap(400, 350);
  ASSERT_TRUE(QDir().mkdir("store"));
  WriteFile(dir_ / "store/big.vbl", big);
  ASSERT_EQ(::chmod((dir_ / "store/big.vbl").c_str(), 0444), 0);
  ASSERT_TRUE(QFile::link("store/big.vbl", "big.vbl"));
  WriteMaps({"a.vbl", "c.vbl"});
  WatchedFileSystem& fs = WatchFileSystem();
  StartActive();
  const QString caption = form().BtnConvert->text();

  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "stopped after the big map's last write" : "stopped in the big map");
    if (finished) {
      // Back to the start: a.vbl as it was, the big map unconverted.
      ASSERT_TRUE(QFile::remove("a.vbl") && QFile::rename("a.bak", "a.vbl"));
    }
    const DirSnapshot before = Snapshot(dir_.path());
    const DirSnapshot storeBefore = Snapshot(dir_ / "store");
    QStringList captions;
    EventSpy spy(form().LblProgress, QEvent::Paint, [&] {
      if (!form().converting()) return;
      if (captions.isEmpty() || captions.back() != form().LblProgress->text()) {
        captions.append(form().LblProgress->text());
      }
    });
    bool inBig = false;
    test::ScopedLogSink tap([&](std::string_view line) {
      inBig = line == " Opening big.vbl";
      tap.previous()(line);
      // A stop that comes after the last safe point of the big map: the
      // request stands while the map is finished.
      if (finished && line == " big.vbl converted.") RequestStop();
    });
    bool escaped = false;
    fs.on_write = [&](int64_t) {
      if (!inBig || finished || escaped) return;
      // A slow disk: the big map takes long enough to show its per cent,
      // and then the user presses Escape.
      QTest::qSleep(100);
      if (captions.filter(QRegularExpression(R"(^Converting 2 of 3 \(\d+ %\)\.\.\.$)")).isEmpty()) {
        return;
      }
      PostKey(Qt::Key_Escape);
      escaped = true;
    };
    Select({"a.vbl", "big.vbl", "c.vbl"});
    ClickConvert();
    fs.on_write = nullptr;

    ASSERT_FALSE(captions.isEmpty());
    EXPECT_EQ(captions.front(), "Converting 1 of 3...");
    EXPECT_TRUE(captions.filter("3 of 3").isEmpty()) << captions.join(" | ").toStdString();
    EXPECT_EQ(form().BtnConvert->text(), caption);
    EXPECT_FALSE(form().converting());
    EXPECT_TRUE(Converted("a.vbl"));
    EXPECT_FALSE(Converted("c.vbl"));
    EXPECT_FALSE(FileExists(dir_ / "c.bak"));
    if (!finished) {
      EXPECT_TRUE(escaped) << "the per cent of the big map never showed: "
                           << captions.join(" | ").toStdString();
      // Until the big map has taken a while, it shows no per cent.
      EXPECT_TRUE(captions.contains("Converting 2 of 3...")) << captions.join(" | ").toStdString();
      EXPECT_EQ(LogLines(form()),
                QStringList({" Opening a.vbl", " a.vbl converted.", " Opening big.vbl",
                             "- Stopped; big.vbl was put back as it was.",
                             "- Stopped; the remaining files are unchanged.",
                             "3 files: 1 converted, 1 stopped, 1 not started"}));
      DirSnapshot expected = before;
      expected.erase("a.vbl");
      DirSnapshot now = Snapshot(dir_.path());
      now.erase("a.vbl");
      now.erase("a.bak");
      EXPECT_TRUE(now == expected) << SnapshotDiff(expected, now);
      const DirSnapshot store = Snapshot(dir_ / "store");
      EXPECT_TRUE(store == storeBefore) << SnapshotDiff(storeBefore, store);
    } else {
      EXPECT_EQ(LogLines(form()),
                QStringList({" Opening a.vbl", " a.vbl converted.", " Opening big.vbl",
                             " big.vbl converted.", "- Stopped; the remaining files are unchanged.",
                             "3 files: 2 converted, 1 not started"}));
      EXPECT_TRUE(Converted("big.vbl"));
      EXPECT_TRUE(FileExists(dir_ / "store/big.bak"));
    }
    EXPECT_FALSE(StopRequested()) << "the stop is over with its batch";
  }
}

// What the user clicks or types while a batch runs is dropped: a key that
// waited would start the batch again at its end and wipe its log. The
// button is the stop: a click on it ends the batch at its next safe point.
TEST_F(WindowTest, InputDuringABatchIsDroppedButTheStopButton) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  QApplication::setActiveWindow(&form());
  {
    test::ScopedLogSink tap([&](std::string_view line) {
      if (line == " Opening a.vbl") {
        QWidget* list = form().LstFiles->viewport();
        const QPoint at = list->rect().center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
          QCoreApplication::postEvent(
              list, new QMouseEvent(type, at, list->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                    Qt::NoModifier));
        }
        // Enter in the file list would convert the selection again.
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
          QCoreApplication::postEvent(form().LstFiles,
                                      new QKeyEvent(type, Qt::Key_Return, Qt::NoModifier));
        }
      }
      tap.previous()(line);
    });
    Select({"a.vbl", "b.vbl"});
    ClickConvert();
  }
  QTest::qWait(50);
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", " a.vbl converted.", " Opening b.vbl",
                                           " b.vbl converted.", "2 files: 2 converted"}));
  EXPECT_EQ(form().LstFiles->selectedNames(), QList<QByteArray>({"a.vbl", "b.vbl"}));

  // The button reads "Stop" while the batch runs; a click on it stops.
  WriteMaps({"c.vbl", "d.vbl"});
  form().refresh();
  QString during;
  {
    test::ScopedLogSink tap([&](std::string_view line) {
      if (line == " Opening c.vbl") {
        during = form().BtnConvert->text();
        const QPoint at = form().BtnConvert->rect().center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
          QCoreApplication::postEvent(
              form().BtnConvert, new QMouseEvent(type, at, form().BtnConvert->mapToGlobal(at),
                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        }
      }
      tap.previous()(line);
    });
    Select({"c.vbl", "d.vbl"});
    ClickConvert();
  }
  EXPECT_EQ(during, "Stop");
  EXPECT_EQ(form().BtnConvert->text(), "Convert selected file(s)");
  const QStringList lines = LogLines(form());
  EXPECT_TRUE(lines.contains("- Stopped; the remaining files are unchanged."))
      << lines.join('|').toStdString();
  EXPECT_FALSE(Converted("d.vbl"));
}

TEST_F(WindowTest, AWindowClosedDuringABatchStopsItAndThenCloses) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  bool visibleAfterClose = false;
  test::ScopedLogSink tap([&](std::string_view line) {
    if (line == " Opening a.vbl") {
      form().close();
      visibleAfterClose = form().isVisible();
    }
    tap.previous()(line);
  });
  Select({"a.vbl", "b.vbl"});
  ClickConvert();
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_FALSE(Converted("b.vbl")) << "the batch stops at its next safe point";
  EXPECT_TRUE(LogLines(form()).contains("- Stopped; the remaining files are unchanged."));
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
  EXPECT_EQ(box.text, "Cannot open file b.vbl: No such file or directory");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(box.okOnly);
  // Every line written before the error is in the log as the box shows,
  // and stays there, with the error and what became of the later files;
  // the later file is left alone.
  const QStringList before({" Opening a.vbl", " a.vbl converted.", " Opening b.vbl",
                            "- Cannot open file b.vbl: No such file or directory",
                            "- Stopped; the remaining files are unchanged.",
                            "3 files: 1 converted, 1 failed, 1 not started"});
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

// The darkest grey of the text of a line of the file list, as painted.
int DarkestGrey(FileListBox* list, int row) {
  const QImage image = list->viewport()->grab().toImage();
  const QRect rect = list->visualItemRect(list->item(row));
  int darkest = 255;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      darkest =
          std::min(darkest, qGray(image.pixel(x * image.width() / list->viewport()->width(),
                                              y * image.height() / list->viewport()->height())));
  return darkest;
}

QUrl FileUrl(const std::string& path) {
  return QUrl::fromEncoded(QByteArray("file://") +
                           QByteArray::fromStdString(path).toPercentEncoding("/"));
}

// Drags data over target and drops it there, as a file manager does.
void Drop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QCoreApplication::processEvents();
}

TEST_F(WindowTest, NamesThatAreNoTextAreOpenedAndConvertedByTheirBytes) {
  // A Latin-1 name, and a name that really is the replacement characters
  // that the Latin-1 one shows: both show the same text.
  const std::string latin1 = "\xe9t\xe9.vbl";
  const std::string replacement = "\xef\xbf\xbdt\xef\xbf\xbd.vbl";
  WriteMaps({latin1});
  WriteFile(dir_ / replacement, OneCellOldMap());
  ASSERT_EQ(::mkdir((dir_ / "caf\xe9").c_str(), 0755), 0);
  WriteFile(dir_ / "caf\xe9/inner.vbl", "x");
  Start();
  const QString shown = QString::fromUtf8("\xef\xbf\xbdt\xef\xbf\xbd.vbl");
  EXPECT_EQ(Texts(form().LstFiles), QStringList({shown, shown}));

  const int row = RowOf(latin1);
  ASSERT_GE(row, 0);
  form().LstFiles->clearSelection();
  form().LstFiles->item(row)->setSelected(true);
  ClickConvert();
  EXPECT_EQ(LogLines(form()), QStringList({" Opening " + shown, " " + shown + " converted."}));
  EXPECT_TRUE(Converted(latin1));
  EXPECT_TRUE(FileExists(dir_ / "\xe9t\xe9.bak"));
  EXPECT_FALSE(Converted(replacement)) << "the other file of the same text is left alone";

  // A folder of such a name opens by its bytes.
  DirectoryListBox* dirs = form().DirectoryListBox1;
  const int folder = dirs->count() - 1;
  ASSERT_EQ(dirs->item(folder)->text(), QString::fromUtf8("caf\xef\xbf\xbd"));
  DoubleClick(dirs, folder);
  EXPECT_EQ(dirs->directoryPath(),
            QByteArray::fromStdString(Canonical(dir_.path()).toStdString() + "/caf\xe9"));
  EXPECT_EQ(std::filesystem::current_path().string(), Canonical(dir_.path()).toStdString());
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"inner.vbl"}));
}

TEST_F(WindowTest, EachFileShowsWhatAConversionWouldMakeOfIt) {
  WriteMaps({"map.vbl", "taken.vbl"});
  WriteFile(dir_ / "taken.bak", "an older backup");
  WriteFile(dir_ / "done.vbl", "KVX1");
  WriteFile(dir_ / "later.vbl", "KVX5");
  WriteFile(dir_ / "text.vbl", "plain text");
  Bytes huge = {'K', 'V', 'X', '0'};  // a short file that claims 65535 x 65535 cells
  Bytes head(30, 0);
  AppendU16(head, 65535);
  AppendU16(head, 65535);
  head.resize(178, 0);
  AppendBytes(huge, V0Object(8, 1, head));
  WriteFile(dir_ / "huge.vbl", huge);
  WriteFile(dir_ / "cut.vbl", CutMap());
  // A whole map, then three bytes of a header that the file cuts short.
  WriteFile(dir_ / "broken.vbl", Concat({CutMap(), Bytes{0x09, 0x00, 0x01}}));
  WriteMaps({"held.vbl"});
  ASSERT_TRUE(QFile::link("map.vbl", "link.vbl"));
  // Held by another program while the list reads it.
  const int held = ::open((dir_ / "held.vbl").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Start();
  WaitForStates();
  ::close(held);

  const struct {
    const char* name;
    const char* tip;
    bool refused;
  } cases[] = {
      {"map.vbl", "Version-0 map, 1 x 1 cells, 0 properties: can be converted", false},
      {"link.vbl", "Version-0 map, 1 x 1 cells, 0 properties: can be converted", false},
      {"done.vbl", "Already converted (version 1)", true},
      {"later.vbl", "A Vorbel file of a higher version", true},
      {"text.vbl", "Not a Vorbel map", true},
      {"taken.vbl", "Its backup taken.bak exists", true},
      {"huge.vbl", "Too large to convert", true},
      {"cut.vbl",
       "Version-0 map, 3 x 2 cells, 0 properties: can be converted; it ends after 4 of 6 cells",
       false},
      {"broken.vbl",
       "Version-0 map, 3 x 2 cells, 0 properties: can be converted; it ends after 4 of 6 cells; "
       "it is damaged after byte 238",
       false},
      {"held.vbl", "Cannot open file held.vbl: Held by another program", true},
  };
  FileListBox* list = form().LstFiles;
  const int normal = DarkestGrey(list, RowOf("map.vbl"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = RowOf(c.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(ToolTipOf(list, row), c.tip);
    EXPECT_EQ(list->refused(row), c.refused);
    // A refused file is drawn in the disabled text colour, lighter than
    // the others, and stays selectable.
    if (c.refused) {
      EXPECT_GT(DarkestGrey(list, row), normal + 40);
    } else {
      EXPECT_EQ(DarkestGrey(list, row), normal);
    }
    EXPECT_TRUE(list->item(row)->flags() & Qt::ItemIsSelectable);
  }

  // Converting refused files gives their lines as before; the converted
  // map and the link to it then show as converted.
  Select({"text.vbl", "map.vbl", "taken.vbl"});
  ClickConvert();
  EXPECT_EQ(
      LogLines(form()),
      QStringList({" Opening map.vbl", " map.vbl converted.", " Opening taken.vbl",
                   "- Error while making bak-file.", " Opening text.vbl",
                   "- This is not a valid Vorbel file.",
                   "3 files: 1 converted, 1 with the backup name taken, 1 not a Vorbel map"}));
  WaitForStates();
  EXPECT_EQ(ToolTipOf(list, RowOf("map.vbl")), "Already converted (version 1)");
  EXPECT_EQ(ToolTipOf(list, RowOf("link.vbl")), "Already converted (version 1)");
  EXPECT_TRUE(list->refused(RowOf("map.vbl")));
  EXPECT_GT(DarkestGrey(list, RowOf("map.vbl")), normal + 40);
}

// Waits until the file list's menu shows, and returns it.
QMenu* ShownMenu(Tfrmmain& form) {
  for (int i = 0; i < 200 && !form.PopFiles->isVisible(); ++i) QTest::qWait(5);
  return form.PopFiles->isVisible() ? form.PopFiles : nullptr;
}

// The file list's menu, asked for by Shift+F10, the menu key and the right
// button: its Check gives the dry run's lines for the selection and changes
// nothing, and the files' looks follow what it found.
TEST_F(WindowTest, AMapsTooltipShowsItsPictureBesideItsWords) {
  // A map of 4 x 2 cells of the tiles 0 to 7, and a file that is no map.
  Bytes map(30, 0);
  AppendU16(map, 4);
  AppendU16(map, 2);
  map.resize(162, 0);
  for (uint16_t tile = 0; tile < 8; ++tile) {
    AppendU16(map, tile);
    map.resize(map.size() + 14, 0);
  }
  WriteFile(dir_ / "a.vbl", Concat({{'K', 'V', 'X', '0'}, V0Object(8, 1, map)}));
  WriteFile(dir_ / "b.vbl", "plain text");
  Start();
  WaitForStates();
  FileListBox* list = form().LstFiles;
  const QString words = "Version-0 map, 4 x 2 cells, 0 properties: can be converted";

  // The picture is drawn off the window's thread: the words show at once,
  // and the picture joins them in the tooltip that shows.
  QToolTip::hideText();
  ShowToolTip(list, RowOf("a.vbl"));
  ASSERT_TRUE(QToolTip::isVisible());
  for (int i = 0; i < 400 && TipPicture(QToolTip::text()).isNull(); ++i) QTest::qWait(5);
  const QString tip = QToolTip::text();
  QSize shown;
  const QImage picture = TipPicture(tip, &shown).convertToFormat(QImage::Format_RGBA8888);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(TipWords(tip), words);
  // Pixel for pixel the core's picture, at the side of a tooltip on this
  // screen, shown at the size of the map's proportions.
  const int side =
      static_cast<int>(std::lround(FileListBox::kTipPictureSide * list->devicePixelRatioF()));
  const MapPicture expected = DrawMapPicture(dir_ / "a.vbl", side);
  ASSERT_EQ(picture.size(), QSize(expected.size.width, expected.size.height));
  for (int y = 0; y < picture.height(); ++y) {
    const uint8_t* line = picture.constScanLine(y);
    ASSERT_TRUE(std::equal(line, line + 4 * picture.width(),
                           expected.rgba.begin() + 4 * picture.width() * y))
        << "line " << y;
  }
  EXPECT_EQ(shown, QSize(FileListBox::kTipPictureSide, FileListBox::kTipPictureSide / 2));
  // Kept: the next tooltip has it at once.
  QToolTip::hideText();
  ShowToolTip(list, RowOf("a.vbl"));
  EXPECT_FALSE(TipPicture(QToolTip::text()).isNull());
  // A file that is no map has its words alone.
  EXPECT_EQ(ToolTipOf(list, RowOf("b.vbl")), "Not a Vorbel map");
  QToolTip::hideText();
  ShowToolTip(list, RowOf("b.vbl"));
  EXPECT_EQ(QToolTip::text(), "Not a Vorbel map");

  // The keyboard's focus on a line shows its tooltip a moment later.
  QToolTip::hideText();
  list->setFocus();
  list->setCurrentRow(RowOf("b.vbl"));
  QTest::keyClick(list, RowOf("a.vbl") < RowOf("b.vbl") ? Qt::Key_Up : Qt::Key_Down);
  ASSERT_EQ(list->currentRow(), RowOf("a.vbl"));
  for (int i = 0; i < 400 && !QToolTip::isVisible(); ++i) QTest::qWait(5);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(TipWords(QToolTip::text()), words);
  EXPECT_FALSE(TipPicture(QToolTip::text()).isNull());
  QToolTip::hideText();
}

TEST_F(WindowTest, TheFileListsMenuChecksTheSelectionAndChangesNothing) {
  WriteMaps({"a.vbl", "ro.vbl"});
  ASSERT_EQ(::chmod((dir_ / "ro.vbl").c_str(), 0444), 0);
  WriteFile(dir_ / "cut.vbl", CutMap());
  WriteFile(dir_ / "done.vbl", "KVX1");
  ASSERT_TRUE(QDir().mkdir("store"));
  WriteMaps({"store/real.vbl"});
  ASSERT_TRUE(QFile::link("store/real.vbl", "link.vbl"));
  StartActive();
  FileListBox* list = form().LstFiles;
  QWindow* window = form().windowHandle();
  const DirSnapshot before = Snapshot(dir_.path());
  const DirSnapshot storeBefore = Snapshot(dir_ / "store");

  // Shift+F10 on the list, then the item's letter. The menu shows at the
  // current line.
  Select({"a.vbl", "cut.vbl", "done.vbl", "link.vbl", "ro.vbl"});
  list->setCurrentRow(RowOf("cut.vbl"), QItemSelectionModel::NoUpdate);
  list->setFocus();
  QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
  QMenu* menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  const QRect line = list->visualItemRect(list->item(RowOf("cut.vbl")));
  EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(line.bottomLeft()));
  ASSERT_EQ(menu->actions(), QList<QAction*>({form().MnuCheck, form().MnuRestore}));
  EXPECT_EQ(form().MnuCheck->text(), "&Check");
  EXPECT_EQ(form().MnuRestore->text(), "&Restore original");
  EXPECT_TRUE(form().MnuCheck->isEnabled());
  EXPECT_FALSE(form().MnuRestore->isEnabled()) << "none of them has a backup";
  // Meanwhile a.vbl is converted by another program: the check finds it so.
  WriteFile(dir_ / "a.vbl", "KVX1");
  QTest::keyClick(menu, Qt::Key_C);
  for (int i = 0; i < 200 && LogLines(form()).size() < 10; ++i) QTest::qWait(5);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(
      LogLines(form()),
      QStringList(
          {" Opening a.vbl", "- This Vorbel file is of a higher version.", " Opening cut.vbl",
           "- Warning: cut.vbl ends after 4 of 6 cells; the rest are empty.",
           " cut.vbl can be converted.", " Opening done.vbl",
           "- This Vorbel file is of a higher version.", " Opening link.vbl",
           " link.vbl can be converted.", " Opening ro.vbl", " ro.vbl can be converted.",
           "5 files: 2 already converted, 1 can be converted with a warning, 2 can be converted"}));
  DirSnapshot expected = before;
  expected["a.vbl"] = Snapshot(dir_.path())["a.vbl"];
  EXPECT_TRUE(Snapshot(dir_.path()) == expected) << SnapshotDiff(expected, Snapshot(dir_.path()));
  EXPECT_TRUE(Snapshot(dir_ / "store") == storeBefore);
  WaitForStates();
  EXPECT_EQ(ToolTipOf(list, RowOf("a.vbl")), "Already converted (version 1)");
  EXPECT_TRUE(list->selectedNames().size() == 5) << "the selection stays";

  // The menu key: the platform asks the list for its menu from the
  // keyboard. Escape closes it and nothing runs.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(3, 3), list->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(list, &key);
  menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(line.bottomLeft()));
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());

  // A right click on a line that is not selected selects it alone; the
  // menu shows at the pointer and its item is clicked.
  const QRect doneLine = list->visualItemRect(list->item(RowOf("done.vbl")));
  const QPoint at = list->viewport()->mapTo(&form(), doneLine.center());
  Select({"a.vbl"});
  QTest::mouseClick(window, Qt::RightButton, {}, at);
  menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(list->selectedNames(), QList<QByteArray>({"done.vbl"}));
  EXPECT_EQ(menu->pos(), form().mapToGlobal(at));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form().MnuCheck).center());
  for (int i = 0; i < 200 && LogLines(form()).size() != 2; ++i) QTest::qWait(5);
  EXPECT_EQ(LogLines(form()),
            QStringList({" Opening done.vbl", "- This Vorbel file is of a higher version."}));

  // A right click below the last line keeps the selection; with none,
  // there is nothing to check.
  const QPoint below =
      list->viewport()->mapTo(&form(), list->viewport()->rect().bottomLeft() + QPoint(5, -3));
  QTest::mouseClick(window, Qt::RightButton, {}, below);
  menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(list->selectedNames(), QList<QByteArray>({"done.vbl"}));
  EXPECT_TRUE(form().MnuCheck->isEnabled());
  QTest::keyClick(menu, Qt::Key_Escape);
  list->clearSelection();
  QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
  menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(form().MnuCheck->isEnabled());
  EXPECT_FALSE(form().MnuRestore->isEnabled());
  QTest::keyClick(menu, Qt::Key_Escape);
}

// Restore original from the file list's menu: the originals of converted
// maps come back (a read-only one with its bits, one behind a link at the
// end of the link), a map changed since its conversion is kept, a map
// without a backup is named, and the files' looks follow.
TEST_F(WindowTest, RestoreOriginalPutsBackTheOriginalsOfTheSelection) {
  const Bytes original = OneCellOldMap();
  WriteMaps({"a.vbl", "ro.vbl", "changed.vbl", "plain.vbl"});
  ASSERT_TRUE(QDir().mkdir("store"));
  WriteMaps({"store/real.vbl"});
  ASSERT_TRUE(QFile::link("store/real.vbl", "link.vbl"));
  ASSERT_EQ(::chmod((dir_ / "ro.vbl").c_str(), 0444), 0);
  {
    const test::ScopedLogSink quiet(nullptr);
    for (const char* name : {"a.vbl", "ro.vbl", "changed.vbl", "link.vbl"}) ConvertFile(name);
  }
  ASSERT_TRUE(Converted("ro.vbl") && Converted("store/real.vbl"));
  Bytes changed = ReadFile(dir_ / "changed.vbl");
  changed.push_back(0);  // the user's own work since the conversion
  WriteFile(dir_ / "changed.vbl", changed);
  StartActive();
  FileListBox* list = form().LstFiles;
  QWindow* window = form().windowHandle();

  // Only a map without a backup selected: nothing to restore.
  Select({"plain.vbl"});
  list->setCurrentRow(RowOf("plain.vbl"), QItemSelectionModel::NoUpdate);
  list->setFocus();
  QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
  QMenu* menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(form().MnuRestore->isEnabled());
  QTest::keyClick(menu, Qt::Key_Escape);

  Select({"a.vbl", "changed.vbl", "link.vbl", "plain.vbl", "ro.vbl"});
  const QRect line = list->visualItemRect(list->item(RowOf("ro.vbl")));
  QTest::mouseClick(window, Qt::RightButton, {}, list->viewport()->mapTo(&form(), line.center()));
  menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(form().MnuRestore->isEnabled());
  QTest::keyClick(menu, Qt::Key_R);
  for (int i = 0; i < 200 && LogLines(form()).size() < 10; ++i) QTest::qWait(5);
  EXPECT_EQ(LogLines(form()),
            QStringList({" Restoring a.vbl", " a.vbl restored.", " Restoring changed.vbl",
                         "- changed.vbl was changed after its conversion; it is kept.",
                         " Restoring link.vbl", " link.vbl restored.", " Restoring plain.vbl",
                         "- plain.vbl has no backup.", " Restoring ro.vbl", " ro.vbl restored.",
                         "5 files: 3 restored, 1 changed since conversion, 1 without a backup"}));
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"a.vbl", "changed.bak", "changed.vbl", "link.vbl",
                                      "plain.vbl", "ro.vbl", "store"}));
  EXPECT_EQ(ListDir(dir_ / "store"), std::vector<std::string>{"real.vbl"});
  for (const char* name : {"a.vbl", "ro.vbl", "plain.vbl", "store/real.vbl"}) {
    EXPECT_EQ(ReadFile(dir_ / name), original) << name;
  }
  EXPECT_EQ(ReadFile(dir_ / "changed.vbl"), changed);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "ro.vbl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(::lstat((dir_ / "link.vbl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";

  // The restored maps look like maps to convert again.
  WaitForStates();
  const QString convertible = "Version-0 map, 1 x 1 cells, 0 properties: can be converted";
  for (const char* name : {"a.vbl", "link.vbl", "ro.vbl"}) {
    EXPECT_EQ(ToolTipOf(list, RowOf(name)), convertible) << name;
    EXPECT_FALSE(list->refused(RowOf(name))) << name;
  }
  EXPECT_TRUE(list->refused(RowOf("changed.vbl")));
}

// Escape during the restore of a big map: its comparison stops, nothing
// changes, and the later file keeps its conversion too.
TEST_F(WindowTest, EscapeStopsARestoreAndChangesNothing) {
  WriteFile(dir_ / "big.vbl", BigOldMap(400, 350));
  WriteMaps({"c.vbl"});
  {
    const test::ScopedLogSink quiet(nullptr);
    for (const char* name : {"big.vbl", "c.vbl"}) ConvertFile(name);
  }
  WatchedFileSystem& fs = WatchFileSystem();
  StartActive();
  const DirSnapshot before = Snapshot(dir_.path());
  QStringList captions;
  EventSpy spy(form().LblProgress, QEvent::Paint, [&] {
    if (form().converting()) captions.append(form().LblProgress->text());
  });
  bool escaped = false;
  fs.on_read = [&](int64_t) {
    // The reads of the file compared, on the window's thread; the backup's
    // cells are read on a thread of their own.
    if (QThread::currentThread() != qApp->thread() || !form().converting() || escaped) return;
    QTest::qSleep(60);  // a slow disk
    if (captions.filter(QRegularExpression(R"(^Restoring 1 of 2 \(\d+ %\)\.\.\.$)")).isEmpty()) {
      return;
    }
    PostKey(Qt::Key_Escape);
    escaped = true;
  };
  Select({"big.vbl", "c.vbl"});
  form().MnuRestoreClick();
  fs.on_read = nullptr;

  EXPECT_TRUE(escaped) << captions.join(" | ").toStdString();
  EXPECT_EQ(LogLines(form()), QStringList({" Restoring big.vbl", "- Stopped; big.vbl is unchanged.",
                                           "- Stopped; the remaining files are unchanged.",
                                           "2 files: 1 stopped, 1 not started"}));
  const DirSnapshot now = Snapshot(dir_.path());
  EXPECT_TRUE(now == before) << SnapshotDiff(before, now);
  EXPECT_EQ(form().BtnConvert->text(), "Convert selected file(s)");
}

TEST_F(WindowTest, TheReaderOfStatesHoldsNoFileWhileABatchRuns) {
  WatchedFileSystem& fs = WatchFileSystem();
  fs.hold = std::chrono::milliseconds(1);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("m" + std::to_string(1000 + i) + ".vbl");
  WriteMaps(names);
  Start();
  // The batch starts while the reader is busy with the list.
  form().LstFiles->selectAll();
  // The batch holds files from its first line to its last, which comes
  // after the last file is closed; right after it the reader goes on.
  test::ScopedLogSink tap([&](std::string_view line) {
    fs.batchRuns = true;
    tap.previous()(line);
    if (line == " m1299.vbl converted.") fs.batchRuns = false;
  });
  ClickConvert();

  EXPECT_EQ(fs.heldDuringBatch, 0);
  EXPECT_FALSE(fs.readerOpens().empty()) << "the reader was at work";
  const QStringList lines = LogLines(form());
  ASSERT_EQ(lines.size(), 601);
  for (const std::string& name : names) EXPECT_TRUE(Converted(name)) << name;
  EXPECT_EQ(lines[599], " m1299.vbl converted.");
  EXPECT_EQ(lines.last(), "300 files: 300 converted");
}

// The file list's menu looks for the backups of lines not read yet while
// the reader may hold one of them (each open holds its file alone): the
// reader gives it up first, so the menu finds the backup and the reader
// does too.
TEST_F(WindowTest, TheMenuFindsABackupThatTheReaderHolds) {
  WriteMaps({"x.vbl"});
  {
    const test::ScopedLogSink quiet(nullptr);
    ConvertFile("x.vbl");
  }
  WatchedFileSystem& fs = WatchFileSystem();
  fs.hold = std::chrono::milliseconds(300);
  Start();
  const auto readingBackup = [&] {
    const std::vector<std::string> opens = fs.readerOpens();
    return std::any_of(opens.begin(), opens.end(),
                       [](const std::string& name) { return name.ends_with("x.bak"); });
  };
  for (int i = 0; i < 2000 && !readingBackup(); ++i) QTest::qWait(1);
  ASSERT_TRUE(readingBackup());
  FileListBox* list = form().LstFiles;
  ASSERT_EQ(list->state(RowOf("x.vbl")), nullptr) << "the line is not read yet";

  Select({"x.vbl"});
  list->setCurrentRow(RowOf("x.vbl"), QItemSelectionModel::NoUpdate);
  list->setFocus();
  QTest::keyClick(form().windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
  QMenu* menu = ShownMenu(form());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(form().MnuRestore->isEnabled());
  QTest::keyClick(menu, Qt::Key_Escape);
  WaitForStates();
  ASSERT_NE(list->state(RowOf("x.vbl")), nullptr);
  EXPECT_EQ(list->state(RowOf("x.vbl"))->outcome, Outcome::kAlreadyConverted);
  EXPECT_TRUE(list->state(RowOf("x.vbl"))->has_backup);
}

TEST_F(WindowTest, TheVisibleLinesAreReadFirst) {
  WatchedFileSystem& fs = WatchFileSystem();
  fs.hold = std::chrono::milliseconds(4);
  for (int i = 0; i < 600; ++i) WriteFile(dir_ / ("f" + std::to_string(1000 + i) + ".vbl"), "x");
  Start();
  FileListBox* list = form().LstFiles;
  list->scrollToBottom();
  const int last = list->count() - 1;
  for (int i = 0; i < 1000 && list->state(last) == nullptr; ++i) QTest::qWait(5);
  ASSERT_NE(list->state(last), nullptr);
  // Read in list order, the last line would come after some 2.4 s; the
  // lines in between wait.
  int known = 0;
  for (int row = 0; row <= last; ++row) known += list->state(row) != nullptr;
  EXPECT_LT(known, 300);
  const std::vector<std::string> opens = fs.readerOpens();
  // Each file is opened by its bare name in the shown folder.
  EXPECT_TRUE(std::find(opens.begin(), opens.end(), "f1599.vbl") != opens.end());
}

TEST_F(WindowTest, KeysOfTheButtonAndTheLists) {
  WriteMaps({"a.vbl", "b.vbl", "c.vbl"});
  ASSERT_TRUE(QDir().mkpath("sub/deeper"));
  Start();
  QApplication::setActiveWindow(&form());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));

  // Enter and the keypad's Enter on the button with the focus press it.
  Select({"a.vbl"});
  form().BtnConvert->setFocus();
  QTest::keyClick(form().BtnConvert, Qt::Key_Return);
  EXPECT_EQ(LogLines(form()), QStringList({" Opening a.vbl", " a.vbl converted."}));
  Select({"b.vbl"});
  QTest::keyClick(form().BtnConvert, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(LogLines(form()), QStringList({" Opening b.vbl", " b.vbl converted."}));

  // Enter on the file list does what a double click does.
  Select({"c.vbl"});
  form().LstFiles->setFocus();
  QTest::keyClick(form().LstFiles, Qt::Key_Return);
  EXPECT_EQ(LogLines(form()), QStringList({" Opening c.vbl", " c.vbl converted."}));

  // Backspace in either list opens the parent folder.
  const QString here = Canonical(dir_.path());
  form().DirectoryListBox1->setDirectory(here + "/sub/deeper");
  QTest::keyClick(form().LstFiles, Qt::Key_Backspace);
  EXPECT_EQ(form().DirectoryListBox1->directory(), here + "/sub");
  QTest::keyClick(form().DirectoryListBox1, Qt::Key_Backspace);
  EXPECT_EQ(form().DirectoryListBox1->directory(), here);
  EXPECT_EQ(QDir::currentPath(), here);
}

TEST_F(WindowTest, F5AndComingBackReadTheListsAgainAndKeepTheSelection) {
  WriteMaps({"a.vbl", "b.vbl"});
  Start();
  QApplication::setActiveWindow(&form());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
  Select({"b.vbl"});
  WriteMaps({"new.vbl"});
  ASSERT_TRUE(QDir().mkdir("made"));
  QTest::keyClick(form().LstFiles, Qt::Key_F5);
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"a.vbl", "b.vbl", "new.vbl"}));
  EXPECT_EQ(form().LstFiles->selectedNames(), QList<QByteArray>({"b.vbl"}));
  EXPECT_EQ(form().DirectoryListBox1->item(form().DirectoryListBox1->count() - 1)->text(), "made");

  // Coming back to the window reads the lists again when the folder
  // changed meanwhile, and only then.
  QWidget other;
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  auto comeBack = [&] {
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
  };
  const QListWidgetItem* first = form().LstFiles->item(0);
  comeBack();
  EXPECT_EQ(form().LstFiles->item(0), first) << "nothing changed: the list stays as it was";
  ASSERT_TRUE(QFile::remove("a.vbl"));
  comeBack();
  EXPECT_EQ(Texts(form().LstFiles), QStringList({"b.vbl", "new.vbl"}));
  EXPECT_EQ(form().LstFiles->selectedNames(), QList<QByteArray>({"b.vbl"}));
}

TEST_F(WindowTest, ALargerFontMakesEveryControlLargerAndTheWindowStaysOnTheScreen) {
  const QFont system = QApplication::font();
  QFont twice = system;
  twice.setPointSizeF(system.pointSizeF() * 2);
  QApplication::setFont(twice);
  Start();
  QApplication::setFont(system);
  Tfrmmain& f = form();
  EXPECT_DOUBLE_EQ(f.layoutScale(), 2.0);
  EXPECT_EQ(f.size(), QSize(736, 676));
  EXPECT_EQ(f.font().pixelSize(), 22);
  const struct {
    QWidget* widget;
    QRect geometry;
  } controls[] = {
      {f.DirectoryListBox1, QRect(16, 16, 354, 338)}, {f.FilterComboBox1, QRect(384, 368, 338, 42)},
      {f.DriveComboBox1, QRect(16, 368, 354, 38)},    {f.LstFiles, QRect(384, 16, 338, 338)},
      {f.BtnConvert, QRect(16, 432, 706, 50)},        {f.MmoLog, QRect(16, 512, 706, 146)},
  };
  for (const auto& c : controls)
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->objectName().toStdString();
  EXPECT_EQ(f.LstFiles->itemHeight(), 26);
  EXPECT_EQ(f.DirectoryListBox1->itemHeight(), 32);
  EXPECT_EQ(f.DirectoryListBox1->iconSize(), QSize(32, 32));

  // At 140,170 the window would reach past the screen's bottom right
  // corner: it is moved so that it is whole, and keeps its size.
  QCoreApplication::processEvents();
  const QRect area = f.screen()->availableGeometry();
  ASSERT_LT(area.width(), 140 + 736);
  EXPECT_TRUE(area.contains(f.frameGeometry()))
      << "frame at " << f.frameGeometry().x() << "," << f.frameGeometry().y();
  EXPECT_EQ(f.frameGeometry().bottomRight(), area.bottomRight());
  EXPECT_EQ(f.size(), QSize(736, 676));
}

// At a font a quarter larger the form's own size (422.5 pixels high,
// rounded up) is laid out as designed: each edge on the nearest pixel, and
// the button and the log no taller than the design makes them.
TEST_F(WindowTest, AtAFontScaleThatIsNotWholeTheFormIsLaidOutAsDesigned) {
  const QFont system = QApplication::font();
  QFont larger = system;
  larger.setPointSizeF(system.pointSizeF() * 1.25);
  QApplication::setFont(larger);
  Start();
  QApplication::setFont(system);
  Tfrmmain& f = form();
  ASSERT_DOUBLE_EQ(f.layoutScale(), 1.25);
  EXPECT_EQ(f.size(), QSize(460, 423));
  const struct {
    QWidget* widget;
    QRect geometry;
  } controls[] = {
      {f.DirectoryListBox1, QRect(10, 10, 221, 211)}, {f.FilterComboBox1, QRect(240, 230, 211, 26)},
      {f.DriveComboBox1, QRect(10, 230, 221, 24)},    {f.LstFiles, QRect(240, 10, 211, 211)},
      {f.BtnConvert, QRect(10, 270, 441, 31)},        {f.MmoLog, QRect(10, 320, 441, 91)},
  };
  for (const auto& c : controls)
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->objectName().toStdString();
}

TEST_F(WindowTest, DroppedFilesOpenTheirFolderSelectedAndNothingIsConverted) {
  ASSERT_TRUE(QDir().mkpath("sub/inner"));
  for (const char* name : {"sub/a.vbl", "sub/b.vbl", "sub/\xe9.vbl"})
    WriteFile(dir_ / name, OneCellOldMap());
  WriteFile(dir_ / "sub/notes.txt", "x");
  Start();
  const QString sub = Canonical(dir_.path()) + "/sub";

  Drop(&form(), {FileUrl(dir_ / "sub/\xe9.vbl"), FileUrl(dir_ / "sub/notes.txt"),
                 FileUrl(dir_ / "sub/a.vbl")});
  EXPECT_EQ(form().DirectoryListBox1->directory(), sub);
  EXPECT_EQ(form().FilterComboBox1->currentIndex(), 1) << "all files, so that notes.txt shows";
  EXPECT_EQ(form().LstFiles->selectedNames(),
            QList<QByteArray>({"a.vbl", "notes.txt", "\xe9.vbl"}));
  EXPECT_FALSE(Converted("sub/a.vbl"));
  EXPECT_TRUE(LogLines(form()).isEmpty());

  // Files dropped on the log open the same way, and the log takes no text.
  form().DirectoryListBox1->setDirectory(Canonical(dir_.path()));
  form().MmoLog->setPlainText("as it was");
  Drop(form().MmoLog->viewport(), {FileUrl(dir_ / "sub/b.vbl")});
  EXPECT_EQ(form().MmoLog->toPlainText(), "as it was");
  EXPECT_EQ(form().DirectoryListBox1->directory(), sub);
  EXPECT_EQ(form().LstFiles->selectedNames(), QList<QByteArray>({"b.vbl"}));

  // A folder opens itself.
  Drop(&form(), {FileUrl(dir_ / "sub/inner")});
  EXPECT_EQ(form().DirectoryListBox1->directory(), sub + "/inner");
}

TEST_F(WindowTest, TheCommandLineNamesTheFilesOrTheFolderToOpen) {
  ASSERT_TRUE(QDir().mkpath("maps/old"));
  WriteMaps({"maps/a.vbl", "maps/b.vbl", "maps/c.vbl"});
  const QString maps = Canonical(dir_.path()) + "/maps";
  Start({"maps/c.vbl", "maps/a.vbl", "maps/missing.vbl"});
  EXPECT_EQ(form().DirectoryListBox1->directory(), maps);
  EXPECT_EQ(form().LstFiles->selectedNames(), QList<QByteArray>({"a.vbl", "c.vbl"}));
  EXPECT_FALSE(Converted("maps/a.vbl"));
  form_.reset();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.path())));
  Start({"maps/old"});
  EXPECT_EQ(form().DirectoryListBox1->directory(), maps + "/old");
}

TEST_F(WindowTest, StartedInHomeTheWindowOpensTheFolderShownLast) {
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(dir_.path()));
  ASSERT_TRUE(QDir().mkpath("maps/old"));
  const QString here = Canonical(dir_.path());
  Start();
  form().DirectoryListBox1->setDirectory(here + "/maps/old");
  form_.reset();
  ASSERT_TRUE(QDir::setCurrent(here));

  Start();  // from the desktop's menu: in home
  EXPECT_EQ(form().DirectoryListBox1->directory(), here + "/maps/old");
  form_.reset();

  ASSERT_TRUE(QDir::setCurrent(here + "/maps"));
  Start();  // from a terminal elsewhere: where it was started
  EXPECT_EQ(form().DirectoryListBox1->directory(), here + "/maps");
  form().DirectoryListBox1->setDirectory(here + "/maps/old");
  form_.reset();

  ASSERT_TRUE(QDir().rmdir(here + "/maps/old"));
  ASSERT_TRUE(QDir::setCurrent(here));
  Start();  // the folder shown last is gone: home
  EXPECT_EQ(form().DirectoryListBox1->directory(), here);
  qputenv("HOME", home);
}

TEST_F(WindowTest, AShownFolderThatVanishesGivesWayToItsNearestParentOnce) {
  ASSERT_TRUE(QDir().mkpath("a/b/c"));
  const QString here = Canonical(dir_.path());
  Start();
  form().DirectoryListBox1->setDirectory(here + "/a/b/c");
  form().MmoLog->setPlainText("before");
  ASSERT_TRUE(QDir(here + "/a/b").removeRecursively());
  // The window looks on its own, about once a second.
  for (int i = 0; i < 300 && form().DirectoryListBox1->directory() != here + "/a"; ++i)
    QTest::qWait(10);
  EXPECT_EQ(form().DirectoryListBox1->directory(), here + "/a");
  EXPECT_EQ(QDir::currentPath(), here);
  QTest::qWait(1200);
  EXPECT_EQ(
      LogLines(form()),
      QStringList({"before", "- The folder " + here + "/a/b/c is gone; showing " + here + "/a."}));
}

TEST_F(WindowTest, CutOffNamesShowWhole) {
  const std::string longName = "a map with a very long name that no line of the list can hold.vbl";
  WriteMaps({longName, "short.vbl"});
  Start();
  WaitForStates();
  const QString state = "Version-0 map, 1 x 1 cells, 0 properties: can be converted";
  EXPECT_EQ(ToolTipOf(form().LstFiles, RowOf(longName)),
            QString::fromStdString(longName) + "\n" + state);
  EXPECT_EQ(ToolTipOf(form().LstFiles, RowOf("short.vbl")), state);
  // The drive box names each drive's whole path.
  form().DriveComboBox1->setDrives({{"/", "/"}, {"/media/ann/USB STICK", "USB STICK"}});
  EXPECT_EQ(form().DriveComboBox1->itemData(1, Qt::ToolTipRole).toString(), "/media/ann/USB STICK");
}

// Whatever the palette, a file's name and its mark keep a contrast of
// 4.5 : 1 to their line, selected or not, in a window with the focus or
// without; a refused file's name is quieter and has a mark of its own.
TEST_F(WindowTest, StatesShowInMarksAndColoursAnyoneCanSee) {
  WriteMaps({"map.vbl"});
  WriteFile(dir_ / "text.vbl", "not a map");
  StartActive();
  FileListBox* list = form().LstFiles;
  // The greatest contrast of any pixel of a line to the line's background
  // (the colour of its right end), and the rows' pixels as a whole.
  auto inkContrast = [](int row, int from, int to, QListWidget* view) {
    const QImage image = view->viewport()->grab().toImage();
    const QRect rect = view->visualItemRect(view->item(row));
    const QColor background = image.pixelColor(rect.right() - 2, rect.center().y());
    double best = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left() + from; x < std::min(rect.left() + to, rect.right()); ++x) {
        best = std::max(best, Contrast(image.pixelColor(x, y), background));
      }
    }
    return best;
  };
  QPalette light = QApplication::style()->standardPalette();
  QPalette dark = light;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    dark.setColor(group, QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(group, QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(group, QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
  }
  // Dark styles often draw an unfocused selection nearly as the base, and
  // the text of a list without the focus dim, below 4.5 : 1.
  dark.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x40, 0x40, 0x40));
  dark.setColor(QPalette::Inactive, QPalette::Text, QColor(0x91, 0x91, 0x90));
  dark.setColor(QPalette::Inactive, QPalette::Base, QColor(0x30, 0x30, 0x30));
  const int mapRow = RowOf("map.vbl"), textRow = RowOf("text.vbl");
  const int mark = list->itemHeight();  // the mark's square comes first
  for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
    list->setPalette(palette);
    form().DirectoryListBox1->setPalette(palette);
    // The list with the focus, the list without it, the window without it.
    for (const int focus : {0, 1, 2}) {
      QApplication::setActiveWindow(focus < 2 ? &form() : nullptr);
      (focus == 0 ? static_cast<QWidget*>(list) : form().BtnConvert)->setFocus();
      for (const bool selected : {false, true}) {
        SCOPED_TRACE(std::string(name) +
                     (focus == 0   ? ", focused"
                      : focus == 1 ? ", list unfocused"
                                   : ", inactive") +
                     (selected ? ", selected" : ""));
        list->clearSelection();
        if (selected) {
          list->item(mapRow)->setSelected(true);
          list->item(textRow)->setSelected(true);
        }
        for (const int row : {mapRow, textRow}) {
          EXPECT_GE(inkContrast(row, 0, mark + 2, list), 4.5) << "the mark of row " << row;
          EXPECT_GE(inkContrast(row, mark + 2, 400, list), 4.5) << "the name of row " << row;
        }
        // The refused name is drawn quieter than the convertible one.
        EXPECT_LT(inkContrast(textRow, mark + 2, 400, list),
                  inkContrast(mapRow, mark + 2, 400, list));
        // The folder list's lines are as readable (its root's line).
        EXPECT_GE(inkContrast(0, 0, 400, form().DirectoryListBox1), 4.5);
      }
    }
  }
  // The two marks differ in shape, not only in colour.
  const QImage convertible = MarkPixmap(StateMark::kConvertible, Qt::black, 12, 1).toImage();
  const QImage refused = MarkPixmap(StateMark::kRefused, Qt::black, 12, 1).toImage();
  EXPECT_NE(convertible, refused);
}

// A screen reader finds every control by its name and description, each
// file's state in its line's description, and a log it may not type into.
TEST_F(WindowTest, TheAccessibleTreeNamesEveryControlAndTellsEachFilesState) {
  WriteMaps({"map.vbl"});
  WriteFile(dir_ / "text.vbl", "not a map");
  StartActive();
  Tfrmmain& f = form();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&f);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->text(QAccessible::Name), f.windowTitle());
  // Each control, as the tree gives it, in the form's order.
  const struct {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
  } controls[] = {
      {f.DirectoryListBox1, QAccessible::List, "Folders"},
      // A box is named by its choice on Linux, where a screen reader
      // hears the box's name from its description.
      {f.FilterComboBox1, QAccessible::ComboBox, "Vorbel files (*.vbl)"},
      {f.DriveComboBox1, QAccessible::ComboBox, "/"},
      {f.LstFiles, QAccessible::List, "Files"},
      {f.BtnConvert, QAccessible::Button, "Convert selected file(s)"},
      {f.MmoLog, QAccessible::EditableText, "Log"},
  };
  QList<QAccessibleInterface*> children;
  for (int i = 0; i < window->childCount(); ++i) children.append(window->child(i));
  for (const auto& c : controls) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(children.contains(control));
    EXPECT_EQ(control->role(), c.role);
    EXPECT_EQ(control->text(QAccessible::Name), c.name);
    EXPECT_FALSE(control->text(QAccessible::Description).isEmpty());
    EXPECT_TRUE(control->state().focusable);
  }
  QAccessibleInterface* log = QAccessible::queryAccessibleInterface(f.MmoLog);
  EXPECT_TRUE(log->state().readOnly);
  EXPECT_FALSE(log->state().editable) << "the log is not announced as editable";

  // The file lines: the name, and what a conversion would make of it.
  QAccessibleInterface* files = QAccessible::queryAccessibleInterface(f.LstFiles);
  ASSERT_EQ(files->childCount(), 2);
  const struct {
    QString name, description;
  } lines[] = {
      {"map.vbl", "Version-0 map, 1 x 1 cells, 0 properties: can be converted"},
      {"text.vbl", "Not a Vorbel map"},
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(files->child(i)->text(QAccessible::Name), lines[i].name);
    EXPECT_EQ(files->child(i)->text(QAccessible::Description), lines[i].description);
  }
  // The folder lines tell their whole path.
  QAccessibleInterface* folders = QAccessible::queryAccessibleInterface(f.DirectoryListBox1);
  const int shown = f.model().Folder().ShownLine();
  ASSERT_LT(shown, folders->childCount());
  EXPECT_EQ(folders->child(shown)->text(QAccessible::Name),
            QFileInfo(Canonical(dir_.path())).fileName());
  EXPECT_EQ(folders->child(shown)->text(QAccessible::Description), Canonical(dir_.path()));
}

// When a batch changes the current line's state, a screen reader is told
// the line's new description (the list's signal goes with the accessible
// event, which needs a desktop's bridge to be seen); lines that are not
// current are not told.
TEST_F(WindowTest, AScreenReaderIsToldWhenTheCurrentLinesStateChanges) {
  WriteMaps({"a.vbl", "b.vbl"});
  StartActive();
  FileListBox* list = form().LstFiles;
  std::vector<std::pair<int, QString>> told;
  QObject::connect(list, &FileListBox::currentDescriptionChanged,
                   [&](int row) { told.emplace_back(row, list->description(row)); });
  list->setFocus();
  list->setCurrentRow(1);
  Select({"a.vbl", "b.vbl"});
  const QString before = list->description(1);
  EXPECT_TRUE(told.empty()) << "a line newly reached is told by its focus event";
  ClickConvert();
  WaitForStates();
  for (int i = 0; i < 200 && told.empty(); ++i) QTest::qWait(5);
  const QString after = list->description(1);
  EXPECT_NE(after, before);
  EXPECT_EQ(told, (std::vector<std::pair<int, QString>>{{1, after}}));
}

// The list with the keyboard's focus has a frame that stands out 3 : 1 from
// the window and from the list, in a light and a dark palette; the other
// list has none.
TEST_F(WindowTest, BothListsShowAFrameWhileTheyHaveTheFocus) {
  WriteMaps({"map.vbl"});
  StartActive();
  // The least contrast of the outer kFocusFrame pixels of a list to the
  // window and to the list.
  auto ringContrast = [](QWidget* list) {
    const QImage image = list->grab().toImage();
    const QColor window = list->palette().color(QPalette::Active, QPalette::Window);
    const QColor base = list->palette().color(QPalette::Active, QPalette::Base);
    const int ring = FramedList::kFocusFrame;
    double least = 21;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const bool inRing =
            x < ring || y < ring || x >= image.width() - ring || y >= image.height() - ring;
        if (!inRing) continue;
        const QColor pixel = image.pixelColor(x, y);
        least = std::min({least, Contrast(pixel, window), Contrast(pixel, base)});
      }
    }
    return least;
  };
  QPalette light = QApplication::style()->standardPalette();
  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
  // A dark selection colour that hardly stands out from the list.
  dark.setColor(QPalette::Highlight, QColor(0x1d, 0x4f, 0x7c));
  QListWidget* lists[] = {form().DirectoryListBox1, form().LstFiles};
  for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
    form().setPalette(palette);
    for (int focused = 0; focused < 2; ++focused) {
      SCOPED_TRACE(std::string(name) + ", focus on " + lists[focused]->objectName().toStdString());
      lists[focused]->setFocus();
      QCoreApplication::processEvents();
      ASSERT_TRUE(lists[focused]->hasFocus());
      EXPECT_GE(ringContrast(lists[focused]), 3.0);
      EXPECT_LT(ringContrast(lists[1 - focused]), 3.0) << "no frame without the focus";
    }
  }
  form().setPalette(QPalette());
}

// Resized or maximised, the window gives the new room to the lists and
// the log; the boxes, the button and the margins keep their size, and no
// control overlaps another.
TEST_F(WindowTest, TheListsAndTheLogTakeTheRoomOfAResizedWindow) {
  Start();
  Tfrmmain& f = form();
  auto check = [&f](const char* what) {
    SCOPED_TRACE(what);
    const QSize size = f.size();
    EXPECT_EQ(f.DriveComboBox1->height(), 19);
    EXPECT_EQ(f.FilterComboBox1->height(), 21);
    EXPECT_EQ(f.BtnConvert->height(), 25);
    // The form's margins: 8 at the left and the top, 7 at the right, 9 at
    // the bottom.
    EXPECT_EQ(f.DirectoryListBox1->geometry().topLeft(), QPoint(8, 8));
    EXPECT_EQ(f.LstFiles->geometry().top(), 8);
    EXPECT_EQ(f.LstFiles->geometry().right(), size.width() - 8);
    EXPECT_EQ(f.BtnConvert->geometry().left(), 8);
    EXPECT_EQ(f.BtnConvert->geometry().right(), size.width() - 8);
    EXPECT_EQ(f.MmoLog->geometry().bottom(), size.height() - 10);
    // Side by side in the form's shares, each box under its list, the
    // button and the log under them.
    EXPECT_NEAR(f.DirectoryListBox1->width() * 169.0 / f.LstFiles->width(), 177, 1.5);
    EXPECT_EQ(f.DriveComboBox1->geometry().left(), 8);
    EXPECT_EQ(f.DriveComboBox1->width(), f.DirectoryListBox1->width());
    EXPECT_EQ(f.FilterComboBox1->geometry().left(), f.LstFiles->geometry().left());
    EXPECT_EQ(f.FilterComboBox1->width(), f.LstFiles->width());
    EXPECT_EQ(f.DriveComboBox1->geometry().top(), f.DirectoryListBox1->geometry().bottom() + 8);
    EXPECT_GT(f.LstFiles->geometry().left(), f.DirectoryListBox1->geometry().right());
    EXPECT_GT(f.BtnConvert->geometry().top(), f.FilterComboBox1->geometry().bottom());
    EXPECT_GT(f.MmoLog->geometry().top(), f.BtnConvert->geometry().bottom());
    // The lists and the log share the extra height in the form's shares.
    EXPECT_NEAR((f.LstFiles->height() - 169) * 73.0 / 169, f.MmoLog->height() - 73, 1.5);
    return f.LstFiles->size();
  };
  check("the form's size");
  f.resize(700, 560);
  const QSize grown = check("grown");
  EXPECT_GT(grown.width(), 169);
  EXPECT_GT(grown.height(), 169);
  f.resize(f.minimumSize());
  const QSize small = check("at the least size");
  EXPECT_GT(small.height(), 2 * f.LstFiles->itemHeight()) << "a list still shows some lines";
  EXPECT_GT(f.MmoLog->height(), f.MmoLog->fontMetrics().height()) << "and the log a line";
  f.showMaximized();
  for (int i = 0; i < 100 && !f.isMaximized(); ++i) QTest::qWait(5);
  QCoreApplication::processEvents();
  ASSERT_TRUE(f.isMaximized());
  EXPECT_EQ(f.frameGeometry().size(), f.screen()->availableGeometry().size());
  const QSize maximised = check("maximised");
  EXPECT_GT(maximised.width(), grown.width());
}

// The settings' file keeps the window's size and place between two runs;
// a place off the screen, or a size beyond it, is brought onto it.
TEST_F(WindowTest, TheWindowKeepsItsSizeAndPlaceAndFitsItsScreen) {
  QSettings settings(QStringLiteral("vorbelconv"), QStringLiteral("vorbelconv"));
  // The other tests start at the form's size and place.
  struct Forget {
    QSettings& settings;
    ~Forget() { settings.remove(QStringLiteral("geometry")); }
  } forget{settings};
  auto closeAndStartAgain = [this] {
    form().close();
    form_.reset();
    Start();
    QCoreApplication::processEvents();
  };
  Start();
  const QRect area = form().screen()->availableGeometry();
  form().setGeometry(60, 50, 500, 400);
  closeAndStartAgain();
  EXPECT_EQ(form().geometry(), QRect(60, 50, 500, 400));

  // Left off the screen's bottom right corner (a screen that was larger):
  // moved so that it is whole, its size kept.
  form().setGeometry(area.right() - 100, area.bottom() - 100, 500, 400);
  closeAndStartAgain();
  EXPECT_TRUE(area.contains(form().frameGeometry())) << form().frameGeometry().x();
  EXPECT_EQ(form().size(), QSize(500, 400));

  // Larger than the screen: made smaller, so that it fits.
  form().setGeometry(0, 0, area.width() + 300, area.height() + 200);
  closeAndStartAgain();
  EXPECT_TRUE(area.contains(form().frameGeometry()))
      << form().frameGeometry().width() << " x " << form().frameGeometry().height();
  EXPECT_GT(form().width(), area.width() / 2);
  EXPECT_EQ(form().BtnConvert->geometry().right(), form().width() - 8);
}

// A folder 29 levels down (a path of some 600 characters) indents its line
// beyond the folder list's width: the list scrolls sideways to it.
TEST_F(WindowTest, TheFolderListKeepsTheShownFolderInViewOnADeepPath) {
  std::string deep = dir_.path();
  for (int level = 1; level <= 29; ++level)
    deep += "/folder" + std::to_string(level) + "-abcdefghij";
  ASSERT_GE(deep.size(), 580u);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deep + "/sub")));
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(deep)));
  Start();
  DirectoryListBox* list = form().DirectoryListBox1;
  ASSERT_EQ(list->directory(), Canonical(deep));
  auto inView = [this, list] {
    const int shown = form().model().Folder().ShownLine();
    const QListWidgetItem* line = list->item(shown);
    const QRect rect = list->visualItemRect(line);
    // Where the line's picture begins, after its indent.
    const int begin = rect.left() + DirectoryListBox::itemLevel(line) * list->levelIndent();
    return list->viewport()->rect().contains(QPoint(begin, rect.center().y())) &&
           list->viewport()->rect().contains(
               QPoint(begin + list->iconSize().width() + 20, rect.center().y()));
  };
  EXPECT_TRUE(inView());
  EXPECT_GT(list->horizontalScrollBar()->value(), 0);
  // And when the window is made narrower, and when a deeper folder opens.
  form().resize(300, 338);
  QCoreApplication::processEvents();
  EXPECT_TRUE(inView());
  list->setDirectory(QString::fromStdString(deep + "/sub"));
  EXPECT_TRUE(inView());
  // Back at the top, the root's line shows from its start.
  list->setDirectory(QStringLiteral("/"));
  EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.path())));
}

// Runs step every few milliseconds, from within whatever modal loop runs
// (a menu, a dialog), until it returns true.
class Meanwhile {
 public:
  explicit Meanwhile(std::function<bool()> step) : step_(std::move(step)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (step_()) timer_.stop();
    });
    timer_.start(10);
  }

 private:
  std::function<bool()> step_;
  QTimer timer_;
};

// "Save log as..." from the log's menu (Shift+F10) offers vorbelconv.log in
// the shown folder and writes every line, also those that only the problems
// hide; a file that cannot be made gets a message box. "Open log file"
// hands the log file to the desktop.
TEST_F(WindowTest, TheLogsMenuSavesTheLogAndOpensTheLogFile) {
  WriteMaps({"a.vbl"});
  WriteFile(dir_ / "text.vbl", "not a map");
  ASSERT_TRUE(QDir().mkdir("logs"));
  WatchedFileSystem& fs = WatchFileSystem();
  StartActive();
  QTest::keyClick(form().FilterComboBox1, Qt::Key_Down);  // all files
  Select({"a.vbl", "text.vbl"});
  ClickConvert();
  form().model().SetOnlyProblems(true);
  ASSERT_EQ(LogLines(form()), QStringList({"- This is not a valid Vorbel file."}));
  const std::string whole =
      " Opening a.vbl\n a.vbl converted.\n Opening text.vbl\n- This is not a valid Vorbel "
      "file.\n2 files: 1 converted, 1 not a Vorbel map\n";

  // Saves the log through the menu into target, and returns the file that
  // the dialog offered.
  auto save = [this](const QString& target) {
    QString offered;
    Meanwhile chooser([&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        QTest::keyClick(menu, Qt::Key_S);
        return false;
      }
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return false;
      offered = dialog->selectedFiles().value(0);
      // Typed as a person would: selectFile() leaves the name alone while
      // the name's box has the focus, and the folder it lists in the
      // background can put the offered name back.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return false;
      name->setText(target);

      static_cast<QDialog*>(dialog)->accept();
      return true;
    });
    form().MmoLog->setFocus();
    QTest::keyClick(form().MmoLog, Qt::Key_F10, Qt::ShiftModifier);
    return offered;
  };
  const QString here = Canonical(dir_.path());
  EXPECT_EQ(save(here + "/logs/saved.log"), here + "/vorbelconv.log");
  EXPECT_EQ(ReadFile(dir_ / "logs/saved.log"), Bytes(whole.begin(), whole.end()));
  EXPECT_EQ(LogLines(form()), QStringList({"- This is not a valid Vorbel file."}));

  const QString denied = here + "/logs/denied.log";
  fs.fail_create.insert(denied.toStdString());
  MessageBoxCloser box;
  save(denied);
  for (int i = 0; i < 100 && !box.shown; ++i) QTest::qWait(10);
  EXPECT_TRUE(box.shown);
  EXPECT_EQ(box.text, "Cannot create file " + denied + ": Permission denied");

  // The desktop's opener of files, here a browser that only takes the
  // address.
  QTextBrowser opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "setSource");
  Meanwhile open([] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu != nullptr) QTest::keyClick(menu, Qt::Key_O);
    return menu != nullptr;
  });
  QTest::keyClick(form().MmoLog, Qt::Key_F10, Qt::ShiftModifier);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_FALSE(form().model().LogFilePath().empty());
  EXPECT_EQ(opener.source(),
            QUrl::fromLocalFile(QString::fromStdString(form().model().LogFilePath())));
}

// The program's command line: --help and --version print and end it
// without a screen; Qt's own options are no files, and the files after
// them open selected, each missing one with its line.
TEST(ProgramTest, TheCommandLineTakesQtsOptionsAndTheFilesAfterThem) {
  TempDir dir;
  WriteFile(dir / "a.vbl", OneCellOldMap());
  WriteFile(dir / "-b.vbl", OneCellOldMap());
  ASSERT_TRUE(QDir(QString::fromStdString(dir.path())).mkdir("Windows"));
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("QT_QPA_PLATFORM");
  qunsetenv("DISPLAY");
  const test::ProgramRun help =
      test::RunProgram(test::BuiltProgram("vorbelconv"), {"--help"}, dir.path());
  const test::ProgramRun version =
      test::RunProgram(test::BuiltProgram("vorbelconv"), {"--version"}, dir.path());
  qputenv("QT_QPA_PLATFORM", platform);
  if (!display.isNull()) qputenv("DISPLAY", display);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("[FILE...]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "Vorbel Converter " + std::string(kProgramVersion) + "\n");

  const std::string here = Canonical(dir.path()).toStdString();
  const test::ProgramRun run =
      test::RunProgram(test::BuiltProgram("window_program"),
                       {"-style", "Windows", "a.vbl", "missing.vbl", "--", "-b.vbl"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "folder " + here + "\nselected -b.vbl\nselected a.vbl\nstyle windows\n" +
                         "log - missing.vbl does not exist; it is passed over.\n");
}
TEST(PictureTest, PicturesAreSharpAtEveryScale) {
  // The scaler keeps the picture's own colours (no blend, so no blur) and
  // fills the inner corners of a stair, which makes it a slant:
  //   B W W
  //   B B W
  //   B B B
  QImage stair(3, 3, QImage::Format_ARGB32);
  stair.fill(Qt::black);
  for (const QPoint p : {QPoint(1, 0), QPoint(2, 0), QPoint(2, 1)})
    stair.setPixel(p, qRgb(255, 255, 255));
  const QImage two = ScalePixels(stair, 2);
  ASSERT_EQ(two.size(), QSize(6, 6));
  EXPECT_EQ(QColor(two.pixel(2, 1)), QColor(Qt::black)) << "the inner corner filled";
  EXPECT_EQ(QColor(two.pixel(3, 1)), QColor(Qt::white));
  EXPECT_EQ(QColor(two.pixel(2, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(two.pixel(1, 1)), QColor(Qt::black));
  const QImage three = ScalePixels(stair, 3);
  ASSERT_EQ(three.size(), QSize(9, 9));
  EXPECT_EQ(QColor(three.pixel(3, 2)), QColor(Qt::black)) << "the inner corner filled";
  EXPECT_EQ(QColor(three.pixel(4, 1)), QColor(Qt::white));
  for (const QIcon& icon : {OpenFolderIcon(), ClosedFolderIcon(), DriveIcon()}) {
    const QImage one = icon.pixmap(QSize(16, 16), 1.0).toImage();
    ASSERT_EQ(one.size(), QSize(16, 16));
    QSet<QRgb> colours;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) colours.insert(one.pixel(x, y));
    for (double ratio : {2.0, 3.0, 4.0}) {
      const QImage big = icon.pixmap(QSize(16, 16), ratio).toImage();
      ASSERT_EQ(big.width(), static_cast<int>(16 * ratio));
      for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
          ASSERT_TRUE(colours.contains(big.pixel(x, y))) << "a blended pixel at " << ratio << "x";
    }
  }
}

}  // namespace
}  // namespace vorbel

int main(int argc, char** argv) {
  // The tests need no screen; a developer may still pick a platform.
  vorbel::UseOffscreenPlatform();
  // The window's settings go to a folder of this run, never the user's.
  const vorbel::test::TempDir config;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
  // And its log file too.
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(config.path()));
  ::testing::InitGoogleTest(&argc, argv);
  vorbel::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
