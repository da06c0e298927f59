// What a conversion would make of a file, read without changing anything:
// the dry run of both front ends (the command line's -n, the window's
// Check) and the state that the window shows beside each name. One
// classification serves them all, with the conversion's own steps in its
// order.
#pragma once

#include <cstdint>
#include <string>

#include "convert.h"

namespace vorbel {

struct FileState {
  FileKind kind = FileKind::kUnreadable;
  // The map's width and height in cells and its kept property definitions;
  // set for kOldMap only (0 x 0 for a file without a map object).
  int64_t width = 0, height = 0, properties = 0;
  // Of the width x height cells, those that the file holds (kOldMap only);
  // the conversion leaves the rest empty and warns of them.
  int64_t cells_held = 0;
  // Why the file cannot be read (kUnreadable only): the error's message.
  std::string reason;
  // The file has a backup that a restore would put back (HasBackup), of
  // any kind; false when that cannot be told.
  bool has_backup = false;
};

// Reads what the named file is, as the dry run judges it, and whether it
// has a backup to restore, and changes nothing on disk. Never throws for a
// file that cannot be read: that is kUnreadable. Holds the file only while
// it reads it, and may run on any thread while no conversion runs.
FileState ReadFileState(const std::string& file_name);

// Returns the "- " line that ConvertFile would log for the named file in
// place of converting it, or an empty text when it would convert it; then
// warning, when given, receives the "- Warning: " line that the conversion
// would log before " converted.", or an empty text. Changes nothing on disk:
// the file is opened for reading only. Throws as ConvertFile does when the
// file cannot be opened.
std::string CheckFile(const std::string& file_name, std::string* warning = nullptr);

// The dry run of one file: logs " Opening NAME", then the warning line of
// a damaged map, if any, and then the "- " line that the conversion would
// give or " NAME can be converted.". Changes nothing, and throws as
// CheckFile.
void DryRunFile(const std::string& file_name);

}  // namespace vorbel
