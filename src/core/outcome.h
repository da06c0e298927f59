// What became of a file that a conversion, a dry run, a verify or a restore
// was given, as a value, and the one table that words it: the line of the
// log, the phrase of the command line's summary, the window's tooltip and
// whether it is a problem of the file. The work returns the outcome beside
// the lines it logs; the front ends count and show the outcome, and never
// read a line back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"

namespace vorbel {

// How the work on one file ended. The log line of each is in its comment
// (NAME the file's name as given); the table in outcome.cpp holds all its
// words.
enum class Outcome : uint8_t {
  kConverted,         // " NAME converted."
  kConvertible,       // " NAME can be converted." (the dry run)
  kNotAMap,           // "- This is not a valid Vorbel file."
  kAlreadyConverted,  // "- This Vorbel file is of a higher version." (it begins "KVX1")
  kHigherVersion,     // "- This Vorbel file is of a higher version."
  kBackupTaken,       // "- Error while making bak-file."
  kTooLarge,          // "- This map is too large to convert."
  kMatches,           // " NAME matches its backup."
  kDiffers,           // "- NAME does not match its backup." (also when NAME is missing)
  kNoBackup,          // "- NAME has no backup."
  kRestored,          // " NAME restored."
  kKept,              // "- NAME was changed after its conversion; it is kept."
  kChangedMeanwhile,  // "- NAME changed while it was being compared." (verify, restore)
  kNotItsConversion,  // "- NAME is not the conversion of its backup; it is kept."
  kOthersBackup,      // "- NAME's backup belongs to another user; it is left alone."
  kListed,            // its objects were listed (lines of their own)
  kFailed,            // an error ended the work on it; its message tells why
  kStopped,           // a stop ended the work on it
};

// A line that goes with an outcome, before its own line: a warning of a
// damaged map.
enum class Note : uint8_t {
  // "- Warning: NAME ends after K of N cells; the rest are empty."
  // (number K, of N)
  kCellsMissing,
  // "- Warning: NAME is damaged after byte B; the objects from there on are
  // lost." (number B)
  kObjectsLost,
  // "- Removed FILE, the converted copy left by an interrupted restore."
  // (FILE the map's backup name)
  kCopyRemoved,
  // "- Removed FILE, the unfinished file left by an interrupted
  // conversion." (FILE its hidden name)
  kUnfinishedRemoved,
};

struct FileNote {
  FileNote(Note what = Note::kCellsMissing, int64_t n = 0, int64_t total = 0,
           std::string named = {})
      : note(what), number(n), of(total), file(std::move(named)) {}

  Note note = Note::kCellsMissing;
  int64_t number = 0;  // K of kCellsMissing, B of kObjectsLost
  int64_t of = 0;      // N of kCellsMissing
  std::string file;    // FILE of kCopyRemoved and kUnfinishedRemoved, as messages show it

  bool operator==(const FileNote&) const = default;
};

// What became of one file: how the work ended, and the notes that it
// logged before that outcome's line, in their order.
struct FileReport {
  FileReport(Outcome how = Outcome::kFailed, std::vector<FileNote> told = {})
      : outcome(how), notes(std::move(told)) {}

  Outcome outcome;
  std::vector<FileNote> notes;

  bool operator==(const FileReport&) const = default;
};

// The words of an outcome. In a pattern, {name} stands for the file's name
// as given, {backup} for its backup's, {reason} for an error's message,
// {width} and {height} for a map's size in cells, {properties} for its
// kept property definitions ("1 property", "2 properties").
struct OutcomeWords {
  Outcome outcome;
  std::string_view text;     // what the log says of it; empty for an outcome that says nothing
  std::string_view summary;  // the command line's summary: "3 files: 2 converted, 1 too large"
  std::string_view warned;   // the summary's phrase when a note warned; empty: as summary
  std::string_view tip;      // the window's tooltip for a file in this state (dry run outcomes)
  bool problem;              // a problem of the file: its line begins "- " (LogLine), and
                             // the command line exits with 1
};

// The words of a note: {number} and {of} stand for its numbers, {file} for
// the file it names, and the names as in OutcomeWords.
struct NoteWords {
  Note note;
  std::string_view text;     // what the log says of it
  std::string_view planned;  // what the dry run says of it instead, where text tells of a
                             // step taken; empty: text
  std::string_view tip;      // what the window's tooltip adds for it
  bool problem;              // a problem of the file (a warning)
};

// Returns the row of the table for the outcome, or for the note.
const OutcomeWords& WordsOf(Outcome outcome);
const NoteWords& WordsOf(Note note);

// What the words of an outcome or a note may name.
struct Wording {
  std::string_view name = {};
  std::string_view backup = {};
  std::string_view reason = {};
  int64_t width = 0, height = 0, properties = 0;
  const FileNote* note = nullptr;  // for {number} and {of}
};

// Returns pattern with each field in braces replaced by its value in
// wording. Only the pattern is looked at: a name that holds braces stays
// as it is.
std::string Worded(std::string_view pattern, const Wording& wording);

// Returns the words of the outcome for the named file, as its log line
// has them after its mark: "This is not a valid Vorbel file.", "m.vbl
// restored.". For a message that tells the same in other places.
std::string OutcomeText(Outcome outcome, std::string_view name);

// Returns the log line of the outcome for the named file, or an empty text
// for an outcome without one.
std::string OutcomeLine(Outcome outcome, std::string_view name);

// Whose words a line takes: those of work done, or the dry run's, which
// tells what the work would do.
enum class Tense : uint8_t { kDone, kPlanned };

// Returns the log line of the note for the named file.
std::string NoteLine(const FileNote& note, std::string_view name, Tense tense = Tense::kDone);

// Logs the lines of the report for the named file: each note's, then the
// outcome's, if it has one; through reporting where it has a log.
void LogReport(const FileReport& report, std::string_view name, Tense tense = Tense::kDone,
               const FileReporting& reporting = {});

// Returns the command line summary's phrase for the report.
std::string_view SummaryOf(const FileReport& report);

// Returns true when the report tells of a problem of the file: its outcome
// or one of its notes is one (a line beginning "- ").
bool IsProblem(const FileReport& report);

// The counts of a batch's outcomes, and the summary line made of them:
// "24 files: 20 converted, 3 already converted, 1 not a Vorbel map".
class BatchSummary {
 public:
  explicit BatchSummary(int64_t files) : files_(files) {}

  // One more file had this outcome, a short plain phrase ("converted").
  void Add(std::string_view outcome);

  // The summary line; the outcomes in the order of their first file, and
  // the files that no outcome counted as "not started".
  std::string Line() const;

 private:
  int64_t files_;
  int64_t counted_ = 0;
  std::vector<std::pair<std::string, int64_t>> counts_;  // in the order of their first file
};

}  // namespace vorbel
