#include "filecontrols.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <algorithm>
#include <stdexcept>

#include "application.h"

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

// The pictures of the lists, drawn by icons/make_icon.py.
#include "icons/drive.xpm"
#include "icons/folder_closed.xpm"
#include "icons/folder_open.xpm"

namespace vorbel {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
// How far each level of the directory list is indented, in pixels.
constexpr int kLevelIndent = 8;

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

// The entries of one directory that the lists show: its files and its
// subdirectories, unsorted. Links count as what they point to; a link that
// leads nowhere, and whatever is neither a file nor a directory (a pipe, a
// socket, a device), is left out. Dot files count too, "." and ".." do not.
struct DirectoryEntries {
  QStringList files;
  QStringList dirs;
};

// Reads dir once for both lists. A directory that cannot be read gives no
// entries.
DirectoryEntries ReadEntries(const QString& dir) {
  DirectoryEntries entries;
#ifdef Q_OS_UNIX
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (d == nullptr) return entries;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool isFile = e->d_type == DT_REG;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), name, &st, 0) != 0) continue;
      isFile = S_ISREG(st.st_mode);
      isDir = S_ISDIR(st.st_mode);
    }
    if (isFile) {
      entries.files.append(QFile::decodeName(name));
    } else if (isDir) {
      entries.dirs.append(QFile::decodeName(name));
    }
  }
  ::closedir(d);
#else
  QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isFile()) {
      entries.files.append(info.fileName());
    } else if (info.isDir()) {
      entries.dirs.append(info.fileName());
    }
  }
#endif
  return entries;
}

// The text of a drive: its name and, when it has one, its volume label.
QString DriveText(const QString& name, const QString& label) {
  return label.isEmpty() ? name : QStringLiteral("%1 [%2]").arg(name, label);
}

bool IsUnder(const QString& path, const QString& dir) {
  return path == dir || path.startsWith(dir + u'/');
}

// Lays every line out at one fixed height; the directory list also indents
// each line by its level.
class LineDelegate : public QStyledItemDelegate {
 public:
  LineDelegate(QObject* parent, const int* height, bool indent)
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

 private:
  int indentOf(const QModelIndex& index) const {
    return indent_ ? index.data(kLevelRole).toInt() * kLevelIndent : 0;
  }

  const int* height_;
  bool indent_;
};

}  // namespace

bool MatchesMask(const QString& name, const QString& mask) {
  const QString folded = name.toCaseFolded();
  const QStringList patterns = mask.split(u';', Qt::SkipEmptyParts);
  if (patterns.isEmpty()) return true;
  for (const QString& raw : patterns) {
    const QString pattern = raw.trimmed().toCaseFolded();
    // "*.*" means every file, also one whose name has no dot.
    if (pattern == u"*" || pattern == u"*.*") return true;
    if (MatchesPattern(folded, pattern)) return true;
  }
  return false;
}

void SortNames(QStringList& names) {
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
}

QList<DriveEntry> DrivesFromMounts(const QList<MountEntry>& mounts) {
  // File systems that never hold a user's files, even on a real device.
  static const QStringList kSystemDirs = {
      QStringLiteral("/boot"), QStringLiteral("/dev"), QStringLiteral("/etc"),
      QStringLiteral("/proc"), QStringLiteral("/run"), QStringLiteral("/snap"),
      QStringLiteral("/sys"),  QStringLiteral("/usr"), QStringLiteral("/var")};
  static const QStringList kImageFileSystems = {QStringLiteral("squashfs"),
                                                QStringLiteral("iso9660"), QStringLiteral("erofs")};
  QString rootLabel;
  QList<DriveEntry> others;
  for (const MountEntry& m : mounts) {
    const QString root = QDir::cleanPath(m.rootPath);
    if (root == u"/") {
      if (rootLabel.isEmpty()) rootLabel = m.label;
      continue;
    }
    if (!m.device.startsWith(u"/dev/") || m.device.startsWith(u"/dev/loop")) continue;
    if (kImageFileSystems.contains(m.fileSystem)) continue;
    const bool removableMedia = IsUnder(root, QStringLiteral("/run/media"));
    if (!removableMedia && std::any_of(kSystemDirs.begin(), kSystemDirs.end(),
                                       [&](const QString& d) { return IsUnder(root, d); }))
      continue;
    if (std::any_of(others.begin(), others.end(),
                    [&](const DriveEntry& d) { return d.rootPath == root; }))
      continue;
    others.append({root, DriveText(root, m.label)});
  }
  std::sort(others.begin(), others.end(),
            [](const DriveEntry& a, const DriveEntry& b) { return a.rootPath < b.rootPath; });
  QList<DriveEntry> drives;
  drives.append({QStringLiteral("/"), DriveText(QStringLiteral("/"), rootLabel)});
  drives.append(others);
  return drives;
}

