// What both object files share, tested on each: the magic that a create
// writes and an open checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "kvxfile.h"
#include "prokvxfile.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
using test::Concat;
using test::Hex;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

template <class File>
class ObjectFileTest : public ::testing::Test {
 protected:
  // The file's own version character, and another version's.
  static constexpr char kOwn = File::kVersionChar;
  static constexpr char kOther = kOwn == '0' ? '1' : '0';

  // The magic of this version, and of another, with what follows.
  static Bytes Magic(char version, const Bytes& rest = {}) {
    return Concat({B("KVX"), Bytes{static_cast<uint8_t>(version)}, rest});
  }

  // Returns the message of the error that opening the file throws, or
  // "(none)". Any other exception passes on and fails the test.
  std::string OpenError() {
    try {
      File f(name_, false);
    } catch (const typename File::ErrorType& e) {
      return e.what();
    }
    return "(none)";
  }

  test::TempDir dir_;
  std::string name_ = dir_ / "map.vbl";
};

using ObjectFiles = ::testing::Types<TKVXFile, TProKVXFile>;
TYPED_TEST_SUITE(ObjectFileTest, ObjectFiles);

TYPED_TEST(ObjectFileTest, CreateNewWritesOnlyTheMagic) {
  test::WriteFile(this->name_, B("an older file of some other content"));  // emptied
  {
    TypeParam f(this->name_, true);
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_TRUE(f.IsLast());
    EXPECT_EQ(f.DataPos(), 4);
    EXPECT_EQ(f.Header().Bytes, typename TypeParam::HeaderType{}.Bytes);
    EXPECT_FALSE(f.Find(0, 0));
  }
  EXPECT_EQ(Hex(test::ReadFile(this->name_)), Hex(this->Magic(this->kOwn)));
}

TYPED_TEST(ObjectFileTest, MagicIsChecked) {
  const std::string kNot = "This is not a KVX-file";
  const std::string kVersion = "This KVX-file version is not supported";
  const char own = this->kOwn;
  struct Case {
    Bytes file;
    std::string error;  // "(none)" when the file opens
  };
  const Case cases[] = {
      {B(""), kNot},                                                 // no byte at all
      {B("K"), kNot},                                                // one byte
      {B("KV"), kNot},                                               // two bytes
      {Concat({B("KVY"), Bytes{static_cast<uint8_t>(own)}}), kNot},  // third letter wrong
      {Concat({B("kvx"), Bytes{static_cast<uint8_t>(own)}}), kNot},  // letters are case-sensitive
      {Concat({B("X"), this->Magic(own)}), kNot},  // the magic must start the file
      {B("KVX"), kVersion},                        // no version byte
      {this->Magic(this->kOther), kVersion},       // the other container
      {B("KVX2"), kVersion},                       // a newer one
      {Bytes{'K', 'V', 'X', 0}, kVersion},         // a zero byte is no digit
      {this->Magic(own), "(none)"},                // empty object file
      {this->Magic(own, B("0")), "(none)"},        // one byte of a first header
      {this->Magic(own, Bytes(40, 0)), "(none)"},  // whole headers of empty objects
  };
  for (const Case& c : cases) {
    test::WriteFile(this->name_, c.file);
    EXPECT_EQ(this->OpenError(), c.error) << Hex(c.file);
    // The constructor never writes to a file it opens, and a failed one has
    // closed the file again: nobody holds its lock any more.
    EXPECT_EQ(test::ReadFile(this->name_), c.file);
    EXPECT_NO_THROW(SystemFileSystem().Open(this->name_, OpenMode::kReadWrite)) << Hex(c.file);
  }
}

}  // namespace
}  // namespace vorbel
