// What a conversion would make of a file, read without changing anything:
// the dry run of both front ends (the command line's -n, the window's
// Check) and the state that the window shows beside each name. One
// classification serves them all, with the conversion's own steps in its
// order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "outcome.h"

namespace vorbel {

struct FileState {
  // What the dry run makes of the file: kConvertible, a refusal (kNotAMap,
  // kAlreadyConverted, kHigherVersion, kBackupTaken, kTooLarge), or kFailed
  // for a file that cannot be read.
  Outcome outcome = Outcome::kFailed;
  // The notes that the conversion would log: the leftover it would clear
  // first (also before kTooLarge), then a damaged map's (kConvertible).
  std::vector<FileNote> notes;
  // The map's width and height in cells and its kept property definitions;
  // set for kConvertible only (0 x 0 for a file without a map object).
  int64_t width = 0, height = 0, properties = 0;
  // Why the file cannot be read (kFailed only): the error's message.
  std::string reason;
  // The file has a backup that a restore would put back (HasBackup), of
  // any kind; false when that cannot be told.
  bool has_backup = false;

  // The dry run's report: the outcome and its notes.
  FileReport Report() const { return {outcome, notes}; }
  // The conversion would refuse the file, or cannot read it.
  bool Refused() const { return outcome != Outcome::kConvertible; }
};

// Reads what the named file is, as the dry run judges it, and whether it
// has a backup to restore, and changes nothing on disk. Never throws for a
// file that cannot be read: that is kFailed. Holds the file only while it
// reads it, and may run on any thread while no conversion runs.
FileState ReadFileState(const std::string& file_name);
// The same for the file at a place, in its folder opened once.
FileState ReadFileState(const FilePlace& place);

// Returns the window's tooltip for the state of the named file, from the
// words of its outcome and notes: "Version-0 map, 3 x 2 cells, 1 property:
// can be converted", "Its backup m.bak exists", an error's message.
std::string StateTip(const FileState& state, std::string_view file_name);

// Returns what ConvertFile would make of the named file: kConvertible with
// the notes that it would log, or the outcome with which it would refuse the
// file. Changes nothing on disk and logs nothing: the file is opened for
// reading only. Throws as ConvertFile does when the file cannot be opened.
FileReport CheckFile(const std::string& file_name);
// The same for the file at a place, in its folder opened once.
FileReport CheckFile(const FilePlace& place);

// The dry run of one file: logs " Opening NAME", then CheckFile's notes
// and the line of its outcome (" NAME can be converted." or the "- " line
// of the refusal), and returns CheckFile's report. Throws as CheckFile.
// The lines go to reporting's log where it has one.
FileReport DryRunFile(const std::string& file_name, const FileReporting& reporting = {});
// The same for the file at a place, shown as file_name in the log.
FileReport DryRunFile(const FilePlace& place, const std::string& file_name,
                      const FileReporting& reporting = {});

}  // namespace vorbel
