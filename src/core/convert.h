// The conversion of one map file in place: magic check, move to the backup
// name, load, write, and a line in the log for each step. The conversion
// holds the two object files of the file in work, the old one on the backup
// and the new one under the file's name, and closes them on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "outcome.h"
#include "platform.h"

namespace vorbel {

// What the first four bytes make of a file. Only kOldMap converts.
enum class FileKind {
  kOldMap,         // "KVX0": a version-0 map
  kConverted,      // "KVX1": converted already
  kHigherVersion,  // "KVX" and a version other than 0 and 1
  kNotAMap,        // does not begin with "KVX"
};

// Returns what the first four bytes of the named file (no link) make of
// it: kOldMap for "KVX0", kConverted for "KVX1", kHigherVersion for "KVX"
// and any other byte, kNotAMap for anything else, also a file of fewer than
// four bytes. The file is opened for reading only and closed again before
// the bytes are looked at. Throws EFileError when it cannot be opened or
// read.
FileKind ProbeFile(const std::string& file_name);

// The same for the file that the entry of a place leads to, its links
// followed as Folder::FollowLinks does; end receives that file's place.
FileKind ProbeAtEnd(const FilePlace& place, FilePlace* end);

// The same for a file that is open; its position is at the start
// afterwards.
FileKind ProbeStream(FileStream& stream);

// Returns the outcome with which the conversion refuses a file of this
// kind: kNotAMap, kAlreadyConverted, kHigherVersion; kConvertible for
// kOldMap, which it does not refuse.
Outcome RefusalOf(FileKind kind);

// Returns the notes of a damaged map, in the order they are logged:
// kCellsMissing with cells_held of cells when the map holds fewer cells
// than it claims, then kObjectsLost with objects_end when the whole objects
// end before the file's size does (TKVXFile::WholeObjectsEnd). None for a
// whole map.
std::vector<FileNote> DamageNotes(int64_t cells_held, int64_t cells, int64_t objects_end,
                                  int64_t file_size);

// Returns the name without its last '.' and what follows (the whole name
// when it has no '.'). The caller appends ".bak".
std::string BackupName(std::string_view file_name);

// Returns the backup file of a name that may carry a directory: the
// directory is kept, the stem is taken from the file's own name.
std::string BackupPath(std::string_view file_name);

// Returns the backup's name for an entry of a folder, beside it: its
// BackupName and ".bak"; an empty text for a name that is its own backup
// name (x.bak).
std::string BackupEntry(const std::string& entry);

// What a comparison of a file with the conversion of a backup found.
enum class Comparison {
  kSame,     // the file is exactly the conversion of the backup
  kDiffers,  // it is not (also when the backup does not convert)
  kChanged,  // either file changed between its opening and the last read
};

// Compares the bytes of existing with those that the conversion of the
// backup (just opened; taken over and closed) writes. The backup is
// converted again with the conversion's own load and writer, into a stream
// that writes nothing: each write is compared with existing at its offset,
// and the first difference ends it. Memory stays that of a conversion.
// After the last read both files' identity is looked at (ChangedSinceOpen):
// a file that changed meanwhile makes it kChanged, whatever its bytes
// showed. Throws EFileError when either file cannot be read. The safe
// points of the comparison tell reporting how far it is.
Comparison CompareWithConversion(FileStream& existing, std::unique_ptr<FileStream> backup,
                                 const FileReporting& reporting = {});

// Looks for what a restore killed between its swap and its removal
// leaves: under the backup's name of entry, a version-1 file that is
// exactly the conversion of the version-0 map under entry. Returns that
// file's identity, or nothing for anything else, or when it cannot tell.
// Changes nothing, and holds neither file when it returns.
std::optional<FileIdentity> FindLeftCopy(Folder& folder, const std::string& entry,
                                         const std::string& backup);

// Clears what FindLeftCopy finds: removes it and returns the note
// kCopyRemoved; returns nothing, having changed nothing, for anything
// else, or when it cannot tell.
std::optional<FileNote> RemoveLeftCopy(Folder& folder, const std::string& entry,
                                       const std::string& backup);

// Returns the note kCopyRemoved of the backup entry of folder.
FileNote LeftCopyNote(const Folder& folder, const std::string& backup);

// Clears what a conversion killed while it wrote leaves where the new file
// has a hidden name (UnfinishedName(entry)): a regular file there that no
// one holds and that holds nothing but the start of a version-1 file.
// Removes it and returns the note kUnfinishedRemoved; returns nothing,
// having changed nothing, for anything else.
std::optional<FileNote> RemoveUnfinished(Folder& folder, const std::string& entry);

// The error of a failure that could not put things back as they were (a
// conversion's rollback, the take-back of a conversion or a restore): its
// message says where the original map is.
class ENotPutBack : public EFileError {
 public:
  using EFileError::EFileError;
};

// What a conversion does beyond the bytes of the new file.
struct ConvertOptions {
  bool sync = false;          // the new file and its folder are on the disk before its line
  bool keep_date = false;     // the new file gets the original's modification time
  bool log = true;            // false: no line is logged
  FileReporting reporting{};  // where its lines and progress go (the front end's when empty)
};

// What a finished conversion left on disk: in the folder of the file that
// the given name leads to, the new file under its name and the original
// under its backup's name.
struct Conversion {
  FilePlace end;
  std::string backup;  // the backup's entry
  FileIdentity named;  // the new file
  NameFacts facts;     // what the new file's name showed once it was complete
  bool sync = false;   // it was converted with ConvertOptions::sync
};

// Takes back a finished conversion, for a batch that must leave the file
// as if it had never been converted: removes the new file, when it is
// still the file that the conversion made (the same file, of the same size
// and time), and moves the backup back under its name; with sync, the
// folder is on the disk before it returns. Throws ENotPutBack "Cannot take
// back the conversion of NAME; the original map is kept as BACKUP" when it
// cannot (file_name is the name as given).
void TakeBack(const Conversion& done, const std::string& file_name);

// Converts the named file in place, logs each step and returns what became
// of it: kConverted, with the notes of a damaged map, or the outcome with
// which it refuses the file (RefusalOf, kBackupTaken, kTooLarge), whose
// line begins "- " and which leaves the file as it was. Every other
// failure is an exception, thrown only after the directory has been put back
// as it was (or, if that fails, ENotPutBack, whose message names the
// backup file).
//
// The file's folder is opened once and every step acts in it, whatever
// happens meanwhile to the names that led to it. A name that is a symbolic
// link converts the file at the end of its links, with the backup beside
// that file; the link stays, and the log shows the name as given. A link
// that another user left in a shared folder is not followed (kOthersLink).
// The backup is opened for reading only. The new file is written where no
// name shows it and only its owner can open it; it then gets the
// original's owner and group (where the process may set them), permission
// bits and extended attributes, and only then the name, where the name is
// still free: after a crash at any moment the name holds the original,
// nothing (the original lies under the backup's name) or the complete
// conversion. A map whose object or file ends before its last cell
// converts with the missing cells empty and a line "- Warning: NAME ends
// after K of N cells; the rest are empty." before its " converted." line;
// one whose objects end before the file does (a header cut short, an
// object that runs past the end) then has "- Warning: NAME is damaged
// after byte B; the objects from there on are lost." too, B where the
// first broken object begins. When the backup changes while it is read, the conversion fails with
// "NAME changed while it was being converted". A backup name that holds
// the converted copy an interrupted restore left is cleared first, and so
// is an unfinished new file of an interrupted conversion, each with its
// note. With sync, the new file is on the disk before it gets its name,
// and the folder before the " converted." line; with keep_date, the new
// file has the original's modification time.
//
// From before the rename to the end of the new file, the conversion is a
// stoppable stretch (stop.h): a stop asked for meanwhile rolls back at the
// next safe point and throws EStopped, whose message names the file.
//
// When done is given and the file converts, it receives what the
// conversion left on disk, for TakeBack.
FileReport ConvertFile(const std::string& file_name, const ConvertOptions& options = {},
                       Conversion* done = nullptr);

// The same for the file at a place (its folder opened once: every step
// of the conversion acts in that folder), shown as file_name in the log.
FileReport ConvertFile(const FilePlace& place, const std::string& file_name,
                       const ConvertOptions& options = {}, Conversion* done = nullptr);

}  // namespace vorbel