QList<DriveEntry> MountedDrives() {
#ifdef Q_OS_WIN
  QList<DriveEntry> drives;
  for (const QFileInfo& drive : QDir::drives()) {
    const QString root = drive.absolutePath();
    const QString letter = root.left(2).toLower();
    const QString label = QStorageInfo(root).name();
    drives.append({root, DriveText(letter, label)});
  }
  return drives;
#else
  QList<MountEntry> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    // Bind mounts of single files (as containers have) are no drives.
    if (!volume.isValid() || !QFileInfo(volume.rootPath()).isDir()) continue;
    mounts.append({QString::fromLocal8Bit(volume.device()), volume.rootPath(),
                   QString::fromLatin1(volume.fileSystemType()), volume.name()});
  }
  return DrivesFromMounts(mounts);
#endif
}

// The file list.

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setItemDelegate(new LineDelegate(this, &itemHeight_, false));
}

void FileListBox::setDirectory(const QString& dir) {
  directory_ = dir;
  readList();
}

void FileListBox::setMask(const QString& mask) {
  mask_ = mask;
  readList();
}

void FileListBox::setItemHeight(int height) {
  itemHeight_ = height;
  scheduleDelayedItemsLayout();
}

void FileListBox::showFiles(const QString& dir, const QStringList& files) {
  directory_ = dir;
  clear();
  if (directory_.isEmpty()) return;
  // The conversion opens the bare names shown here: the current directory
  // must be the one they were read from.
  if (!QDir::setCurrent(directory_)) return;
  QStringList names;
  for (const QString& name : files)
    if (MatchesMask(name, mask_)) names.append(name);
  SortNames(names);
  addItems(names);
}

void FileListBox::readList() {
  if (directory_.isEmpty()) {
    clear();
    return;
  }
  showFiles(directory_, ReadEntries(directory_).files);
}

void FileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit dblClicked();
}

// The directory list.

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(16, 16));
  setItemDelegate(new LineDelegate(this, &itemHeight_, true));
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { RunHandler([this, item] { openItem(item); }); });
}

QString DirectoryListBox::itemPath(const QListWidgetItem* item) {
  return item->data(kPathRole).toString();
}

int DirectoryListBox::itemLevel(const QListWidgetItem* item) {
  return item->data(kLevelRole).toInt();
}

void DirectoryListBox::setItemHeight(int height) {
  itemHeight_ = height;
  scheduleDelayedItemsLayout();
}

void DirectoryListBox::setDirectory(const QString& dir) {
  const QString path = QDir(dir).absolutePath();
  if (!QDir::setCurrent(path))
    throw std::runtime_error("Cannot open directory " +
                             QFile::encodeName(QDir::toNativeSeparators(path)).toStdString());
  // The system's own spelling of the new current directory, so that the
  // two stay equal also through links.
  directory_ = QDir::currentPath();
  // One read of the directory serves both lists.
  const DirectoryEntries entries = ReadEntries(directory_);
  readDirectory(entries.dirs);
  if (fileList_ != nullptr) fileList_->showFiles(directory_, entries.files);
  emit directoryChanged(directory_);
}

void DirectoryListBox::openItem(QListWidgetItem* item) {
  if (item != nullptr) setDirectory(itemPath(item));
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    RunHandler([this] { openItem(currentItem()); });
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirectoryListBox::readDirectory(QStringList subdirs) {
  clear();
  const QIcon open{QPixmap(folder_open_xpm)};
  const QIcon closed{QPixmap(folder_closed_xpm)};
  auto addLine = [&](const QString& text, const QString& path, int level, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(kPathRole, path);
    item->setData(kLevelRole, level);
    item->setToolTip(QDir::toNativeSeparators(path));
    return item;
  };

  // The path from the root down: "/" (or "C:/") and then one line per name.
  QDir up(directory_);
  while (up.cdUp()) {
  }
  const QString root = up.absolutePath();  // "/", or the drive's "C:/"
  QListWidgetItem* shown = addLine(QDir::toNativeSeparators(root), root, 0, open);
  QString path = root;
  int level = 0;
  for (const QString& part : directory_.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
    path = QDir(path).filePath(part);
    shown = addLine(part, path, ++level, open);
  }

  SortNames(subdirs);
  const QDir shownDir(directory_);
  for (const QString& name : subdirs) addLine(name, shownDir.filePath(name), level + 1, closed);

  setCurrentItem(shown);
  scrollToItem(shown);
}

// The drive box.

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(16, 16));
  setDrives(MountedDrives());
  connect(this, &QComboBox::activated, this,
          [this](int index) { RunHandler([this, index] { driveChosen(index); }); });
}

void DriveComboBox::setDrives(const QList<DriveEntry>& drives) {
  {
    const QSignalBlocker blocker(this);
    clear();
    const QIcon icon{QPixmap(drive_xpm)};
    for (const DriveEntry& drive : drives) addItem(icon, drive.text, drive.rootPath);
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
  lastDirectory_[root] = dir;
  const QSignalBlocker blocker(this);
  setCurrentIndex(findData(root));
}

void DriveComboBox::driveChosen(int index) {
  if (dirList_ == nullptr || index < 0) return;
  const QString root = itemData(index).toString();
  QString target = lastDirectory_.value(root, root);
  if (!QFileInfo(target).isDir()) target = root;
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

void FilterComboBox::setFileList(FileListBox* list) {
  fileList_ = list;
  list->setMask(mask());
}

}  // namespace vorbel
