// What a conversion would make of a file, read without changing anything:
// the window shows it beside each name before anything is converted.
#pragma once

#include <cstdint>
#include <string>

namespace vorbel {

// The kinds of files that a conversion meets. Only kOldMap converts; each
// other kind is a file that ConvertFile refuses with its "- " line, or
// (kUnreadable) one on which it fails with an error.
enum class FileKind {
  kOldMap,         // a version-0 map that converts
  kConverted,      // begins "KVX1": converted already
  kHigherVersion,  // "KVX" and a version other than 0 and 1
  kNotAMap,        // does not begin with "KVX"
  kBackupExists,   // a version-0 map whose backup name is taken
  kTooLarge,       // a version-0 map too large to convert
  kUnreadable,     // cannot be opened or read
};

struct FileState {
  FileKind kind = FileKind::kUnreadable;
  // The map's width and height in cells and its kept property definitions;
  // set for kOldMap only (0 x 0 for a file without a map object).
  int64_t width = 0, height = 0, properties = 0;
  // Why the file cannot be read (kUnreadable only): the error's message.
  std::string reason;
};

// Reads what the named file is, as CheckFile judges it (same steps, same
// order), and changes nothing on disk. Never throws for a file that cannot
// be read: that is kUnreadable. Holds the file only while it reads it, and
// may run on any thread while no conversion runs.
FileState InspectFile(const std::string& file_name);

}  // namespace vorbel
