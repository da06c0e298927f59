#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "accessible.h"
#include "application.h"
#include "filecontrols.h"
#include "mounts.h"
#include "paths.h"
#include "platform.h"
#include "version.h"

namespace vorbel {

Tfrmmain* frmmain = nullptr;

namespace {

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

// The settings' keys of the folder shown last and of the window's size and
// place.
const char* const kFolderKey = "folder";
const char* const kGeometryKey = "geometry";

// Returns the words of the layer as the toolkit's text.
QString Text(std::string_view words) {
  return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
}

// Returns the pixel height of the system's font.
double SystemFontPixels() {
  const QFont font = QApplication::font();
  if (font.pixelSize() > 0) return font.pixelSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  return font.pointSizeF() * dpi / 72.0;
}

// The window during a batch takes no input but Escape, which asks for a
// stop at the conversion's next safe point. Input that comes meanwhile is
// dropped, not kept for later: a click on the button would otherwise start
// the same batch again at its end and clear its log.
class InputGate : public QObject {
 public:
  // stop: the button, which stops the batch; it takes its clicks and keys.
  InputGate(QObject* parent, WindowModel& model, QWidget* stop)
      : QObject(parent), model_(model), stop_(stop) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!event->isInputEvent()) return QObject::eventFilter(watched, event);
    if (watched == stop_ && event->type() != QEvent::KeyPress) return false;
    if (watched == stop_ && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) return false;
    }
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) model_.Stop();
    }
    return true;
  }

 private:
  WindowModel& model_;
  QWidget* stop_;
};

}  // namespace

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

