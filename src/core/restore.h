// The way back from a conversion: whether a map is exactly the conversion
// of its backup, and putting the backup back under the map's name. Both
// front ends call these (the command line's --verify and --restore, the
// window's "Restore original").
#pragma once

#include <string>

#include "convert.h"
#include "outcome.h"
#include "platform.h"

namespace vorbel {

// Returns true when the bytes of existing are exactly those that the
// conversion of the named backup writes (CompareWithConversion gives
// kSame); the pieces of a big map are compared on several threads at once
// (cellcompare.h), each with the buffers of one piece, a few megabytes in
// all. A backup that does not convert (too large, its objects cannot be
// loaded) has no conversion: false. Throws EFileError when either file
// cannot be read.
bool MatchesConversion(FileStream& existing, const std::string& backup);

// Returns true when the file at a place has a backup that RestoreFile
// would put back: beside the file that the entry leads to, a regular file
// of its backup name that begins "KVX0" (a name that is its own backup name
// has none). Changes nothing. Throws EFileError when a link leads nowhere or
// the backup cannot be read.
bool HasBackup(const FilePlace& place);

// Tells whether the named file is exactly the conversion of its backup
// (the name's backup beside it), logs the one line of the outcome and
// returns it: kMatches, kDiffers (also when the file is missing),
// kNoBackup or kChangedMeanwhile. Changes nothing. Only a version-0 map under the backup name
// counts as a backup: the conversion never makes any other. Throws
// EFileError when a file cannot be read.
//
// The file's folder is opened once and every step acts in it. Both files
// are checked after the last read: one that changed since it was opened
// gives kChangedMeanwhile. A backup that another file of the folder with
// the same backup name (x.vbl, x.dat, x) is the conversion of is that
// file's: kNoBackup.
//
// The line and the comparison's progress go to reporting where it has
// them.
FileReport VerifyFile(const std::string& file_name, const FileReporting& reporting = {});
// The same for the file at a place, shown as file_name in the log.
FileReport VerifyFile(const FilePlace& place, const std::string& file_name,
                      const FileReporting& reporting = {});

// Puts the backup of the named file back under its name, and logs
// " Restoring NAME", then the line of the outcome, which it returns:
// kRestored, kNoBackup, kKept, kOthersBackup, kNotItsConversion or
// kChangedMeanwhile. The
// backup goes back only when the file is missing or exactly the
// conversion of the backup; anything else under the name is kept and
// nothing changes. The two names are swapped in one step and the converted
// file, now under the backup's name, is then removed if it is still the
// file that was compared; where the file system cannot swap, the converted
// file first moves to a free name beside it. At no moment is the original
// under neither name. Throws EFileError when a step fails; the original
// then lies under the file's name or the backup's, and the message says
// where the converted file is when it is not gone.
//
// The file's folder is opened once and every step acts in it. A backup
// goes back only to the name whose file is its conversion: where another
// file of the folder with the same backup name is that, kNoBackup; a lone
// backup (the file missing) only when no other file is. A backup that
// belongs to neither the process's user nor the owner of the file it would
// replace (for a missing file: nor the folder's owner) is left alone:
// kOthersBackup. A version-0 map under the name, never converted, is
// kNotItsConversion; either file changed during the comparison,
// kChangedMeanwhile. What an interrupted run left is cleared, each with its
// note: a converted copy under the backup's name (RemoveLeftCopy; the
// file is then restored), an unfinished new file (RemoveUnfinished).
//
// When done is given and a backup goes back, it receives what the restore
// changed on disk, for TakeBack. The lines and the comparison's progress
// go to reporting where it has them.
struct Restoration;
FileReport RestoreFile(const std::string& file_name, Restoration* done = nullptr,
                       const FileReporting& reporting = {});
// The same for the file at a place, shown as file_name in the log.
FileReport RestoreFile(const FilePlace& place, const std::string& file_name,
                       Restoration* done = nullptr, const FileReporting& reporting = {});

// What a finished restore changed on disk: in the folder of the file that
// the given name leads to, the original is back under its name, from its
// backup's name, and the converted file that was under the name, if any,
// is gone.
struct Restoration {
  FilePlace end;
  std::string backup;      // the backup's entry
  NameFacts original;      // what the original's name showed once it was back
  bool converted = false;  // a converted file was under the name; else it was free
};

// Takes back a finished restore, for a batch that must leave the file as
// if it had never been restored: converts the original again (no line is
// logged), which gives the converted file's bytes, since a restore puts
// the backup back only in place of exactly its conversion; or, where the
// name was free, moves the original back to its backup's name. Only the
// file that the restore put back is touched (the same size and time).
// Throws ENotPutBack "Cannot take back the restore of NAME: REASON" when
// it cannot (file_name is the name as given); the original is then under
// the name, unless another file took its place.
void TakeBack(const Restoration& done, const std::string& file_name);

}  // namespace vorbel
