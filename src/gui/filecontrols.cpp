#include "filecontrols.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "application.h"
#include "convert.h"
#include "pictures.h"

namespace vorbel {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

// Matches one wildcard pattern against a name; both are case-folded.
bool MatchesPattern(QStringView name, QStringView pattern) {
  qsizetype n = 0, p = 0;
  qsizetype star = -1, resume = 0;  // the last '*' seen, and how far into the name it reaches
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star >= 0) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// A mask taken apart once for a whole list: its case-folded patterns, or
// none when it matches every name.
class Mask {
 public:
  explicit Mask(const QString& mask) {
    for (const QString& raw : mask.split(u';', Qt::SkipEmptyParts)) {
      const QString pattern = raw.trimmed().toCaseFolded();
      // "*.*" means every file, also one whose name has no dot.
      if (pattern == u"*" || pattern == u"*.*") {
        patterns_.clear();
        return;
      }
      patterns_.append(pattern);
    }
  }

  bool matches(const QString& name) const {
    if (patterns_.isEmpty()) return true;
    const QString folded = name.toCaseFolded();
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const QString& p) { return MatchesPattern(folded, p); });
  }

 private:
  QStringList patterns_;
};

// A name with the text that shows it, sorted by the text; names whose
// texts are equal (two names that show the same replacement characters)
// keep the order of their bytes.
struct ShownEntry {
  QString text;
  QByteArray name;
};

void SortEntries(std::vector<ShownEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const ShownEntry& a, const ShownEntry& b) {
    if (a.text != b.text) return NameLess(a.text, b.text);
    return a.name < b.name;
  });
}

// Lays every line out at one fixed height; the directory list also indents
// each line by its level.
class LineDelegate : public QStyledItemDelegate {
 public:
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
    QStringList lines;
    if (cutOff(view, option, index)) lines.append(index.data(Qt::DisplayRole).toString());
    if (const FileState* state = list_->state(index.row())) {
      lines.append(StateText(*state, list_->fileName(index.row())));
    }
    if (lines.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
      return false;
    }
    QToolTip::showText(event->globalPos(), lines.join(u'\n'), view->viewport(), option.rect);
    return true;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    LineDelegate::initStyleOption(option, index);
    if (!list_->refused(index.row())) return;
    QPalette& palette = option->palette;
    palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
    palette.setColor(QPalette::HighlightedText,
                     palette.color(QPalette::Disabled, QPalette::HighlightedText));
  }

 private:
  FileListBox* list_;
};

}  // namespace

bool MatchesMask(const QString& name, const QString& mask) { return Mask(mask).matches(name); }

bool NameLess(const QString& a, const QString& b) {
  const int c = QString::compare(a, b, Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}

QString StateText(const FileState& state, const QByteArray& name) {
  return ShownName(QByteArray::fromStdString(StateTip(state, name.toStdString())));
}

// The file list.

FileListBox::FileListBox(QWidget* parent)
    : QListWidget(parent), stateReader_(new FileStateReader(this)) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setItemDelegate(new FileLineDelegate(this, &itemHeight_));
  connect(stateReader_, &FileStateReader::statesRead, this, &FileListBox::takeStates);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FileListBox::preferVisible);
}

FileListBox::~FileListBox() {
  // The reader ends first: nothing it delivers may reach a list half gone.
  delete stateReader_;
}

void FileListBox::setMask(const QString& mask) {
  mask_ = mask;
  readList();
}

void FileListBox::setItemHeight(int height) {
  itemHeight_ = height;
  scheduleDelayedItemsLayout();
}

