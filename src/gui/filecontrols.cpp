#include "filecontrols.h"

#include <QAccessible>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "application.h"
#include "mappicture.h"
#include "mounts.h"
#include "pathnames.h"
#include "pictures.h"
#include "statemarks.h"
#include "window.h"

namespace vorbel {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

// Lays every line out at one fixed height; the directory list also indents
// each line by its level.
class LineDelegate : public QStyledItemDelegate {
 public:
  // A style's dim text of a list without the focus, or a faint
  // selection, is made readable.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->palette = ReadableColours(option->palette);
  }

  LineDelegate(QObject* parent, const int* height, const int* indent)
      : QStyledItemDelegate(parent), height_(height), indent_(indent) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    opt.rect.setLeft(opt.rect.left() + indentOf(index));
    QStyledItemDelegate::paint(painter, opt, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return QSize(size.width() + indentOf(index), *height_);
  }

 protected:
  int lineHeight() const { return *height_; }
  int indentOf(const QModelIndex& index) const {
    return indent_ != nullptr ? index.data(kLevelRole).toInt() * *indent_ : 0;
  }

  // Returns true when the line's text does not fit in its place.
  bool cutOff(QAbstractItemView* view, const QStyleOptionViewItem& option,
              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.rect.setLeft(opt.rect.left() + indentOf(index));
    const QWidget* widget = view->viewport();
    const QRect text = widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The style draws the text inside a margin on each side of that place.
    const int margin =
        widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return opt.fontMetrics.horizontalAdvance(opt.text) > text.width() - 2 * margin;
  }

 private:
  const int* height_;
  const int* indent_;
};

// A line of the file list: what a screen reader tells of it is asked of
// the model when the reader asks, since the file's state comes later.
class FileLine : public QListWidgetItem {
 public:
  FileLine(const QString& text, const FileListBox* list) : QListWidgetItem(text), list_(list) {}

  QVariant data(int role) const override {
    if (role == Qt::AccessibleDescriptionRole) return list_->description(list_->row(this));
    return QListWidgetItem::data(role);
  }

 private:
  const FileListBox* list_;
};

// The file list's lines: a file that the conversion would refuse in the
// disabled text colour, and a tooltip with what the conversion would make
// of the file, led by the whole name when the line cuts it off.
class FileLineDelegate : public LineDelegate {
 public:
  FileLineDelegate(FileListBox* list, const int* height)
      : LineDelegate(list, height, nullptr), list_(list) {}

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
      return LineDelegate::helpEvent(event, view, option, index);
    }
    if (list_->showTip(index.row(), event->globalPos(), option.rect)) return true;
    event->ignore();
    return false;
  }

  // Returns true when a line's text does not fit in its place.
  bool cutOff(int row) const {
    const QModelIndex index = list_->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list_->viewport());
    option.rect = list_->visualRect(index);
    return LineDelegate::cutOff(list_, option, index);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    LineDelegate::initStyleOption(option, index);
    // Which group the style draws the line with: with the focus or not.
    const QPalette::ColorGroup group =
        option->state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    QPalette& palette = option->palette;
    const bool selected = option->state & QStyle::State_Selected;
    const QColor background = palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    QColor ink = palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    if (list_->refused(index.row())) {
      // A file that would not be converted: a quieter name, still readable.
      ink = Quieter(ink, background);
      palette.setColor(group, QPalette::Text, ink);
      palette.setColor(group, QPalette::HighlightedText, ink);
    }
    // The mark before the name tells the state by its shape.
    const int size = std::max(1, lineHeight() - 2);
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(size, size);
    const qreal ratio = list_->devicePixelRatioF();
    // The style would tint a selected line's picture: it is drawn as it is.
    const QPixmap mark = MarkPixmap(MarkOf(list_->state(index.row())), ink, size, ratio);
    QIcon icon;
    icon.addPixmap(mark, QIcon::Normal);
    icon.addPixmap(mark, QIcon::Selected);
    option->icon = icon;
  }

 private:
  FileListBox* list_;
};

}  // namespace

// The frame of the focus.

// The frame itself: a widget over the list's border and scroll bars,
// shown while the list has the focus, which paints the frame's colour
// where its mask lets it.
class FramedList::Frame : public QWidget {
 public:
  explicit Frame(FramedList* list) : QWidget(list), list_(list) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

