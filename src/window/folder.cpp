/*
 * Reads a folder into the two lists and keeps what is known of each file beside its name. Open,
 * Reread, SetMask and LeaveIfGone make their checks first and then go through Show, which rebuilds
 * the path, the stamps, the folder lines, the names and the states together. A row is an index
 * into both names_ and states_, so these must keep the same length, and a row number means the
 * same file only until the next Show.
 */
#include "folder.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mask.h"
#include "pathnames.h"
#include "platform.h"

namespace vorbel {

namespace {

// A name with what it is sorted by, worked out once for the whole list.
struct SortEntry {
  std::u32string folded;  // without regard to case
  std::u32string shown;   // as it shows, for names alike but for case
  std::string name;
};

// "A.vbl" and "a.vbl" are alike when folded, so the second key decides and puts 'A' (65) before
// 'a' (97). The bytes come last, so that two different names never count as equal and std::sort
// gives the same order at each read.
bool EntryLess(const SortEntry& a, const SortEntry& b) {
  if (a.folded != b.folded) return a.folded < b.folded;
  if (a.shown != b.shown) return a.shown < b.shown;
  return a.name < b.name;
}

SortEntry EntryOf(std::string name) {
  // The values in braces are worked out from left to right, so both keys are made before the name
  // is moved away. With round brackets that order would not be certain.
  SortEntry e{FoldCase(name), Characters(name), std::move(name)};
  return e;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::vector<SortEntry> entries;
  entries.reserve(names.size());
  for (std::string& name : names) entries.push_back(EntryOf(std::move(name)));
  std::sort(entries.begin(), entries.end(), EntryLess);
  names.clear();
  for (SortEntry& e : entries) names.push_back(std::move(e.name));
  return names;
}

// The files and subfolders of a folder, unsorted: links count as what they
// lead to; a link that leads nowhere, and whatever is neither a file nor a
// folder, is left out. A folder that cannot be read has none.
struct Entries {
  std::vector<std::string> files, folders;
};

Entries ReadEntries(const std::string& folder) {
  Entries entries;
  std::vector<FolderEntry> listed;
  // A folder can become unreadable after the caller's check. Show has set the new path by the time
  // it reads the entries, so this error gives empty lists and does not break it off halfway.
  try {
    listed = CurrentFileSystem().ListFolder(folder, false);
  } catch (const EFileError&) {
    return entries;
  }
  for (FolderEntry& e : listed) {
    if (e.leads_to == NameKind::kFile) {
      entries.files.push_back(std::move(e.name));
    } else if (e.leads_to == NameKind::kDirectory) {
      entries.folders.push_back(std::move(e.name));
    }
  }
  return entries;
}

}  // namespace

StateMark MarkOf(const FileState* state) {
  if (state == nullptr) return StateMark::kNone;
  switch (state->outcome) {
    case Outcome::kConvertible:
      // A damaged map converts, but with a warning.
      return IsProblem(state->Report()) ? StateMark::kProblem : StateMark::kConvertible;
    case Outcome::kAlreadyConverted:
      return StateMark::kConverted;
    case Outcome::kBackupTaken:
    case Outcome::kFailed:
      return StateMark::kProblem;
    default:
      return StateMark::kRefused;
  }
}

bool NameLess(std::string_view a, std::string_view b) {
  return EntryLess(EntryOf(std::string(a)), EntryOf(std::string(b)));
}

void FolderModel::Open(const std::string& path, const std::string& base) {
  const std::string full = AbsolutePath(path, base.empty() ? CurrentFolder() : base);
  // A path without a root is turned down too, as Show takes the first folder line from the root.
  // Throwing before Show leaves the old folder in place.
  if (RootLength(full) == 0 || !CanEnter(full)) {
    throw std::runtime_error("Cannot open directory " + NativePath(full));
  }
  Show(full, nullptr);
}

bool FolderModel::Reread(ListPlace* place) {
  if (path_.empty() || !CanEnter(path_)) return false;
  // Without a place the states read so far are dropped as well, since Show keeps them only when it
  // has a place to fill.
  Show(path_, place);
  return true;
}

void FolderModel::SetMask(std::string mask) {
  mask_ = std::move(mask);
  // Before the first Open the mask is only stored. Later, each file that matches starts without a
  // state, even if it was listed before.
  if (!path_.empty()) Show(path_, nullptr);
}

bool FolderModel::ChangedSinceRead() const {
  const NameFacts facts = CurrentFileSystem().Look(path_, true);
  // The key tells when another folder stands at the same path, the time when names came or went in
  // the same one.
  return CurrentFileSystem().IdentityKey(path_) != stamp_key_ ||
         facts.modified_ns != stamp_modified_;
}

std::string FolderModel::LeaveIfGone() {
  // A folder that still exists but can no longer be entered is not left.
  if (path_.empty() || IsFolder(path_)) return {};
  // Show overwrites path_, so the old path is copied first.
  const std::string gone = path_;
  std::string parent = ParentPath(gone);
  while (!parent.empty() && !(IsFolder(parent) && CanEnter(parent))) parent = ParentPath(parent);
  if (parent.empty()) return {};  // not even the root: nothing better to show
  Show(parent, nullptr);
  return gone;
}

int FolderModel::RowOf(std::string_view name) const {
  const auto at = std::find(names_.begin(), names_.end(), name);
  return at == names_.end() ? -1 : static_cast<int>(at - names_.begin());
}

std::vector<int> FolderModel::RowsOf(const std::vector<std::string>& names) const {
  // A name given twice still yields one row, and a name not in the list yields none.
  const std::unordered_set<std::string> wanted(names.begin(), names.end());
  std::vector<int> rows;
  for (size_t row = 0; row < names_.size(); ++row) {
    if (wanted.count(names_[row]) != 0) rows.push_back(static_cast<int>(row));
  }
  return rows;
}

const FileState* FolderModel::State(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= states_.size() || !states_[row]) return nullptr;
  // The pointer leads into states_, so it must not be kept past a Show, and SetState or
  // ForgetStates changes what it points to.
  return &*states_[static_cast<size_t>(row)];
}