Tfrmmain::Tfrmmain(const QList<QByteArray>& arguments, QWidget* parent)
    : QWidget(parent), settings_(QStringLiteral("vorbelconv"), QStringLiteral("vorbelconv")) {
  // The layout follows the system's font as dialog units do: every place
  // and size grows with it, and at the default font it is the designed one.
  scale_ = Scale{SystemFontPixels() / kDefaultFontPixels};
  setWindowTitle(ShownName(WindowTitle({})));
  setFont(WindowFont(FontPixels(scale_)));
  // The form's size and place, or those the window had when it was last
  // closed (placeOnScreen then keeps it whole on its screen); it may grow,
  // and shrink to half the form.
  setMinimumSize(MinimumFormWidth(scale_), MinimumFormHeight(scale_));
  resize(FormWidth(scale_), FormHeight(scale_));
  move(140, 170);
  if (const QByteArray geometry = settings_.value(kGeometryKey).toByteArray();
      !geometry.isEmpty()) {
    restoreGeometry(geometry);
  }
  setAcceptDrops(true);

  DirectoryListBox1 = new DirectoryListBox(this);
  FilterComboBox1 = new FilterComboBox(this);
  DriveComboBox1 = new DriveComboBox(this);
  LstFiles = new FileListBox(this);
  BtnConvert = new QPushButton(this);
  MmoLog = new QPlainTextEdit(this);
  LblProgress = new QLabel(this);
  LblProgress->setObjectName(QStringLiteral("LblProgress"));
  LblProgress->hide();
  const QSize icons(IconSide(scale_), IconSide(scale_));

  DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
  DirectoryListBox1->setItemHeight(DirectoryLineHeight(scale_));
  DirectoryListBox1->setLevelIndent(LevelIndent(scale_));
  DirectoryListBox1->setIconSize(icons);

  FilterComboBox1->setObjectName(QStringLiteral("FilterComboBox1"));

  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  DriveComboBox1->setIconSize(icons);

  LstFiles->setObjectName(QStringLiteral("LstFiles"));
  LstFiles->setItemHeight(FileLineHeight(scale_));

  BtnConvert->setObjectName(QStringLiteral("BtnConvert"));
  BtnConvert->setText(QStringLiteral("Convert selected file(s)"));
  // Enter and the keypad's Enter press the button when it has the focus.
  BtnConvert->setAutoDefault(true);

  MmoLog->setObjectName(QStringLiteral("MmoLog"));
  MmoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MmoLog->setTabChangesFocus(true);  // Tab leaves the log, as in any other control
  // The log tells what happened; it can be selected and copied, not typed
  // into.
  MmoLog->setReadOnly(true);
  MmoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  MmoLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(MmoLog, &QWidget::customContextMenuRequested, this, &Tfrmmain::showLogMenu);
  layOut();
  // Files dropped on the log open as on the rest of the window; the log
  // never takes their addresses as text.
  MmoLog->viewport()->installEventFilter(this);
  // Shift+F10 opens the log's menu, as the menu key does.
  MmoLog->installEventFilter(this);

  // What a screen reader tells of each control.
  for (const auto& [control, which] : controls()) {
    const AccessibleWords words = AccessibleWordsOf(which);
    if (!words.name.empty()) control->setAccessibleName(Text(words.name));
    control->setAccessibleDescription(Text(words.description));
  }

  setTabOrder(DirectoryListBox1, FilterComboBox1);
  setTabOrder(FilterComboBox1, DriveComboBox1);
  setTabOrder(DriveComboBox1, LstFiles);
  setTabOrder(LstFiles, BtnConvert);
  setTabOrder(BtnConvert, MmoLog);

  // The behaviour that is not drawing is the model's; the controls draw
  // what it holds and hand it the user's choices.
  model_ = std::make_unique<WindowModel>(*this);
  DirectoryListBox1->setWindowModel(model_.get());
  LstFiles->setWindowModel(model_.get());
  DriveComboBox1->setWindowModel(model_.get());
  FilterComboBox1->setWindowModel(model_.get());
  DriveComboBox1->setDrives(MountedDrives());
  caption_ = BtnConvert->text();

  // The files or the folder given (relative to the folder the program
  // started in) open first; else the folder in which the program started,
  // or, from the user's home (as from the desktop's menu), the folder
  // shown last.
  StartFolders start;
  for (const QByteArray& argument : arguments) start.arguments.push_back(LayerName(argument));
  start.here = CurrentFolder();
  start.home = LayerName(NameBytes(QDir::homePath()));
  start.last = LayerName(settings_.value(kFolderKey).toByteArray());
  model_->Start(start);
  saveFolder_ = true;

  connect(BtnConvert, &QPushButton::clicked, this, [this] {
    // During a batch the button reads "Stop".
    if (model_->Busy()) {
      model_->Stop();
      return;
    }
    RunHandler([this] { BtnConvertClick(); });
  });
  connect(LstFiles, &FileListBox::dblClicked, this,
          [this] { RunHandler([this] { BtnConvertClick(); }); });
  // The file list's menu. Its items run once the menu is gone.
  PopFiles = new QMenu(this);
  PopFiles->setObjectName(QStringLiteral("PopFiles"));
  MnuCheck = PopFiles->addAction(QStringLiteral("&Check"));
  MnuCheck->setObjectName(QStringLiteral("MnuCheck"));
  connect(
      MnuCheck, &QAction::triggered, this, [this] { RunHandler([this] { MnuCheckClick(); }); },
      Qt::QueuedConnection);
  MnuRestore = PopFiles->addAction(QStringLiteral("&Restore original"));
  MnuRestore->setObjectName(QStringLiteral("MnuRestore"));
  connect(
      MnuRestore, &QAction::triggered, this, [this] { RunHandler([this] { MnuRestoreClick(); }); },
      Qt::QueuedConnection);
  connect(LstFiles, &FileListBox::menuRequested, this, &Tfrmmain::showFilesMenu);
  connect(LstFiles, &FileListBox::parentRequested, this, &Tfrmmain::openParent);
  connect(DirectoryListBox1, &DirectoryListBox::parentRequested, this, &Tfrmmain::openParent);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(f5, &QShortcut::activated, this, [this] { RunHandler([this] { refresh(); }); });
  folderTimer_ = new QTimer(this);
  connect(folderTimer_, &QTimer::timeout, this, &Tfrmmain::checkFolder);
  folderTimer_->start(kFolderCheckMs);

  if (frmmain == nullptr) frmmain = this;
}

Tfrmmain::~Tfrmmain() {
  // The model and its reader of states end before the controls it feeds.
  model_.reset();
  if (frmmain == this) frmmain = nullptr;
}