  // Takes the list's size and focus.
  void follow() {
    const QRect outer = list_->rect();
    setGeometry(outer);
    const QRect inner = outer.adjusted(kFocusFrame, kFocusFrame, -kFocusFrame, -kFocusFrame);
    setMask(QRegion(outer).subtracted(QRegion(inner)));
    raise();
    setVisible(list_->hasFocus());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), FocusFrameColour(list_->palette()));
  }

 private:
  FramedList* list_;
};

FramedList::FramedList(QWidget* parent) : QListWidget(parent) {
  frame_ = new Frame(this);
  makeRoom();
}

void FramedList::makeRoom() {
  const int room = std::max(0, kFocusFrame - frameWidth());
  setViewportMargins(room, room, room, room);
}

QColor FramedList::FocusFrameColour(const QPalette& palette) {
  auto colour = [&palette](QPalette::ColorRole role) {
    return RgbOf(palette.color(QPalette::Active, role));
  };
  FrameColours colours;
  colours.window = colour(QPalette::Window);
  colours.window_text = colour(QPalette::WindowText);
  colours.list = colour(QPalette::Base);
  colours.list_text = colour(QPalette::Text);
  colours.highlight = colour(QPalette::Highlight);
  // The palette's own colour, as the style has it.
  const Rgb chosen = vorbel::FocusFrameColour(colours);
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::WindowText}) {
    if (colour(role) == chosen) return palette.color(QPalette::Active, role);
  }
  return palette.color(QPalette::Active, QPalette::Text);
}

bool FramedList::event(QEvent* event) {
  const bool done = QListWidget::event(event);
  // The scroll area raises its scroll bars as it lays them out: the frame
  // goes over them again.
  if (event->type() != QEvent::Paint && frame_ != nullptr && frame_->isVisible() &&
      children().last() != frame_) {
    frame_->raise();
  }
  const int border = frameWidth();
  if (event->type() == QEvent::Paint && border < kFocusFrame) {
    // The room between the style's border and the lines has the list's
    // colour.
    QPainter painter(this);
    const QRect band = rect().adjusted(border, border, -border, -border);
    const QRect inner = rect().adjusted(kFocusFrame, kFocusFrame, -kFocusFrame, -kFocusFrame);
    painter.setClipRegion(QRegion(band).subtracted(QRegion(inner)));
    painter.fillRect(band, palette().color(QPalette::Base));
  }
  return done;
}

void FramedList::focusInEvent(QFocusEvent* event) {
  QListWidget::focusInEvent(event);
  frame_->follow();
}

void FramedList::focusOutEvent(QFocusEvent* event) {
  QListWidget::focusOutEvent(event);
  frame_->follow();
}

void FramedList::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  frame_->follow();
}

void FramedList::changeEvent(QEvent* event) {
  QListWidget::changeEvent(event);
  if (event->type() == QEvent::StyleChange) makeRoom();
  if (event->type() == QEvent::PaletteChange) frame_->update();
}

// The file list.

FileListBox::FileListBox(QWidget* parent) : FramedList(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setItemDelegate(new FileLineDelegate(this, &itemHeight_));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FileListBox::preferVisible);
  // As long as the pointer rests before its tooltip shows.
  keyTip_.setSingleShot(true);
  keyTip_.setInterval(style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, this));
  connect(&keyTip_, &QTimer::timeout, this, &FileListBox::showCurrentTip);
}

void FileListBox::setItemHeight(int height) {
  itemHeight_ = height;
  scheduleDelayedItemsLayout();
}

void FileListBox::showFiles(const ListPlace& place) {
  // The lines are made anew, their states kept: the current line, when it
  // is the same file as before, is told of as a change, not as a line
  // newly reached.
  rebuilding_ = true;
  clear();
  if (model_ == nullptr) {
    rebuilding_ = false;
    return;
  }
  for (const std::string& name : model_->Folder().FileNames()) {
    addItem(new FileLine(ShownName(name), this));
  }
  const int rows = count();
  auto valid = [rows](int row) { return row >= 0 && row < rows; };
  if (valid(place.top)) scrollToItem(item(place.top), QAbstractItemView::PositionAtTop);
  if (!place.selected.empty()) selectRows(place.selected);
  if (valid(place.current)) {
    setCurrentRow(place.current, QItemSelectionModel::NoUpdate);
    if (!valid(place.top)) scrollToItem(item(place.current));
  }
  if (valid(place.top)) scrollToItem(item(place.top), QAbstractItemView::PositionAtTop);
  rebuilding_ = false;
  tellCurrentLine();
  preferVisible();
}

ListPlace FileListBox::place() const {
  ListPlace place;
  place.selected = selectedRows();
  place.current = currentRow();
  const QModelIndex first = indexAt(QPoint(0, 0));
  place.top = first.isValid() ? first.row() : -1;
  return place;
}

