// The folder that a window shows: the folder list (the path from the root
// down, then the subfolders) and the file list (the files that match the
// mask, in the lists' order) with each file's state once it is read. A new
// read of the same folder keeps what it can on its name: the states read so
// far, the selection, the current and the top line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filestate.h"

namespace vorbel {

// The order of names in both lists: by their letters without regard to
// case; names that differ only in case keep a fixed order (upper case
// first), and names that show alike keep the order of their bytes.
bool NameLess(std::string_view a, std::string_view b);

// The small picture before a file's name that tells its state: its shape
// alone tells it, whatever the colours.
enum class StateMark {
  kNone,         // not known yet
  kConvertible,  // a map that converts
  kConverted,    // converted already
  kRefused,      // a file that a conversion leaves alone (not a map, too large, ...)
  kProblem,      // a file with a problem: its backup name taken, it cannot be read, or it is
                 // a damaged map (it converts with a warning)
};

// Returns the mark of a file in state (null: not read yet).
StateMark MarkOf(const FileState* state);

// One line of the folder list.
struct FolderLine {
  std::string path;  // the folder's whole path
  std::string text;  // what the line shows: the root natively written, else the last part
  int level = 0;     // 0 for the root; the shown folder's subfolders one deeper than it
  bool open = true;  // on the path down to the shown folder (an open folder's picture)
};

// Where a view's file list stands: its selected lines (from the top down),
// its current line and its top line, or -1.
struct ListPlace {
  std::vector<int> selected;
  int current = -1;
  int top = -1;
};

class FolderModel {
 public:
  // Shows path (absolute, or relative to base) with the file list read
  // anew. Throws std::runtime_error "Cannot open directory PATH" (PATH as
  // the system writes it), changing nothing, when it cannot be entered.
  void Open(const std::string& path, const std::string& base = {});

  // Reads the shown folder again for both lists; what place names (rows
  // of the list before) comes back on the same names, as rows of the new
  // list. Returns false, changing nothing, when the folder cannot be
  // entered.
  bool Reread(ListPlace* place = nullptr);

  // Shows the files that match mask, read anew.
  void SetMask(std::string mask);
  const std::string& Mask() const { return mask_; }

  // Returns true when the shown folder's names changed since they were
  // read (or it is gone).
  bool ChangedSinceRead() const;

  // When the shown folder is gone, shows its nearest parent that can be
  // entered and returns the path of the one that is gone; else returns an
  // empty text and changes nothing.
  std::string LeaveIfGone();

  // The shown folder, absolute and clean; empty before the first Open.
  const std::string& Path() const { return path_; }

  const std::vector<FolderLine>& FolderLines() const { return lines_; }
  // The line of the shown folder.
  int ShownLine() const { return shown_line_; }

  int FileCount() const { return static_cast<int>(names_.size()); }
  // The name of a line's file, as the file system gave it.
  const std::string& FileName(int row) const { return names_[static_cast<size_t>(row)]; }
  const std::vector<std::string>& FileNames() const { return names_; }
  // Returns the line of a name, or -1.
  int RowOf(std::string_view name) const;
  // Returns the lines of these names, from the top down.
  std::vector<int> RowsOf(const std::vector<std::string>& names) const;

  // The state of a line's file, or null while it is not read yet.
  const FileState* State(int row) const;
  // Returns true when the conversion would not convert the line's file
  // (false while its state is not read).
  bool Refused(int row) const;
  // Gives a line its state, read for the list as it is now.
  void SetState(int row, FileState state);
  // Forgets every state read, as after a batch, which may have changed
  // each file.
  void ForgetStates();

 private:
  void Show(const std::string& path, ListPlace* place);

  std::string path_;
  std::string mask_ = "*.vbl";
  std::string stamp_key_;       // the shown folder's identity when it was read
  int64_t stamp_modified_ = 0;  // and the last change of its names
  std::vector<FolderLine> lines_;
  int shown_line_ = -1;
  std::vector<std::string> names_;  // per file line
  std::vector<std::optional<FileState>> states_;
};

}  // namespace vorbel