void FileListBox::showFiles(const QByteArray& dir, const QList<QByteArray>& files, bool keep) {
  // What stays on its name when the same directory is read again.
  keep = keep && dir == directory_;
  QHash<QByteArray, FileState> oldStates;
  QList<QByteArray> selected;
  QByteArray current, top;
  if (keep) {
    for (int row = 0; row < count(); ++row) {
      if (known_[row]) oldStates.insert(names_[row], states_[row]);
    }
    selected = selectedNames();
    if (currentRow() >= 0) current = names_[currentRow()];
    const QModelIndex first = indexAt(QPoint(0, 0));
    if (first.isValid()) top = names_[first.row()];
  }

  directory_ = dir;
  clear();
  names_.clear();
  states_.clear();
  known_.clear();
  // The conversion opens the bare names shown here: the current directory
  // must be the one they were read from.
  if (directory_.isEmpty() || !EnterDirectory(directory_)) {
    stateReader_->start({}, {});
    return;
  }
  const Mask mask(mask_);
  std::vector<ShownEntry> entries;
  entries.reserve(static_cast<size_t>(files.size()));
  for (const QByteArray& name : files) {
    QString text = ShownName(name);
    if (mask.matches(text)) entries.push_back({std::move(text), name});
  }
  SortEntries(entries);
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(entries.size()));
  names_.reserve(static_cast<qsizetype>(entries.size()));
  for (ShownEntry& e : entries) {
    texts.append(std::move(e.text));
    names_.append(std::move(e.name));
  }
  addItems(texts);
  states_.resize(entries.size());
  known_.assign(entries.size(), 0);

  if (keep) {
    for (int row = 0; row < names_.size(); ++row) {
      const auto it = oldStates.constFind(names_[row]);
      if (it == oldStates.constEnd()) continue;
      states_[row] = *it;
      known_[row] = 1;
    }
    const int topRow = rowOf(top);
    if (topRow >= 0) scrollToItem(item(topRow), QAbstractItemView::PositionAtTop);
    selectNames(selected);
    const int currentAt = rowOf(current);
    if (currentAt >= 0) setCurrentRow(currentAt, QItemSelectionModel::NoUpdate);
    if (topRow >= 0) scrollToItem(item(topRow), QAbstractItemView::PositionAtTop);
  }
  stateReader_->start(directory_, names_);
  preferVisible();
}

void FileListBox::readList() {
  if (directory_.isEmpty()) {
    showFiles({}, {});
    return;
  }
  showFiles(directory_, ReadEntries(directory_).files);
}

int FileListBox::rowOf(const QByteArray& name) const {
  if (name.isNull()) return -1;
  const auto at = std::find(names_.begin(), names_.end(), name);
  return at == names_.end() ? -1 : static_cast<int>(at - names_.begin());
}

QList<QByteArray> FileListBox::selectedNames() const {
  QList<QByteArray> names;
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows) names.append(names_[index.row()]);
  return names;
}

void FileListBox::selectNames(const QList<QByteArray>& names) {
  const QSet<QByteArray> wanted(names.begin(), names.end());
  QItemSelection selection;
  int first = -1;
  for (int row = 0; row < names_.size(); ++row) {
    if (!wanted.contains(names_[row])) continue;
    const QModelIndex index = model()->index(row, 0);
    selection.select(index, index);
    if (first < 0) first = row;
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (first >= 0) {
    setCurrentRow(first, QItemSelectionModel::NoUpdate);
    scrollToItem(item(first));
  }
}

const FileState* FileListBox::state(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= known_.size() || !known_[row]) return nullptr;
  return &states_[row];
}

bool FileListBox::refused(int row) const {
  const FileState* s = state(row);
  return s != nullptr && s->Refused();
}

void FileListBox::takeStates(const QList<FileStateReader::Result>& results) {
  for (const FileStateReader::Result& r : results) {
    if (r.row < 0 || static_cast<size_t>(r.row) >= states_.size()) continue;
    states_[r.row] = r.state;
    known_[r.row] = 1;
  }
  viewport()->update();
}

void FileListBox::preferVisible() {
  if (count() == 0) return;
  // The lines are all one height, so the visible ones follow from the
  // scroll position without a layout of the list.
  const int height = std::max(1, itemHeight_);
  const int value = verticalScrollBar()->value();
  const int first = verticalScrollMode() == ScrollPerItem ? value : value / height;
  const int last = first + viewport()->height() / height + 1;
  stateReader_->prefer(first, std::min(last, count() - 1));
}

