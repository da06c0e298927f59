#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "application.h"
#include "filecontrols.h"
#include "filestate.h"
#include "paths.h"
#include "platform.h"
#include "restore.h"
#include "statereader.h"
#include "stop.h"
#include "version.h"

namespace vorbel {

Tfrmmain* frmmain = nullptr;

namespace {

// The log is painted at most this often while a batch runs, so that a batch
// of thousands of small files is not slowed down by painting.
constexpr qint64 kRepaintIntervalMs = 50;

// A file that takes longer than this shows on the button how far it is.
constexpr qint64 kPercentAfterMs = 250;

// The last line of a batch that Escape stopped.
constexpr std::string_view kStoppedLine = "- Stopped; the remaining files are unchanged.";

// The window manager's moves of a new window are over when none came for
// kSettleMs; after kPlacingMs every move is the user's.
constexpr int kSettleMs = 50;
constexpr int kPlacingMs = 2000;

// How often the window looks whether the folder it shows is still there
// (a stick pulled out, a folder deleted by another program).
constexpr int kFolderCheckMs = 1000;

// The toolkit's default font, 9 points at 96 pixels per inch, in pixels:
// with it the window has exactly its designed size.
constexpr double kDefaultFontPixels = 12.0;

// The settings' key of the folder shown last.
const char* const kFolderKey = "folder";

// Returns the pixel height of the system's font.
double SystemFontPixels() {
  const QFont font = QApplication::font();
  if (font.pixelSize() > 0) return font.pixelSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  return font.pointSizeF() * dpi / 72.0;
}

// Returns true when the two paths name the same existing directory.
bool SameDirectory(const QByteArray& a, const QByteArray& b) {
  const QByteArray ca = CanonicalPath(a);
  return !ca.isEmpty() && ca == CanonicalPath(b);
}

}  // namespace

// One batch: the busy cursor, a window that takes no input but Escape and
// shows the log as it grows, and the button's caption telling how far the
// batch is. Everything is restored when the batch ends, also when an
// exception ends it.
//
// Lines written during a batch are gathered and go into the log as one
// block at each paint, at most every kRepaintIntervalMs: laying out and
// scrolling the log once per line would cost a batch of small files more
// than their conversion. What the window shows is the same, since a line
// appears on the screen only at a paint anyway; the lines still waiting
// go into the log when the batch ends, before any message box shows.
//
// Input that comes during the batch is dropped, not kept for later: a click
// on the button would otherwise start the same batch again at its end and
// clear its log. Escape asks for a stop at the conversion's next safe point.
class Batch : public QObject {
 public:
  // files: how many files the batch works on; verb: what it does to them
  // ("Converting").
  Batch(Tfrmmain& form, const QString& verb, int files)
      : form_(form), verb_(verb), files_(files), caption_(form.BtnConvert->text()) {
    // The reader of the files' states holds each file it reads as the
    // conversion does; it gives back the one in hand and waits.
    form_.LstFiles->stateReader().pause();
    form_.converting_ = true;
    active_ = this;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    form_.BtnConvert->setText(Caption());
    qApp->installEventFilter(this);
    previousObserver_ = SetProgressObserver([this](int64_t done, int64_t total) {
      done_ = done;
      total_ = total;
      PaintIfDue();
    });
  }

  ~Batch() override {
    try {
      Flush();
      // What the user did since the last paint is dropped too, not handed
      // to the window once it takes input again.
      QCoreApplication::processEvents();
    } catch (...) {
      // Out of memory for the last lines: the log keeps what it has.
    }
    SetProgressObserver(std::move(previousObserver_));
    qApp->removeEventFilter(this);
    form_.BtnConvert->setText(caption_);
    QApplication::restoreOverrideCursor();
    active_ = nullptr;
    form_.converting_ = false;
    // The files' looks follow what the batch made of them.
    form_.LstFiles->stateReader().again();
    form_.LstFiles->stateReader().resume();
    if (form_.checkAfterBatch_) {
      form_.checkAfterBatch_ = false;
      QMetaObject::invokeMethod(&form_, &Tfrmmain::checkFolder, Qt::QueuedConnection);
    }
    // A request to close that came during the batch is carried out now,
    // as it would have been had it waited in the queue.
    if (form_.closeRequested_) {
      form_.closeRequested_ = false;
      QMetaObject::invokeMethod(&form_, &QWidget::close, Qt::QueuedConnection);
    }
  }

  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Tells that the batch begins its file-th file, counted from 1.
  void begin(int file) {
    file_ = file;
    done_ = total_ = 0;
    fileClock_.start();
  }

