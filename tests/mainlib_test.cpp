#include "mainlib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vorbel {
namespace {

TEST(ZeroMemTest, ClearsExactlyCountBytes) {
  std::array<uint8_t, 8> buf;
  buf.fill(0xAA);
  ZeroMem(buf.data() + 2, 4);
  EXPECT_EQ(buf, (std::array<uint8_t, 8>{0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA}));
}

TEST(ZeroMemTest, ZeroOrNegativeCountDoesNothing) {
  for (int64_t count : {int64_t{0}, int64_t{-1}, int64_t{INT32_MIN}, int64_t{INT64_MIN}}) {
    std::array<uint8_t, 4> buf;
    buf.fill(0x55);
    ZeroMem(buf.data(), count);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x55, 0x55, 0x55, 0x55})) << "count " << count;
  }
  ZeroMem(nullptr, 0);  // a zero count never touches the address
}

TEST(LastCharPosTest, Table) {
  struct Case {
    std::string_view text;
    char c;
    int expected;
  };
  const Case cases[] = {
      {"", '.', -1},                           // empty text
      {"README", '.', -1},                     // no occurrence
      {".", '.', 1},                           // only character
      {".vbl", '.', 1},                        // only occurrence is the first character
      {"map.", '.', 4},                        // only occurrence is the last character
      {"map.vbl", '.', 4},                     // one in the middle
      {"a.b.vbl", '.', 4},                     // the last of several
      {"..", '.', 2},                          // adjacent occurrences
      {"MAP.VBL", 'v', -1},                    // case matters
      {std::string_view("a\0b", 3), '\0', 2},  // any byte, also zero
      {"x\xE9y\xE9", '\xE9', 4},               // 8-bit characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastCharPos(c.text, c.c), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace vorbel