void Tfrmmain::BtnConvertClick() {
  model_->RunBatch(BatchKind::kConvert, LstFiles->selectedRows());
}

void Tfrmmain::MnuCheckClick() { model_->RunBatch(BatchKind::kCheck, LstFiles->selectedRows()); }

void Tfrmmain::MnuRestoreClick() {
  model_->RunBatch(BatchKind::kRestore, LstFiles->selectedRows());
}

void Tfrmmain::openParent() {
  RunHandler([this] { model_->OpenParent(); });
}

void Tfrmmain::showFilesMenu(const QPoint& globalPos) {
  const std::vector<int> rows = LstFiles->selectedRows();
  const bool busy = model_->Busy();
  MnuCheck->setEnabled(!busy && !rows.empty());
  MnuRestore->setEnabled(!busy && !rows.empty() && model_->HasBackupAmong(rows));
  PopFiles->popup(globalPos);
}

void Tfrmmain::endSession() { model_->EndSession(); }

void Tfrmmain::openPaths(const QList<QByteArray>& paths) {
  std::vector<std::string> names;
  for (const QByteArray& path : paths) names.push_back(LayerName(path));
  model_->OpenPaths(names);
}

void Tfrmmain::refresh() { model_->Refresh(); }

void Tfrmmain::checkFolder() { model_->CheckFolder(); }

// What the model tells the window.

void Tfrmmain::ShowFolder(const ListPlace& place) {
  DirectoryListBox1->showFolder();
  LstFiles->showFiles(place);
  if (saveFolder_) settings_.setValue(kFolderKey, DirectoryListBox1->directoryPath());
}

void Tfrmmain::ShowFiles(const ListPlace& place) { LstFiles->showFiles(place); }

void Tfrmmain::ShowStates() { LstFiles->statesShown(); }

void Tfrmmain::ShowPicture(int row) { LstFiles->pictureShown(row); }

ListPlace Tfrmmain::FilePlace() const { return LstFiles->place(); }

void Tfrmmain::FocusFiles() { LstFiles->setFocus(); }

void Tfrmmain::ShowFilter(int index) { FilterComboBox1->showFilter(index); }

void Tfrmmain::ShowDrive(int index) { DriveComboBox1->showDrive(index); }

void Tfrmmain::ShowTitle(const std::string& title) { setWindowTitle(ShownName(title)); }

void Tfrmmain::AppendLog(const std::string& lines) { MmoLog->appendPlainText(ShownName(lines)); }

void Tfrmmain::ClearLog() { MmoLog->clear(); }

void Tfrmmain::BatchBegins() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  BtnConvert->setText(QStringLiteral("Stop"));
  LblProgress->show();
  inputGate_ = new InputGate(this, *model_, BtnConvert);
  qApp->installEventFilter(inputGate_);
}

void Tfrmmain::ShowCaption(const std::string& caption) {
  LblProgress->setText(QString::fromStdString(caption));
}

void Tfrmmain::Pump() {
  QCoreApplication::processEvents();
  MmoLog->repaint();
}

void Tfrmmain::BatchEnds() {
  // What the user did since the last paint is dropped too, not handed to
  // the window once it takes input again.
  QCoreApplication::processEvents();
  qApp->removeEventFilter(inputGate_);
  delete inputGate_;
  inputGate_ = nullptr;
  BtnConvert->setText(caption_);
  LblProgress->hide();
  QApplication::restoreOverrideCursor();
}

void Tfrmmain::Post(std::function<void()> task) {
  // The task reaches the window's thread through a lock of ours, not inside
  // Qt's event, whose lock ThreadSanitizer does not see: each event runs
  // the oldest task, so tasks run in the order they were posted.
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(task));
  }
  QMetaObject::invokeMethod(this, &Tfrmmain::runPosted, Qt::QueuedConnection);
}

void Tfrmmain::runPosted() {
  std::function<void()> task;
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    if (posted_.empty()) return;
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  task();
}

void Tfrmmain::Close() { close(); }

void Tfrmmain::Quit() { QCoreApplication::quit(); }

void Tfrmmain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