  // Takes a line for the log while a batch runs and paints the window when
  // the last paint is long enough ago; returns false, taking nothing, when
  // no batch runs.
  static bool LineWritten(const QString& line) {
    if (active_ == nullptr) return false;
    active_->pending_.append(line);
    active_->PaintIfDue();
    return true;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!event->isInputEvent()) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) RequestStop();
    }
    return true;
  }

 private:
  // Paints the window when the last paint is long enough ago. Called for
  // each line, and at each safe point of a conversion, so that a big map,
  // which writes no line for a while, keeps neither the window nor the
  // desktop's requests (the end of the session) waiting.
  void PaintIfDue() {
    if (sincePaint_.isValid() && sincePaint_.elapsed() < kRepaintIntervalMs) return;
    Flush();
    const QString caption = Caption();
    if (caption != form_.BtnConvert->text()) form_.BtnConvert->setText(caption);
    QCoreApplication::processEvents();
    form_.MmoLog->repaint();
    sincePaint_.start();
  }

  // "Converting 3 of 24...", and for a file that takes a while how far it
  // is: "Converting 3 of 24 (45 %)...".
  QString Caption() const {
    QString text = QStringLiteral("%1 %2 of %3").arg(verb_).arg(file_).arg(files_);
    if (total_ > 0 && fileClock_.isValid() && fileClock_.elapsed() >= kPercentAfterMs) {
      text += QStringLiteral(" (%1 %)").arg(std::clamp<int64_t>(done_ * 100 / total_, 0, 100));
    }
    return text + QStringLiteral("...");
  }

  // Appends the gathered lines to the log in one block; the log follows
  // its end as it did line by line.
  void Flush() {
    if (pending_.isEmpty()) return;
    const QString block = pending_.join(u'\n');
    pending_.clear();
    form_.MmoLog->appendPlainText(block);
  }

  static Batch* active_;
  Tfrmmain& form_;
  const QString verb_;
  const int files_;
  const QString caption_;     // the button's own, shown again at the end
  int file_ = 1;              // the file in work, from 1
  int64_t done_ = 0;          // of total_ bytes of the file in work
  int64_t total_ = 0;         // 0 until the file's first safe point
  QElapsedTimer fileClock_;   // since the file in work began
  QStringList pending_;       // written since the last paint
  QElapsedTimer sincePaint_;  // invalid until the first paint
  ProgressObserver previousObserver_;
};

Batch* Batch::active_ = nullptr;

