// The way back from a conversion: whether a map is exactly the conversion
// of its backup, and putting the backup back under the map's name. Both
// front ends call these (the command line's --verify and --restore, the
// window's "Restore original").
#pragma once

#include <string>

#include "outcome.h"
#include "platform.h"

namespace vorbel {

// Returns true when the bytes of existing are exactly those that the
// conversion of the named backup writes. The backup is converted again
// with the conversion's own load and writer, into a stream that writes
// nothing: each write is compared with existing at its offset, and the
// first difference ends it. Memory stays that of a conversion. A backup
// that does not convert (too large, its objects cannot be loaded) has no
// conversion: false. Throws EFileError when either file cannot be read.
bool MatchesConversion(FileStream& existing, const std::string& backup);

// Returns true when the named file has a backup that RestoreFile would put
// back: beside the file that the name leads to, a regular file of its
// backup name that begins "KVX0" (a name that is its own backup name has
// none). Changes nothing. Throws EFileError when a link leads nowhere or the
// backup cannot be read.
bool HasBackup(const std::string& file_name);
// The same for a name that leads nowhere else (what ResolveLinks returns).
bool TargetHasBackup(const std::string& target);

// Tells whether the named file is exactly the conversion of its backup
// (the name's backup beside it), logs the one line of the outcome and
// returns it: kMatches, kDiffers (also when the file is missing) or
// kNoBackup. Changes nothing. Only a version-0 map under the backup name
// counts as a backup: the conversion never makes any other. Throws
// EFileError when a file cannot be read.
FileReport VerifyFile(const std::string& file_name);

// Puts the backup of the named file back under its name, and logs
// " Restoring NAME", then the line of the outcome, which it returns:
// kRestored, kNoBackup or kKept. The
// backup goes back only when the file is missing or exactly the
// conversion of the backup; anything else under the name is kept and
// nothing changes. The two names are swapped in one step and the converted
// file, now under the backup's name, is then removed if it is still the
// file that was compared; where the file system cannot swap, the converted
// file first moves to a free name beside it. At no moment is the original
// under neither name. Throws EFileError when a step fails; the original
// then lies under the file's name or the backup's, and the message says
// where the converted file is when it is not gone.
FileReport RestoreFile(const std::string& file_name);

}  // namespace vorbel