std::array<std::pair<QWidget*, Control>, kControlCount> Tfrmmain::controls() const {
  return {{
      {DirectoryListBox1, Control::kDirectoryList},
      {FilterComboBox1, Control::kFilterBox},
      {DriveComboBox1, Control::kDriveBox},
      {LstFiles, Control::kFileList},
      {BtnConvert, Control::kButton},
      {MmoLog, Control::kLog},
      {LblProgress, Control::kProgress},
  }};
}

void Tfrmmain::layOut() {
  const FormBoxes boxes = LayOutForm(width(), height(), scale_);
  for (const auto& [control, which] : controls()) {
    const Box& box = BoxOf(boxes, which);
    control->setGeometry(box.left, box.top, box.width, box.height);
  }
  LstFiles->preferVisible();
}

void Tfrmmain::showLogMenu(const QPoint& pos) {
  std::unique_ptr<QMenu> menu(MmoLog->createStandardContextMenu(pos));
  menu->addSeparator();
  QAction* problems = menu->addAction(QStringLiteral("Only &problems"));
  problems->setCheckable(true);
  problems->setChecked(model_->OnlyProblems());
  QAction* save = menu->addAction(QStringLiteral("&Save log as..."));
  QAction* open = menu->addAction(QStringLiteral("&Open log file"));
  open->setEnabled(!model_->LogFilePath().empty() &&
                   QFileInfo::exists(ShownName(model_->LogFilePath())));
  const bool busy = model_->Busy();
  problems->setEnabled(!busy);
  save->setEnabled(!busy);
  QAction* chosen = menu->exec(MmoLog->viewport()->mapToGlobal(pos));
  if (chosen == problems) {
    model_->SetOnlyProblems(problems->isChecked());
  } else if (chosen == save) {
    saveLog();
  } else if (chosen == open) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(ShownName(model_->LogFilePath())));
  }
}

void Tfrmmain::saveLog() {
  QFileDialog dialog(this, QStringLiteral("Save log as"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.selectFile(ShownName(model_->LogSaveName()));
  // The dialog of the toolkit grows with the font beyond a small screen,
  // its buttons out of sight: it is made to fit.
  if (const QScreen* screen = this->screen()) {
    const QSize room = screen->availableGeometry().size() - (frameGeometry().size() - size());
    dialog.resize(dialog.sizeHint().boundedTo(room).expandedTo(dialog.minimumSizeHint()));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString name = dialog.selectedFiles().front();
  RunHandler([this, name] { model_->SaveLog(LayerName(NameBytes(name))); });
}

void Tfrmmain::placeOnScreen() {
  QRect frame = frameGeometry();
  const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
  if (screen == nullptr) screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // A window larger than the screen (a small screen, a large font, a size
  // remembered from a larger screen) shrinks to fit it, frame and all.
  const QSize frameExtra = frame.size() - size();
  const QSize fits(std::min(width(), area.width() - frameExtra.width()),
                   std::min(height(), area.height() - frameExtra.height()));
  if (fits != size() && fits.width() > 0 && fits.height() > 0) {
    setMinimumSize(minimumSize().boundedTo(fits));
    resize(fits);
    frame = frameGeometry();
  }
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
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // Back in the window: what changed in the folder meanwhile shows.
  model_->CameBack();
}

void Tfrmmain::dragEnterEvent(QDragEnterEvent* event) { takeDrag(event); }

void Tfrmmain::dragMoveEvent(QDragMoveEvent* event) { takeDrag(event); }

void Tfrmmain::takeDrag(QDragMoveEvent* event) {
  if (!converting() && !LocalPaths(event->mimeData()->urls()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void Tfrmmain::dropEvent(QDropEvent* event) {
  const QList<QByteArray> paths = LocalPaths(event->mimeData()->urls());
  if (converting() || paths.isEmpty()) {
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
  if (watched == MmoLog && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
      showLogMenu(MmoLog->cursorRect().bottomLeft());
      return true;
    }
  }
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
  if (!model_->MayClose()) {
    event->ignore();
    return;
  }
  settings_.setValue(kGeometryKey, saveGeometry());
  QWidget::closeEvent(event);
}

}  // namespace vorbel
