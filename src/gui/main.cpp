#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <stdexcept>

#include "application.h"
#include "filecontrols.h"
#include "version.h"

namespace vorbel {

Tfrmmain* frmmain = nullptr;

namespace {

// The log is painted at most this often while a batch runs, so that a batch
// of thousands of small files is not slowed down by painting.
constexpr qint64 kRepaintIntervalMs = 50;

}  // namespace

// One batch: the busy cursor, and a window that takes no input but shows
// the log as it grows. Everything is restored when the batch ends, also
// when an exception ends it.
//
// Lines written during a batch are gathered and go into the log as one
// block at each paint, at most every kRepaintIntervalMs: laying out and
// scrolling the log once per line would cost a batch of small files more
// than their conversion. What the window shows is the same, since a line
// appears on the screen only at a paint anyway; the lines still waiting
// go into the log when the batch ends, before any message box shows.
class Batch {
 public:
  explicit Batch(Tfrmmain& form) : form_(form) {
    form_.converting_ = true;
    active_ = this;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }

  ~Batch() {
    try {
      Flush();
    } catch (...) {
      // Out of memory for the last lines: the log keeps what it has.
    }
    QApplication::restoreOverrideCursor();
    active_ = nullptr;
    form_.converting_ = false;
    // A request to close that came during the batch is carried out now,
    // as it would have been had it waited in the queue.
    if (form_.closeRequested_) {
      form_.closeRequested_ = false;
      QMetaObject::invokeMethod(&form_, &QWidget::close, Qt::QueuedConnection);
    }
  }

  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Takes a line for the log while a batch runs and paints the window when
  // the last paint is long enough ago; returns false, taking nothing, when
  // no batch runs. Input events wait until the batch is over.
  static bool LineWritten(const QString& line) {
    if (active_ == nullptr) return false;
    active_->pending_.append(line);
    if (active_->sincePaint_.isValid() && active_->sincePaint_.elapsed() < kRepaintIntervalMs)
      return true;
    active_->Flush();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    active_->form_.MmoLog->repaint();
    active_->sincePaint_.start();
    return true;
  }

 private:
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
  QStringList pending_;       // written since the last paint
  QElapsedTimer sincePaint_;  // invalid until the first paint
};

Batch* Batch::active_ = nullptr;

QFont WindowFont() {
  const QString classic = QStringLiteral("MS Sans Serif");
  QFont font = QFontDatabase::hasFamily(classic)
                   ? QFont(classic)
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The controls are laid out in pixels; so is their text: 8 points at
  // 96 pixels per inch.
  font.setPixelSize(11);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

Tfrmmain::Tfrmmain(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QString::fromLatin1(kProgramName.data(), kProgramName.size()) + " v" +
                 QString::fromLatin1(kProgramVersion.data(), kProgramVersion.size()));
  setWindowIcon(ApplicationIcon());
  setFont(WindowFont());
  setFixedSize(368, 338);
  move(140, 170);

  DirectoryListBox1 = new DirectoryListBox(this);
  FilterComboBox1 = new FilterComboBox(this);
  DriveComboBox1 = new DriveComboBox(this);
  LstFiles = new FileListBox(this);
  BtnConvert = new QPushButton(this);
  MmoLog = new QPlainTextEdit(this);

  DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
  DirectoryListBox1->setGeometry(8, 8, 177, 169);
  DirectoryListBox1->setItemHeight(16);

  FilterComboBox1->setObjectName(QStringLiteral("FilterComboBox1"));
  FilterComboBox1->setGeometry(192, 184, 169, 21);

  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  DriveComboBox1->setGeometry(8, 184, 177, 19);

  LstFiles->setObjectName(QStringLiteral("LstFiles"));
  LstFiles->setGeometry(192, 8, 169, 169);
  LstFiles->setItemHeight(13);

  BtnConvert->setObjectName(QStringLiteral("BtnConvert"));
  BtnConvert->setGeometry(8, 216, 353, 25);
  BtnConvert->setText(QStringLiteral("Convert selected file(s)"));

  MmoLog->setObjectName(QStringLiteral("MmoLog"));
  MmoLog->setGeometry(8, 256, 353, 73);
  MmoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MmoLog->setTabChangesFocus(true);  // Tab leaves the log, as in any other control

  setTabOrder(DirectoryListBox1, FilterComboBox1);
  setTabOrder(FilterComboBox1, DriveComboBox1);
  setTabOrder(DriveComboBox1, LstFiles);
  setTabOrder(LstFiles, BtnConvert);
  setTabOrder(BtnConvert, MmoLog);

  // The links: drive box to directory list to file list; filter box to file
  // list. Both lists start on the directory in which the program started.
  LstFiles->setMask(QStringLiteral("*.vbl"));
  DirectoryListBox1->setFileList(LstFiles);
  FilterComboBox1->setFileList(LstFiles);
  FilterComboBox1->setFilter(QStringLiteral("Vorbel files (*.vbl)|*.vbl|All files (*.*)|*.*"));
  // A start in a directory that has gone since falls back to home, then root.
  for (const QString& start : {QDir::currentPath(), QDir::homePath(), QDir::rootPath()}) {
    try {
      DirectoryListBox1->setDirectory(start);
      break;
    } catch (const std::runtime_error&) {
      if (start == QDir::rootPath()) throw;
    }
  }
  DriveComboBox1->setDirList(DirectoryListBox1);

  connect(BtnConvert, &QPushButton::clicked, this,
          [this] { RunHandler([this] { BtnConvertClick(BtnConvert); }); });
  connect(LstFiles, &FileListBox::dblClicked, this,
          [this] { RunHandler([this] { BtnConvertClick(LstFiles); }); });

  if (frmmain == nullptr) frmmain = this;
  previousSink_ = SetLogSink([](std::string_view line) {
    if (frmmain == nullptr) return;
    const QString text =
        QFile::decodeName(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    if (!Batch::LineWritten(text)) frmmain->MmoLog->appendPlainText(text);
  });
}

Tfrmmain::~Tfrmmain() {
  SetLogSink(std::move(previousSink_));
  if (frmmain == this) frmmain = nullptr;
}

void Tfrmmain::BtnConvertClick(QObject* /*Sender*/) {
  frmmain->MmoLog->clear();
  Batch batch(*this);
  // The list is not read again while the batch runs: the names are taken
  // as the list showed them when the batch began.
  const int count = LstFiles->count();
  for (int i = 0; i < count; ++i) {
    const QListWidgetItem* item = LstFiles->item(i);
    if (item->isSelected()) ConvertFile(QFile::encodeName(item->text()).toStdString());
  }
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