QFont WindowFont(int pixelSize) {
  const QString classic = QStringLiteral("MS Sans Serif");
  QFont font = QFontDatabase::hasFamily(classic)
                   ? QFont(classic)
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The controls are laid out in pixels; so is their text.
  font.setPixelSize(pixelSize);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

QList<QByteArray> LocalPaths(const QList<QUrl>& urls) {
  QList<QByteArray> paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
#ifdef Q_OS_WIN
    paths.append(NameBytes(url.toLocalFile()));
#else
    // The bytes of the name as the dragging program had them: the encoded
    // path carries a name that is not valid text unchanged.
    paths.append(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
#endif
  }
  return paths;
}

int Tfrmmain::scaled(int pixels) const { return static_cast<int>(std::lround(pixels * scale_)); }

Tfrmmain::Tfrmmain(const QList<QByteArray>& arguments, QWidget* parent)
    : QWidget(parent), settings_(QStringLiteral("vorbelconv"), QStringLiteral("vorbelconv")) {
  // The layout follows the system's font as dialog units do: every place
  // and size grows with it, and at the default font it is the designed one.
  scale_ = SystemFontPixels() / kDefaultFontPixels;
  setWindowTitle(QString::fromLatin1(kProgramName.data(), kProgramName.size()) + " v" +
                 QString::fromLatin1(kProgramVersion.data(), kProgramVersion.size()));
  setFont(WindowFont(scaled(11)));
  setFixedSize(scaled(368), scaled(338));
  move(140, 170);
  setAcceptDrops(true);

  DirectoryListBox1 = new DirectoryListBox(this);
  FilterComboBox1 = new FilterComboBox(this);
  DriveComboBox1 = new DriveComboBox(this);
  LstFiles = new FileListBox(this);
  BtnConvert = new QPushButton(this);
  MmoLog = new QPlainTextEdit(this);

  auto place = [this](QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(scaled(left), scaled(top), scaled(width), scaled(height));
  };
  const QSize icons(scaled(16), scaled(16));

  DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
  place(DirectoryListBox1, 8, 8, 177, 169);
  DirectoryListBox1->setItemHeight(scaled(16));
  DirectoryListBox1->setLevelIndent(scaled(8));
  DirectoryListBox1->setIconSize(icons);

  FilterComboBox1->setObjectName(QStringLiteral("FilterComboBox1"));
  place(FilterComboBox1, 192, 184, 169, 21);

  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  place(DriveComboBox1, 8, 184, 177, 19);
  DriveComboBox1->setIconSize(icons);

  LstFiles->setObjectName(QStringLiteral("LstFiles"));
  place(LstFiles, 192, 8, 169, 169);
  LstFiles->setItemHeight(scaled(13));

  BtnConvert->setObjectName(QStringLiteral("BtnConvert"));
  place(BtnConvert, 8, 216, 353, 25);
  BtnConvert->setText(QStringLiteral("Convert selected file(s)"));
  // Enter and the keypad's Enter press the button when it has the focus.
  BtnConvert->setAutoDefault(true);

  MmoLog->setObjectName(QStringLiteral("MmoLog"));
  place(MmoLog, 8, 256, 353, 73);
  MmoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MmoLog->setTabChangesFocus(true);  // Tab leaves the log, as in any other control
  // Files dropped on the log open as on the rest of the window; the log
  // never takes their addresses as text.
  MmoLog->viewport()->installEventFilter(this);

  setTabOrder(DirectoryListBox1, FilterComboBox1);
  setTabOrder(FilterComboBox1, DriveComboBox1);
  setTabOrder(DriveComboBox1, LstFiles);
  setTabOrder(LstFiles, BtnConvert);
  setTabOrder(BtnConvert, MmoLog);

  // The links: drive box to directory list to file list; filter box to file
  // list.
  LstFiles->setMask(QStringLiteral("*.vbl"));
  DirectoryListBox1->setFileList(LstFiles);
  FilterComboBox1->setFileList(LstFiles);
  FilterComboBox1->setFilter(QStringLiteral("Vorbel files (*.vbl)|*.vbl|All files (*.*)|*.*"));

  // The files or the folder given (relative to the folder the program
  // started in) open first. Else, or when none of them can be opened, both
  // lists start on the directory in which the program started; when that is
  // the user's home (as from the desktop's menu), on the folder shown last.
  // A start in a directory that has gone since falls back to home, then
  // root.
  if (!arguments.isEmpty()) {
    try {
      openPaths(arguments);
    } catch (const std::runtime_error&) {
      // A folder that cannot be entered: the window starts as without them.
    }
  }
  if (DirectoryListBox1->directoryPath().isEmpty()) {
    QList<QByteArray> starts;
    const QByteArray here = CurrentDirectory();
    const QByteArray home = NameBytes(QDir::homePath());
    if (arguments.isEmpty() && SameDirectory(here, home)) {
      const QByteArray last = settings_.value(kFolderKey).toByteArray();
      if (!last.isEmpty() && IsDirectory(last)) starts.append(last);
    }
    if (!here.isEmpty()) starts.append(here);
    starts.append(home);
    starts.append(NameBytes(QDir::rootPath()));
    for (const QByteArray& start : starts) {
      try {
        DirectoryListBox1->setDirectory(start);
        break;
      } catch (const std::runtime_error&) {
        if (&start == &starts.back()) throw;
      }
    }
  }
  DriveComboBox1->setDirList(DirectoryListBox1);
  connect(DirectoryListBox1, &DirectoryListBox::directoryChanged, this,
          [this] { settings_.setValue(kFolderKey, DirectoryListBox1->directoryPath()); });

  connect(BtnConvert, &QPushButton::clicked, this,
          [this] { RunHandler([this] { BtnConvertClick(BtnConvert); }); });
  connect(LstFiles, &FileListBox::dblClicked, this,
          [this] { RunHandler([this] { BtnConvertClick(LstFiles); }); });
  // The file list's menu. Its items run once the menu is gone.
  PopFiles = new QMenu(this);
  PopFiles->setObjectName(QStringLiteral("PopFiles"));
  MnuCheck = PopFiles->addAction(QStringLiteral("&Check"));
  MnuCheck->setObjectName(QStringLiteral("MnuCheck"));
  connect(
      MnuCheck, &QAction::triggered, this,
      [this] { RunHandler([this] { MnuCheckClick(MnuCheck); }); }, Qt::QueuedConnection);
  MnuRestore = PopFiles->addAction(QStringLiteral("&Restore original"));
  MnuRestore->setObjectName(QStringLiteral("MnuRestore"));
  connect(
      MnuRestore, &QAction::triggered, this,
      [this] { RunHandler([this] { MnuRestoreClick(MnuRestore); }); }, Qt::QueuedConnection);
  connect(LstFiles, &FileListBox::menuRequested, this, &Tfrmmain::showFilesMenu);
  connect(LstFiles, &FileListBox::parentRequested, this,
          [this] { RunHandler([this] { DirectoryListBox1->openParent(); }); });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(f5, &QShortcut::activated, this, [this] { RunHandler([this] { refresh(); }); });
  folderTimer_ = new QTimer(this);
  connect(folderTimer_, &QTimer::timeout, this, &Tfrmmain::checkFolder);
  folderTimer_->start(kFolderCheckMs);

  if (frmmain == nullptr) frmmain = this;
  previousSink_ = SetLogSink([](std::string_view line) {
    if (frmmain == nullptr) return;
    const QString text = ShownName(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    if (!Batch::LineWritten(text)) frmmain->MmoLog->appendPlainText(text);
  });
}

Tfrmmain::~Tfrmmain() {
  SetLogSink(std::move(previousSink_));
  if (frmmain == this) frmmain = nullptr;
}

void Tfrmmain::BtnConvertClick(QObject* /*Sender*/) {
  runBatch(QStringLiteral("Converting"), [](const std::string& name) { ConvertFile(name); });
}

void Tfrmmain::runBatch(const QString& verb, const std::function<void(const std::string&)>& work) {
  frmmain->MmoLog->clear();
  ClearStop();  // a stop asked for before the batch is none of its business
  // The list is not read again while the batch runs: the names are taken
  // as the list showed them when the batch began, as the bytes that the
  // file system gave.
  QList<QByteArray> names;
  const int count = LstFiles->count();
  for (int i = 0; i < count; ++i) {
    if (LstFiles->item(i)->isSelected()) names.append(LstFiles->fileName(i));
  }
  if (names.isEmpty()) return;
  bool stopped = false;
  try {
    Batch batch(*this, verb, static_cast<int>(names.size()));
    for (int i = 0; i < names.size(); ++i) {
      // A stop that came once the file before was finished.
      if (i > 0 && StopRequested()) {
        stopped = true;
        break;
      }
      batch.begin(i + 1);
      work(names[i].toStdString());
    }
  } catch (const EStopped& e) {
    // The file in work is as it was again, and the batch is over.
    if (endAfterStop(e.what())) return;
    // Escape: the log says what became of the file in work, and that the
    // batch ends here.
    Log(std::string("- ") + e.what());
    Log(kStoppedLine);
    ClearStop();
    return;
  }
  if (endAfterStop(nullptr)) return;
  if (stopped) Log(kStoppedLine);
  // An Escape after the last safe point of the last file finds nothing
  // left to stop.
  ClearStop();
}

void Tfrmmain::MnuCheckClick(QObject* /*Sender*/) {
  runBatch(QStringLiteral("Checking"), [](const std::string& name) { DryRunFile(name); });
}

void Tfrmmain::MnuRestoreClick(QObject* /*Sender*/) {
  runBatch(QStringLiteral("Restoring"), [](const std::string& name) { RestoreFile(name); });
}

void Tfrmmain::showFilesMenu(const QPoint& globalPos) {
  const bool selected = !LstFiles->selectionModel()->selectedRows().isEmpty();
  MnuCheck->setEnabled(!converting_ && selected);
  MnuRestore->setEnabled(!converting_ && selected && selectionHasBackup());
  PopFiles->popup(globalPos);
}

bool Tfrmmain::selectionHasBackup() const {
  // The reader of the states opens the same backups, and each open holds
  // its file alone: it waits meanwhile.
  const PausedReading paused(LstFiles->stateReader());
  for (const QModelIndex& index : LstFiles->selectionModel()->selectedRows()) {
    // A line whose state is not read yet is asked here and now.
    if (const FileState* state = LstFiles->state(index.row())) {
      if (state->has_backup) return true;
      continue;
    }
    try {
      if (HasBackup(LstFiles->fileName(index.row()).toStdString())) return true;
    } catch (const std::exception&) {
      // Not known to have one.
    }
  }
  return false;
}

void Tfrmmain::endSession() {
  if (!converting_) return;
  sessionEnds_ = true;
  RequestStop();
}

bool Tfrmmain::endAfterStop(const char* message) {
  if (const int sig = StopSignal(); sig != 0) {
    if (message != nullptr) {
      std::fputs("vorbelconv: ", stderr);
      std::fputs(message, stderr);
      std::fputc('\n', stderr);
    }
    EndAsSignal(sig);
  }
  if (!sessionEnds_) return false;
  sessionEnds_ = false;
  QCoreApplication::quit();
  return true;
}

void Tfrmmain::openPaths(const QList<QByteArray>& paths) {
  QList<QByteArray> existing;
  for (const QByteArray& path : paths) {
    if (PathExists(path)) existing.append(AbsolutePath(path));
  }
  if (existing.isEmpty()) return;
  const auto folder = std::find_if(existing.begin(), existing.end(), IsDirectory);
  if (folder != existing.end()) {
    DirectoryListBox1->setDirectory(*folder);
    return;
  }
  DirectoryListBox1->setDirectory(ParentPath(existing.front()));
  const QByteArray shown = DirectoryListBox1->directoryPath();
  QList<QByteArray> names;
  QStringList texts;
  for (const QByteArray& path : existing) {
    if (!SameDirectory(ParentPath(path), shown)) continue;
    names.append(LastPart(path));
    texts.append(ShownName(names.back()));
  }
  FilterComboBox1->showAll(texts);
  LstFiles->selectNames(names);
  LstFiles->setFocus();
}

void Tfrmmain::refresh() {
  checkFolder();
  DirectoryListBox1->refresh();
}

void Tfrmmain::checkFolder() {
  if (converting_) {
    checkAfterBatch_ = true;
    return;
  }
  const QByteArray gone = DirectoryListBox1->leaveIfGone();
  if (gone.isEmpty()) return;
  MmoLog->appendPlainText(QStringLiteral("- The folder %1 is gone; showing %2.")
                              .arg(QDir::toNativeSeparators(ShownName(gone)),
                                   QDir::toNativeSeparators(DirectoryListBox1->directory())));
}

void Tfrmmain::placeOnScreen() {
  const QRect frame = frameGeometry();
  const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
  if (screen == nullptr) screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  QPoint to = frame.topLeft();
  if (frame.right() > area.right()) to.rx() -= frame.right() - area.right();
  if (frame.bottom() > area.bottom()) to.ry() -= frame.bottom() - area.bottom();
  // A window larger than the screen shows its top left corner, where its
  // caption is.
  to.setX(std::max(to.x(), area.left()));
  to.setY(std::max(to.y(), area.top()));
  if (to != frame.topLeft()) move(to);
}

void Tfrmmain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;
  placed_ = true;
  placeOnScreen();
  // A window manager puts its frame round the window once it is on the
  // screen, and moves it meanwhile: the window is placed again when the
  // moves have settled, until it has been placed with its frame.
  placing_ = true;
  placeTimer_ = new QTimer(this);
  placeTimer_->setSingleShot(true);
  placeTimer_->setInterval(kSettleMs);
  connect(placeTimer_, &QTimer::timeout, this, [this] {
    placeOnScreen();
    if (frameGeometry() != geometry()) placing_ = false;
  });
  placeTimer_->start();
  QTimer::singleShot(kPlacingMs, this, [this] { placing_ = false; });
}

void Tfrmmain::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (placing_) placeTimer_->start();
}