QByteArray FileListBox::fileName(int row) const {
  if (model_ == nullptr || row < 0 || row >= model_->Folder().FileCount()) return {};
  return QtName(model_->Folder().FileName(row));
}

int FileListBox::rowOf(const QByteArray& name) const {
  if (model_ == nullptr || name.isNull()) return -1;
  return model_->Folder().RowOf(std::string_view(name.constData(), name.size()));
}

std::vector<int> FileListBox::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

QList<QByteArray> FileListBox::selectedNames() const {
  QList<QByteArray> names;
  for (const int row : selectedRows()) names.append(fileName(row));
  return names;
}

void FileListBox::selectRows(const std::vector<int>& rows) {
  QItemSelection selection;
  for (const int row : rows) {
    const QModelIndex index = model()->index(row, 0);
    if (index.isValid()) selection.select(index, index);
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void FileListBox::selectNames(const QList<QByteArray>& names) {
  if (model_ == nullptr) return;
  std::vector<std::string> wanted;
  for (const QByteArray& name : names) wanted.push_back(LayerName(name));
  const std::vector<int> rows = model_->Folder().RowsOf(wanted);
  selectRows(rows);
  if (!rows.empty()) {
    setCurrentRow(rows.front(), QItemSelectionModel::NoUpdate);
    scrollToItem(item(rows.front()));
  }
}

const FileState* FileListBox::state(int row) const {
  return model_ != nullptr ? model_->Folder().State(row) : nullptr;
}

bool FileListBox::refused(int row) const {
  return model_ != nullptr && model_->Folder().Refused(row);
}

QString FileListBox::stateText(int row) const {
  return model_ != nullptr ? ShownName(model_->StateTextOf(row)) : QString();
}

namespace {

// Returns the picture as an image of rich text, shown at its size in the
// widget's own pixels (it has devicePixelRatio pixels to each).
QString PictureHtml(const MapPicture& picture, qreal devicePixelRatio) {
  const QImage image(picture.rgba.data(), picture.size.width, picture.size.height,
                     4 * picture.size.width, QImage::Format_RGBA8888);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const auto shown = [devicePixelRatio](int pixels) {
    return std::max(1, static_cast<int>(std::lround(pixels / devicePixelRatio)));
  };
  return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
      .arg(QString::fromLatin1(png.toBase64()))
      .arg(shown(picture.size.width))
      .arg(shown(picture.size.height));
}

}  // namespace

QString FileListBox::tipText(int row) {
  if (model_ == nullptr || row < 0 || row >= count()) return {};
  QStringList lines;
  const auto* delegate = static_cast<const FileLineDelegate*>(itemDelegate());
  if (delegate->cutOff(row)) lines.append(item(row)->text());
  if (state(row) != nullptr) lines.append(stateText(row));
  if (lines.isEmpty()) return {};
  const qreal ratio = devicePixelRatioF();
  const int side = static_cast<int>(std::lround(kTipPictureSide * ratio));
  const MapPicture* picture = model_->PictureOf(row, side);
  if (picture == nullptr) return lines.join(u'\n');
  // The picture on the left, the words beside it, each line whole.
  QStringList escaped;
  for (const QString& line : lines) escaped.append(line.toHtmlEscaped());
  return QStringLiteral(
             "<table cellspacing=\"0\" cellpadding=\"0\"><tr><td valign=\"middle\">%1</td>"
             "<td width=\"8\"></td><td valign=\"middle\" style=\"white-space:pre\">%2</td></tr>"
             "</table>")
      .arg(PictureHtml(*picture, ratio), escaped.join(QStringLiteral("<br>")));
}

bool FileListBox::showTip(int row, const QPoint& globalPos, const QRect& rect) {
  const QString text = tipText(row);
  if (text.isEmpty()) {
    QToolTip::hideText();
    tipRow_ = -1;
    return false;
  }
  tipRow_ = row;
  tipPos_ = globalPos;
  tipRect_ = rect;
  QToolTip::showText(globalPos, text, viewport(), rect);
  return true;
}

void FileListBox::pictureShown(int row) {
  if (row != tipRow_ || !QToolTip::isVisible()) return;
  QToolTip::showText(tipPos_, tipText(row), viewport(), tipRect_);
}

void FileListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListWidget::currentChanged(current, previous);
  // What the list's focus event tells of the line reached.
  if (!rebuilding_) {
    toldName_ = current.isValid() ? fileName(current.row()) : QByteArray();
    toldDescription_ = description(current.isValid() ? current.row() : -1);
  }
  if (!keyMoves_ || !current.isValid()) return;
  // The picture is asked for at once, so that it is there when the tooltip
  // shows.
  tipText(current.row());
  keyTip_.start();
}

void FileListBox::showCurrentTip() {
  const int row = currentRow();
  if (row < 0 || !hasFocus()) return;
  const QRect rect = visualItemRect(item(row));
  if (!viewport()->rect().intersects(rect)) return;
  showTip(row, viewport()->mapToGlobal(rect.bottomLeft()), rect);
}

QString FileListBox::description(int row) const {
  if (model_ == nullptr || row < 0 || row >= model_->Folder().FileCount()) return {};
  return ShownName(model_->FileDescriptionOf(row));
}

void FileListBox::statesShown() {
  viewport()->update();
  tellCurrentLine();
}

void FileListBox::tellCurrentLine() {
  // The line is known by its file's name, which stays across a new read of
  // the folder (as after a batch), where its row may not.
  const int row = currentRow();
  const QByteArray name = row >= 0 ? fileName(row) : QByteArray();
  const QString now = description(row);
  const bool sameLine = !name.isEmpty() && name == toldName_;
  if (sameLine && now == toldDescription_) return;
  toldName_ = name;
  toldDescription_ = now;
  // A line newly reached is told by the list's own focus event.
  if (!sameLine) return;
  emit currentDescriptionChanged(row);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* table = list != nullptr ? list->tableInterface() : nullptr;
  QAccessibleInterface* line = table != nullptr ? table->cellAt(row, 0) : nullptr;
  if (line == nullptr) return;
  QAccessibleEvent event(this, QAccessible::DescriptionChanged);
  event.setChild(list->indexOfChild(line));
  QAccessible::updateAccessibility(&event);
}

void FileListBox::preferVisible() {
  if (model_ == nullptr || count() == 0) return;
  // The lines are all one height, so the visible ones follow from the
  // scroll position without a layout of the list.
  const int height = std::max(1, itemHeight_);
  const int value = verticalScrollBar()->value();
  const int first = verticalScrollMode() == ScrollPerItem ? value : value / height;
  const int last = first + viewport()->height() / height + 1;
  model_->PreferRows(first, std::min(last, count() - 1));
}

void FileListBox::resizeEvent(QResizeEvent* event) {
  FramedList::resizeEvent(event);
  preferVisible();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  FramedList::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit dblClicked();
}

void FileListBox::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  emit menuRequested(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                 : keyboardMenuPos());
}

