// Masks of file names, as a filter box and Windows' "*.vbl" arguments have
// them: '*' stands for any run of characters, '?' for one, and letters
// match without regard to case. Names are UTF-8; a byte that is no part of
// a UTF-8 character counts as one character of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorbel {

// Returns the characters of name, each byte that begins none as U+FFFD.
std::u32string Characters(std::string_view name);

// Returns the characters of name with each letter in the one case that
// comparisons without regard to case use.
std::u32string FoldCase(std::string_view name);

// Returns true when name matches pattern, one pattern without ';'.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// A mask taken apart once for a whole folder: one or more patterns
// separated by ';' (spaces around each are dropped). "*" and "*.*" match
// every name, also one without a dot; so does a mask without patterns.
class NameMask {
 public:
  explicit NameMask(std::string_view mask);

  // Returns true when name matches one of the patterns.
  bool Matches(std::string_view name) const;

 private:
  std::vector<std::u32string> patterns_;  // folded; none: every name
};

}  // namespace vorbel
