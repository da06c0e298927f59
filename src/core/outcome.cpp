#include "outcome.h"

#include <array>
#include <string>

#include "log.h"

namespace vorbel {

namespace {

// Every outcome's words, in the order of the enum. The log puts "- "
// before the text of a problem and a space before the others. Each row:
// the outcome, its text, its summary phrase, that phrase with a warning,
// its tooltip, and whether it is a problem.
constexpr std::array kOutcomes = {
    OutcomeWords{Outcome::kConverted, "{name} converted.", "converted", "converted with a warning",
                 "", false},
    OutcomeWords{Outcome::kConvertible, "{name} can be converted.", "can be converted",
                 "can be converted with a warning",
                 "Version-0 map, {width} x {height} cells, {properties}: can be converted", false},
    OutcomeWords{Outcome::kNotAMap, "This is not a valid Vorbel file.", "not a Vorbel map", "",
                 "Not a Vorbel map", true},
    OutcomeWords{Outcome::kAlreadyConverted, "This Vorbel file is of a higher version.",
                 "already converted", "", "Already converted (version 1)", true},
    // The same line as a converted file's, and so the same phrase.
    OutcomeWords{Outcome::kHigherVersion, "This Vorbel file is of a higher version.",
                 "already converted", "", "A Vorbel file of a higher version", true},
    OutcomeWords{Outcome::kBackupTaken, "Error while making bak-file.",
                 "with the backup name taken", "", "Its backup {backup} exists", true},
    OutcomeWords{Outcome::kTooLarge, "This map is too large to convert.", "too large", "",
                 "Too large to convert", true},
    OutcomeWords{Outcome::kMatches, "{name} matches its backup.", "matching", "", "", false},
    OutcomeWords{Outcome::kDiffers, "{name} does not match its backup.", "not matching", "", "",
                 true},
    OutcomeWords{Outcome::kNoBackup, "{name} has no backup.", "without a backup", "", "", true},
    OutcomeWords{Outcome::kRestored, "{name} restored.", "restored", "", "", false},
    OutcomeWords{Outcome::kKept, "{name} was changed after its conversion; it is kept.",
                 "changed since conversion", "", "", true},
    OutcomeWords{Outcome::kChangedMeanwhile, "{name} changed while it was being compared.",
                 "changed while compared", "", "", true},
    OutcomeWords{Outcome::kNotItsConversion,
                 "{name} is not the conversion of its backup; it is kept.",
                 "not their backup's conversion", "", "", true},
    OutcomeWords{Outcome::kOthersBackup,
                 "{name}'s backup belongs to another user; it is left alone.",
                 "with another user's backup", "", "", true},
    OutcomeWords{Outcome::kListed, "", "listed", "", "", false},
    // An error's message says what failed; the front end shows it its own
    // way (a message box, standard error).
    OutcomeWords{Outcome::kFailed, "", "failed", "", "{reason}", false},
    OutcomeWords{Outcome::kStopped, "", "stopped", "", "", false},
};

// Each row: the note, its text, the dry run's text where it differs, what
// it adds to a tooltip, and whether it is a problem.
constexpr std::array kNotes = {
    NoteWords{Note::kCellsMissing,
              "Warning: {name} ends after {number} of {of} cells; the rest are empty.", "",
              "; it ends after {number} of {of} cells", true},
    NoteWords{Note::kObjectsLost,
              "Warning: {name} is damaged after byte {number}; the objects from there on are "
              "lost.",
              "", "; it is damaged after byte {number}", true},
    // What an interrupted run left is cleared on the next: the line tells
    // what went, and the file's own outcome follows.
    NoteWords{Note::kCopyRemoved,
              "Removed {file}, the converted copy left by an interrupted restore.",
              "Would remove {file}, the converted copy left by an interrupted restore.",
              "; {file}, a converted copy left by an interrupted restore, is removed first", true},
    NoteWords{Note::kUnfinishedRemoved,
              "Removed {file}, the unfinished file left by an interrupted conversion.",
              "Would remove {file}, the unfinished file left by an interrupted conversion.", "",
              true},
};

// The table's rows stand at their enum's value.
constexpr bool InOrder() {
  for (size_t i = 0; i < kOutcomes.size(); ++i) {
    if (static_cast<size_t>(kOutcomes[i].outcome) != i) return false;
  }
  for (size_t i = 0; i < kNotes.size(); ++i) {
    if (static_cast<size_t>(kNotes[i].note) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "each row of the tables stands at its value");
static_assert(kOutcomes.size() == static_cast<size_t>(Outcome::kStopped) + 1);

// Appends the value of the field key, or returns false for a key that
// names no field.
bool AppendField(std::string& out, std::string_view key, const Wording& w) {
  if (key == "name") {
    out += w.name;
  } else if (key == "backup") {
    out += w.backup;
  } else if (key == "reason") {
    out += w.reason;
  } else if (key == "width") {
    out += std::to_string(w.width);
  } else if (key == "height") {
    out += std::to_string(w.height);
  } else if (key == "properties") {
    out += std::to_string(w.properties);
    out += w.properties == 1 ? " property" : " properties";
  } else if (key == "number" && w.note != nullptr) {
    out += std::to_string(w.note->number);
  } else if (key == "of" && w.note != nullptr) {
    out += std::to_string(w.note->of);
  } else if (key == "file" && w.note != nullptr) {
    out += w.note->file;
  } else {
    return false;
  }
  return true;
}

}  // namespace

const OutcomeWords& WordsOf(Outcome outcome) { return kOutcomes[static_cast<size_t>(outcome)]; }

const NoteWords& WordsOf(Note note) { return kNotes[static_cast<size_t>(note)]; }

std::string Worded(std::string_view pattern, const Wording& wording) {
  std::string out;
  out.reserve(pattern.size() + wording.name.size());
  while (!pattern.empty()) {
    const size_t open = pattern.find('{');
    const size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) break;
    out += pattern.substr(0, open);
    const std::string_view key = pattern.substr(open + 1, close - open - 1);
    if (!AppendField(out, key, wording)) out += pattern.substr(open, close - open + 1);
    pattern.remove_prefix(close + 1);
  }
  out += pattern;
  return out;
}

std::string OutcomeText(Outcome outcome, std::string_view name) {
  return Worded(WordsOf(outcome).text, {.name = name});
}

std::string OutcomeLine(Outcome outcome, std::string_view name) {
  const OutcomeWords& words = WordsOf(outcome);
  if (words.text.empty()) return {};
  return LogLine(OutcomeText(outcome, name), words.problem);
}

std::string NoteLine(const FileNote& note, std::string_view name, Tense tense) {
  const NoteWords& words = WordsOf(note.note);
  const std::string_view text =
      tense == Tense::kPlanned && !words.planned.empty() ? words.planned : words.text;
  return LogLine(Worded(text, {.name = name, .note = &note}), words.problem);
}

void LogReport(const FileReport& report, std::string_view name, Tense tense,
               const FileReporting& reporting) {
  for (const FileNote& note : report.notes) reporting.Line(NoteLine(note, name, tense));
  if (!WordsOf(report.outcome).text.empty()) reporting.Line(OutcomeLine(report.outcome, name));
}

std::string_view SummaryOf(const FileReport& report) {
  const OutcomeWords& words = WordsOf(report.outcome);
  for (const FileNote& note : report.notes) {
    if (WordsOf(note.note).problem && !words.warned.empty()) return words.warned;
  }
  return words.summary;
}

bool IsProblem(const FileReport& report) {
  if (WordsOf(report.outcome).problem) return true;
  for (const FileNote& note : report.notes) {
    if (WordsOf(note.note).problem) return true;
  }
  return false;
}

void BatchSummary::Add(std::string_view outcome) {
  ++counted_;
  for (auto& [name, count] : counts_) {
    if (name == outcome) {
      ++count;
      return;
    }
  }
  counts_.emplace_back(std::string(outcome), 1);
}

std::string BatchSummary::Line() const {
  std::string line = std::to_string(files_) + (files_ == 1 ? " file:" : " files:");
  const char* separator = " ";
  for (const auto& [name, count] : counts_) {
    line += separator + std::to_string(count) + " " + name;
    separator = ", ";
  }
  if (files_ > counted_) line += separator + std::to_string(files_ - counted_) + " not started";
  return line;
}

}  // namespace vorbel