QPoint FileListBox::keyboardMenuPos() const {
  QPoint at(0, 0);
  if (const QListWidgetItem* line = currentItem()) {
    const QRect rect = visualItemRect(line);
    if (viewport()->rect().intersects(rect)) at = QPoint(rect.left(), rect.bottom());
  }
  return viewport()->mapToGlobal(at);
}

void FileListBox::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 asks for the menu as the menu key does; the platform turns
  // the menu key itself into a request for the menu.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    emit menuRequested(keyboardMenuPos());
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit dblClicked();
      return;
    case Qt::Key_Backspace:
      emit parentRequested();
      return;
    default:
      keyMoves_ = true;
      FramedList::keyPressEvent(event);
      keyMoves_ = false;
  }
}

// The folder list.

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : FramedList(parent), openIcon_(OpenFolderIcon()), closedIcon_(ClosedFolderIcon()) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(16, 16));
  setItemDelegate(new LineDelegate(this, &itemHeight_, &levelIndent_));
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { RunHandler([this, item] { openItem(item); }); });
}

QString DirectoryListBox::directory() const { return ShownName(directoryPath()); }

QByteArray DirectoryListBox::directoryPath() const {
  return model_ != nullptr ? QtName(model_->Folder().Path()) : QByteArray();
}

QString DirectoryListBox::itemPath(const QListWidgetItem* item) {
  return ShownName(itemPathBytes(item));
}

QByteArray DirectoryListBox::itemPathBytes(const QListWidgetItem* item) {
  return item->data(kPathRole).toByteArray();
}

int DirectoryListBox::itemLevel(const QListWidgetItem* item) {
  return item->data(kLevelRole).toInt();
}

void DirectoryListBox::setItemHeight(int height) {
  itemHeight_ = height;
  scheduleDelayedItemsLayout();
}

void DirectoryListBox::setLevelIndent(int indent) {
  levelIndent_ = indent;
  scheduleDelayedItemsLayout();
}