void Tfrmmain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || converting_) return;
  // Back in the window: what changed in the folder meanwhile shows.
  checkFolder();
  if (DirectoryListBox1->changedSinceRead()) DirectoryListBox1->refresh();
}

void Tfrmmain::dragEnterEvent(QDragEnterEvent* event) { takeDrag(event); }

void Tfrmmain::dragMoveEvent(QDragMoveEvent* event) { takeDrag(event); }

void Tfrmmain::takeDrag(QDragMoveEvent* event) {
  if (!converting_ && !LocalPaths(event->mimeData()->urls()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void Tfrmmain::dropEvent(QDropEvent* event) {
  const QList<QByteArray> paths = LocalPaths(event->mimeData()->urls());
  if (converting_ || paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The drop ends before the folder opens: a message box of a folder that
  // cannot be entered must not show inside the dragging program's drop.
  QMetaObject::invokeMethod(
      this, [this, paths] { RunHandler([this, paths] { openPaths(paths); }); },
      Qt::QueuedConnection);
}

bool Tfrmmain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == MmoLog->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        if (!static_cast<QDropEvent*>(event)->mimeData()->hasUrls()) break;
        takeDrag(static_cast<QDragMoveEvent*>(event));
        return true;
      case QEvent::Drop:
        if (!static_cast<QDropEvent*>(event)->mimeData()->hasUrls()) break;
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Tfrmmain::closeEvent(QCloseEvent* event) {
  if (converting_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace vorbel