void FileListBox::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  preferVisible();
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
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
      QListWidget::keyPressEvent(event);
  }
}

// The directory list.

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent), openIcon_(OpenFolderIcon()), closedIcon_(ClosedFolderIcon()) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(16, 16));
  setItemDelegate(new LineDelegate(this, &itemHeight_, &levelIndent_));
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { RunHandler([this, item] { openItem(item); }); });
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
  const QByteArray path = AbsolutePath(dir);
  if (!EnterDirectory(path)) {
    throw std::runtime_error("Cannot open directory " +
                             NameBytes(QDir::toNativeSeparators(ShownName(path))).toStdString());
  }
  // The system's own spelling of the new current directory, so that the
  // two stay equal also through links.
  showDirectory(CurrentDirectory(), false);
}

void DirectoryListBox::refresh() {
  if (!EnterDirectory(directory_)) return;
  showDirectory(directory_, true);
}

bool DirectoryListBox::changedSinceRead() const { return StampOf(directory_) != stamp_; }

QByteArray DirectoryListBox::leaveIfGone() {
  if (directory_.isEmpty() || IsDirectory(directory_)) return {};
  const QByteArray gone = directory_;
  QByteArray parent = ParentPath(gone);
  while (!parent.isEmpty() && !(IsDirectory(parent) && EnterDirectory(parent))) {
    parent = ParentPath(parent);
  }
  if (parent.isEmpty()) return {};  // not even the root: nothing better to show
  showDirectory(CurrentDirectory(), false);
  return gone;
}

void DirectoryListBox::showDirectory(const QByteArray& dir, bool keep) {
  directory_ = dir;
  stamp_ = StampOf(directory_);
  // One read of the directory serves both lists.
  const DirectoryEntries entries = ReadEntries(directory_);
  readDirectory(entries.dirs);
  if (fileList_ != nullptr) fileList_->showFiles(directory_, entries.files, keep);
  emit directoryChanged(directory());
}

void DirectoryListBox::openItem(QListWidgetItem* item) {
  if (item == nullptr) return;
  try {
    setDirectory(itemPathBytes(item));
  } catch (...) {
    markShown();
    throw;
  }
}

void DirectoryListBox::openParent() {
  const QByteArray parent = ParentPath(directory_);
  if (!parent.isEmpty()) setDirectory(parent);
}

void DirectoryListBox::markShown() {
  if (shownRow_ >= 0 && shownRow_ < count()) setCurrentRow(shownRow_);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      RunHandler([this] { openItem(currentItem()); });
      return;
    case Qt::Key_Backspace:
      RunHandler([this] { openParent(); });
      return;
    default:
      QListWidget::keyPressEvent(event);
  }
}

void DirectoryListBox::readDirectory(const QList<QByteArray>& subdirs) {
  clear();
  const QIcon& open = openIcon_;
  const QIcon& closed = closedIcon_;
  auto addLine = [&](const QString& text, const QByteArray& path, int level, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(kPathRole, path);
    item->setData(kLevelRole, level);
    item->setToolTip(QDir::toNativeSeparators(ShownName(path)));
    return item;
  };

  // The path from the root down: "/" (or "C:/") and then one line per name.
  const QByteArray root = directory_.left(RootLength(directory_));
  QListWidgetItem* shown = addLine(QDir::toNativeSeparators(ShownName(root)), root, 0, open);
  QByteArray path = root;
  int level = 0;
  for (const QByteArray& part : directory_.mid(root.size()).split('/')) {
    if (part.isEmpty()) continue;
    path = JoinPath(path, part);
    shown = addLine(ShownName(part), path, ++level, open);
  }
  shownRow_ = row(shown);

  std::vector<ShownEntry> entries;
  entries.reserve(static_cast<size_t>(subdirs.size()));
  for (const QByteArray& name : subdirs) entries.push_back({ShownName(name), name});
  SortEntries(entries);
  for (const ShownEntry& e : entries)
    addLine(e.text, JoinPath(directory_, e.name), level + 1, closed);

  setCurrentItem(shown);
  scrollToItem(shown);
}