void DirectoryListBox::setDirectory(const QByteArray& dir) {
  if (model_ != nullptr) model_->OpenFolder(LayerName(dir));
}

void DirectoryListBox::openItem(QListWidgetItem* item) {
  if (item == nullptr || model_ == nullptr) return;
  try {
    model_->OpenFolderLine(row(item));
  } catch (...) {
    markShown();
    throw;
  }
}

void DirectoryListBox::markShown() {
  if (model_ == nullptr) return;
  const int shown = model_->Folder().ShownLine();
  if (shown >= 0 && shown < count()) setCurrentRow(shown);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      RunHandler([this] { openItem(currentItem()); });
      return;
    case Qt::Key_Backspace:
      emit parentRequested();
      return;
    default:
      FramedList::keyPressEvent(event);
  }
}

void DirectoryListBox::showFolder() {
  clear();
  if (model_ == nullptr) return;
  for (const FolderLine& line : model_->Folder().FolderLines()) {
    auto* item =
        new QListWidgetItem(line.open ? openIcon_ : closedIcon_, ShownName(line.text), this);
    item->setData(kPathRole, QtName(line.path));
    item->setData(kLevelRole, line.level);
    const QString path = ShownName(NativePath(line.path));
    item->setToolTip(path);
    item->setData(Qt::AccessibleDescriptionRole, path);
  }
  const int shown = model_->Folder().ShownLine();
  if (shown >= 0 && shown < count()) setCurrentRow(shown);
  showShownLine();
  emit directoryChanged(directory());
}

void DirectoryListBox::showShownLine() {
  if (model_ == nullptr) return;
  const int shown = model_->Folder().ShownLine();
  if (shown < 0 || shown >= count()) return;
  QListWidgetItem* line = item(shown);
  scrollToItem(line);
  // The line's picture and name begin after its indent. While its picture
  // and the start of its name show, the list stays where it is; else it
  // shows as much of the line as it can, from its start.
  QScrollBar* across = horizontalScrollBar();
  const int begin = itemLevel(line) * levelIndent_;
  const int end = sizeHintForIndex(model()->index(shown, 0)).width();
  const int room = viewport()->width();
  const int lead = begin + iconSize().width() + 8 * fontMetrics().averageCharWidth();
  if (begin >= across->value() && std::min(lead, end) <= across->value() + room) return;
  across->setValue(std::max(0, std::min(end, begin + room) - room));
}

void DirectoryListBox::resizeEvent(QResizeEvent* event) {
  FramedList::resizeEvent(event);
  showShownLine();
}

// The drive box.

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent), icon_(DriveIcon()) {
  setIconSize(QSize(16, 16));
  connect(this, &QComboBox::activated, this, [this](int index) {
    RunHandler([this, index] {
      if (model_ != nullptr) model_->ChooseDrive(index);
    });
  });
}

void DriveComboBox::setDrives(const std::vector<DriveEntry>& drives) {
  {
    const QSignalBlocker blocker(this);
    clear();
    for (const DriveEntry& drive : drives) {
      addItem(icon_, ShownName(drive.text), ShownName(drive.root_path));
      setItemData(count() - 1, ShownName(NativePath(drive.root_path)), Qt::ToolTipRole);
    }
  }
  // The model tells which of them shows.
  if (model_ != nullptr) model_->SetDrives(drives);
}

void DriveComboBox::showDrive(int index) {
  const QSignalBlocker blocker(this);
  setCurrentIndex(index);
  setToolTip(index >= 0 ? itemData(index, Qt::ToolTipRole).toString() : QString());
}

QString DriveComboBox::drive() const { return currentData().toString(); }

void DriveComboBox::showPopup() {
  // Drives come and go while the program runs; offer the ones there now.
  setDrives(MountedDrives());
  QComboBox::showPopup();
}

// The filter box.

FilterComboBox::FilterComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (model_ != nullptr && index >= 0) model_->ChooseFilter(index);
  });
}

void FilterComboBox::setWindowModel(WindowModel* model) {
  model_ = model;
  const QSignalBlocker blocker(this);
  clear();
  for (const FilterEntry& entry : model_->Filters()) addItem(ShownName(entry.description));
  setCurrentIndex(model_->FilterIndex());
}

QString FilterComboBox::mask() const {
  if (model_ == nullptr || currentIndex() < 0) return QStringLiteral("*");
  return ShownName(model_->Filters()[static_cast<size_t>(currentIndex())].mask);
}

void FilterComboBox::showFilter(int index) {
  const QSignalBlocker blocker(this);
  setCurrentIndex(index);
}

}  // namespace vorbel
