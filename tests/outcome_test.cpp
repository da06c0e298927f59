// The words of the outcomes: how a pattern takes its fields, and that the
// table's flags agree with its lines.
#include "outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

TEST(OutcomeTest, APatternTakesItsFieldsAndNothingFromThem) {
  const FileNote note{Note::kCellsMissing, 4, 6};
  const struct {
    std::string_view pattern;
    Wording wording;
    std::string words;
  } cases[] = {
      {"- {name} has no backup.", {.name = "a.vbl"}, "- a.vbl has no backup."},
      // A name is put in as it is, also where it looks like a field.
      {" {name} converted.", {.name = "{reason}{x"}, " {reason}{x converted."},
      {"{properties}", {.properties = 1}, "1 property"},
      {"{properties}", {.properties = 0}, "0 properties"},
      {"{width} x {height}", {.width = 65535, .height = 2}, "65535 x 2"},
      {"after {number} of {of}", {.note = &note}, "after 4 of 6"},
      // What names no field stays, and so does an open brace at the end.
      {"{nothing} {number} {", {}, "{nothing} {number} {"},
      {"", {.name = "a"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Worded(c.pattern, c.wording), c.words) << c.pattern;
  }
}

// A line that begins "- " is a problem of the file, and the command line
// exits with 1 for it: the flag and the line of each row must agree, and
// the log's own writer must see it the same way.
TEST(OutcomeTest, TheProblemsAreTheLinesThatBeginWithADash) {
  for (int i = 0; i <= static_cast<int>(Outcome::kStopped); ++i) {
    const auto outcome = static_cast<Outcome>(i);
    const OutcomeWords& words = WordsOf(outcome);
    SCOPED_TRACE(words.summary);
    EXPECT_EQ(words.outcome, outcome);
    EXPECT_FALSE(words.summary.empty());
    const std::string line = OutcomeLine(outcome, "m.vbl");
    if (line.empty()) {
      EXPECT_FALSE(words.problem);
    } else {
      EXPECT_EQ(IsProblemLine(line), words.problem) << line;
      EXPECT_TRUE(words.problem || line.starts_with(" ")) << line;
    }
    EXPECT_EQ(IsProblem({outcome}), words.problem);
  }
  for (const Note note : {Note::kCellsMissing, Note::kObjectsLost}) {
    EXPECT_TRUE(IsProblemLine(NoteLine({note, 1, 2}, "m.vbl")));
    // A warning makes a problem of any outcome, and names it in the summary.
    const FileReport warned{Outcome::kConverted, {{note, 1, 2}}};
    EXPECT_TRUE(IsProblem(warned));
    EXPECT_EQ(SummaryOf(warned), "converted with a warning");
  }
}

TEST(OutcomeTest, AReportLogsItsNotesBeforeItsLine) {
  test::LogLines log;
  LogReport({Outcome::kConverted, {{Note::kCellsMissing, 4, 6}, {Note::kObjectsLost, 230}}},
            "m.vbl");
  LogReport({Outcome::kListed}, "m.vbl");  // lines of its own, none here
  LogReport({Outcome::kKept}, "m.vbl");
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "- Warning: m.vbl ends after 4 of 6 cells; the rest are empty.",
                "- Warning: m.vbl is damaged after byte 230; the objects from there on are "
                "lost.",
                " m.vbl converted.",
                "- m.vbl was changed after its conversion; it is kept.",
            }));
}

}  // namespace
}  // namespace vorbel