// The drive box.

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent), icon_(DriveIcon()) {
  setIconSize(QSize(16, 16));
  setDrives(MountedDrives());
  connect(this, &QComboBox::activated, this,
          [this](int index) { RunHandler([this, index] { driveChosen(index); }); });
}

void DriveComboBox::setDrives(const QList<DriveEntry>& drives) {
  {
    const QSignalBlocker blocker(this);
    clear();
    for (const DriveEntry& drive : drives) {
      addItem(icon_, drive.text, drive.rootPath);
      setItemData(count() - 1, QDir::toNativeSeparators(drive.rootPath), Qt::ToolTipRole);
    }
  }
  if (dirList_ != nullptr) directoryShown(dirList_->directory());
}

void DriveComboBox::setDirList(DirectoryListBox* list) {
  dirList_ = list;
  connect(list, &DirectoryListBox::directoryChanged, this, &DriveComboBox::directoryShown);
  directoryShown(list->directory());
}

QString DriveComboBox::drive() const { return currentData().toString(); }

QString DriveComboBox::driveOf(const QString& dir) const {
  QString best;
  for (int i = 0; i < count(); ++i) {
    const QString root = itemData(i).toString();
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if ((dir == root || dir.startsWith(prefix, Qt::CaseSensitive)) && root.size() > best.size())
      best = root;
  }
  return best;
}

void DriveComboBox::directoryShown(const QString& dir) {
  const QString root = driveOf(dir);
  if (root.isEmpty()) return;
  if (dirList_ != nullptr) lastDirectory_[root] = dirList_->directoryPath();
  const QSignalBlocker blocker(this);
  setCurrentIndex(findData(root));
  setToolTip(itemData(currentIndex(), Qt::ToolTipRole).toString());
}

void DriveComboBox::driveChosen(int index) {
  if (dirList_ == nullptr || index < 0) return;
  const QString root = itemData(index).toString();
  QByteArray target = lastDirectory_.value(root, NameBytes(root));
  if (!IsDirectory(target)) target = NameBytes(root);
  try {
    dirList_->setDirectory(target);
  } catch (...) {
    directoryShown(dirList_->directory());  // show the drive that is still shown
    throw;
  }
}

void DriveComboBox::showPopup() {
  // Drives come and go while the program runs; offer the ones there now.
  setDrives(MountedDrives());
  QComboBox::showPopup();
}

// The filter box.

FilterComboBox::FilterComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (fileList_ != nullptr && index >= 0) fileList_->setMask(masks_.value(index));
  });
}

void FilterComboBox::setFilter(const QString& filter) {
  filter_ = filter;
  masks_.clear();
  {
    const QSignalBlocker blocker(this);
    clear();
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
      addItem(parts[i]);
      masks_.append(parts[i + 1]);
    }
    setCurrentIndex(masks_.isEmpty() ? -1 : 0);
  }
  if (fileList_ != nullptr) fileList_->setMask(mask());
}

QString FilterComboBox::mask() const { return masks_.value(currentIndex(), QStringLiteral("*")); }

bool FilterComboBox::showAll(const QStringList& names) {
  auto all = [&](const QString& pattern) {
    const Mask mask(pattern);
    return std::all_of(names.begin(), names.end(),
                       [&](const QString& n) { return mask.matches(n); });
  };
  if (all(mask())) return true;
  for (int i = 0; i < masks_.size(); ++i) {
    if (all(masks_[i])) {
      setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

void FilterComboBox::setFileList(FileListBox* list) {
  fileList_ = list;
  list->setMask(mask());
}

}  // namespace vorbel
