#include "mask.h"

#include <algorithm>
#include <cwctype>

namespace vorbel {

namespace {

// The replacement character, which a byte that begins no character stands
// as, as it shows.
constexpr char32_t kReplacement = 0xFFFD;

// Returns the character at the front of text and how many bytes it takes.
char32_t NextCharacter(std::string_view text, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  *length = 1;
  if (lead < 0x80) return lead;
  size_t count = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    count = 2, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4, c = lead & 0x07;
  } else {
    return kReplacement;
  }
  if (text.size() < count) return kReplacement;
  for (size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past the last character are no
  // characters.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[count] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  *length = count;
  return c;
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  // Beyond ASCII the C library knows the letters of the locale's language.
  if (c > 0xFFFF) return c;
  return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

bool MatchesFolded(std::u32string_view name, std::u32string_view pattern) {
  size_t n = 0, p = 0;
  size_t star = std::u32string_view::npos, resume = 0;  // the last '*', and how far it reaches
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++, resume = n;
    } else if (star != std::u32string_view::npos) {
      p = star + 1, n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

std::u32string Characters(std::string_view name) {
  std::u32string characters;
  characters.reserve(name.size());
  while (!name.empty()) {
    size_t length = 0;
    characters.push_back(NextCharacter(name, &length));
    name.remove_prefix(length);
  }
  return characters;
}

std::u32string FoldCase(std::string_view name) {
  std::u32string folded = Characters(name);
  for (char32_t& c : folded) c = Fold(c);
  return folded;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  return MatchesFolded(FoldCase(name), FoldCase(pattern));
}

NameMask::NameMask(std::string_view mask) {
  while (!mask.empty()) {
    const size_t end = std::min(mask.find(';'), mask.size());
    std::string_view pattern = mask.substr(0, end);
    mask.remove_prefix(std::min(end + 1, mask.size()));
    while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
    while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
    if (pattern.empty()) continue;
    // "*.*" means every file, also one whose name has no dot.
    if (pattern == "*" || pattern == "*.*") {
      patterns_.clear();
      return;
    }
    patterns_.push_back(FoldCase(pattern));
  }
}

bool NameMask::Matches(std::string_view name) const {
  if (patterns_.empty()) return true;
  const std::u32string folded = FoldCase(name);
  return std::any_of(patterns_.begin(), patterns_.end(),
                     [&](const std::u32string& p) { return MatchesFolded(folded, p); });
}

}  // namespace vorbel