bool FolderModel::Refused(int row) const {
  const FileState* state = State(row);
  return state != nullptr && state->Refused();
}

void FolderModel::SetState(int row, FileState state) {
  // This catches only rows outside the list. A row from before a new read may now belong to
  // another file, so the caller must pass a row of the present list.
  if (row < 0 || static_cast<size_t>(row) >= states_.size()) return;
  states_[static_cast<size_t>(row)] = std::move(state);
}

void FolderModel::ForgetStates() { std::fill(states_.begin(), states_.end(), std::nullopt); }

void FolderModel::Show(const std::string& path, ListPlace* place) {
  // What stays on its name when the same folder is read again.
  const bool keep = place != nullptr && path == path_;
  std::unordered_map<std::string, FileState> old_states;
  std::vector<std::string> selected;
  std::string current, top;
  // Rows shift when files come and go, so all is turned into names before the lists are replaced.
  // If a new file sorts before the one at row 3, that file is found again at row 4.
  if (keep) {
    for (size_t row = 0; row < names_.size(); ++row) {
      if (states_[row]) old_states.emplace(names_[row], std::move(*states_[row]));
    }
    auto name_of = [&](int row) {
      return row >= 0 && static_cast<size_t>(row) < names_.size() ? names_[row] : std::string();
    };
    for (int row : place->selected) {
      if (row >= 0 && static_cast<size_t>(row) < names_.size()) selected.push_back(names_[row]);
    }
    current = name_of(place->current);
    top = name_of(place->top);
  }

  path_ = path;
  FileSystem& fs = CurrentFileSystem();
  // The stamps are taken before the entries are read, so a change during the reading shows up in
  // ChangedSinceRead and is not missed.
  stamp_key_ = fs.IdentityKey(path_);
  stamp_modified_ = fs.Look(path_, true).modified_ns;
  // One read of the folder serves both lists.
  Entries entries = ReadEntries(path_);

  // The path from the root down: "/" (or "C:/") and then one line per name.
  lines_.clear();
  // For "/home/ann" this gives "/" at level 0, "home" at 1 and "ann" at 2; the subfolders follow
  // at level 3.
  const std::string root = path_.substr(0, RootLength(path_));
  lines_.push_back({root, NativePath(root), 0, true});
  std::string at = root;
  int level = 0;
  std::string_view rest = std::string_view(path_).substr(root.size());
  while (!rest.empty()) {
    // The last part has no slash after it, so both the end and the step past the slash are held to
    // what is left.
    const size_t end = std::min(rest.find('/'), rest.size());
    const std::string part(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty()) continue;
    at = JoinPath(at, part);
    lines_.push_back({at, part, ++level, true});
  }
  // Must be set before the subfolders are added, while the last line is still the shown folder.
  shown_line_ = static_cast<int>(lines_.size()) - 1;
  for (std::string& name : Sorted(std::move(entries.folders))) {
    lines_.push_back({JoinPath(path_, name), name, level + 1, false});
  }

  const NameMask mask(mask_);
  std::vector<std::string> files;
  files.reserve(entries.files.size());
  for (std::string& name : entries.files) {
    if (mask.Matches(name)) files.push_back(std::move(name));
  }
  names_ = Sorted(std::move(files));
  states_.assign(names_.size(), std::nullopt);

  // A state goes back to its name without a look at whether the file's content changed. Names that
  // are gone drop out of the selection, and a current or top line that is gone becomes -1.
  if (keep) {
    for (size_t row = 0; row < names_.size(); ++row) {
      const auto it = old_states.find(names_[row]);
      if (it != old_states.end()) states_[row] = std::move(it->second);
    }
    place->selected = RowsOf(selected);
    place->current = current.empty() ? -1 : RowOf(current);
    place->top = top.empty() ? -1 : RowOf(top);
  }
}

}  // namespace vorbel
