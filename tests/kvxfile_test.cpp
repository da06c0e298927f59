#include "kvxfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_fs.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using kvxfile::EKVXError;
using test::Bytes;
using test::Concat;
using test::Hex;
using test::V0Object;
using test::V0ObjectSized;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Returns the message of the EKVXError that f throws, or "(none)". Any other
// exception passes on and fails the test.
std::string KvxErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKVXError& e) {
    return e.what();
  }
  return "(none)";
}

class KVXFileTest : public ::testing::Test {
 protected:
  void Put(const Bytes& bytes) { test::WriteFile(name_, bytes); }

  // ReadObject into a buffer of count bytes that starts out as 0xAA.
  Bytes Read(TKVXFile& f, uint16_t type, uint16_t id, int32_t count, bool* found) {
    Bytes buf(static_cast<size_t>(count), 0xAA);
    *found = f.ReadObject(type, id, count, buf.data());
    return buf;
  }

  // The first count bytes of want, padded with zeros to count.
  static Bytes Padded(const Bytes& want, size_t count) {
    Bytes b(want.begin(), want.begin() + std::min(want.size(), count));
    b.resize(count, 0);
    return b;
  }

  test::TempDir dir_;
  std::string name_ = dir_ / "map.vbl";
};

TEST_F(KVXFileTest, MissingFileRaisesTheStreamError) {
  try {
    TKVXFile f(name_, false);
    FAIL() << "opened a missing file";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + name_ + ": " + test::NoSuchFile());
  }
}

TEST_F(KVXFileTest, FileHeldByAnotherOpenerIsNotOpened) {
  Put(B("KVX0"));
  TKVXFile first(name_, false);
  EXPECT_THROW(TKVXFile second(name_, false), EFileError);
}

TEST_F(KVXFileTest, EmptyFileHasNoObjects) {
  Put(B("KVX0"));
  TKVXFile f(name_, false);
  EXPECT_EQ(f.DataPos(), 4);
  EXPECT_FALSE(f.Find(0, 0));  // the all-zero header is no object
  EXPECT_FALSE(f.Find(1, 1));
  bool found = true;
  EXPECT_EQ(Read(f, 0, 0, 6, &found), Bytes(6, 0));
  EXPECT_FALSE(found);
  std::vector<uint8_t> buf(4, 0xAA);
  EXPECT_EQ(KvxErrorOf([&] { f.ReadData(buf.data(), 4); }), "End of file reached");
  EXPECT_EQ(buf, Bytes(4, 0xAA));
  // The object stays usable.
  f.First();
  f.Next();
  EXPECT_EQ(f.DataPos(), 4);
  EXPECT_EQ(f.Header().Bytes, TKVXHeader{}.Bytes);
  EXPECT_FALSE(f.Find(0, 0));
}

TEST_F(KVXFileTest, LooksUpEveryObjectByItsExactKey) {
  const Bytes file = Concat({B("KVX0"), V0Object(1, 1, B("alpha")),  // at 4, body at 12
                             V0Object(2, 7, B("")),                  // at 17, no body
                             V0Object(0x0102, 0x0304, B("xyz")),     // at 25
                             V0Object(0xFFFF, 0xFFFF, B("last"))});  // at 36, body at 44
  Put(file);
  TKVXFile f(name_, false);
  // The first object is current from the start.
  EXPECT_EQ(f.Header().ObjType(), 1);
  EXPECT_EQ(f.Header().ObjId(), 1);
  EXPECT_EQ(f.Header().DataSize(), 5);
  EXPECT_EQ(f.DataPos(), 12);

  struct Case {
    uint16_t type, id;
    bool found;
    Bytes body;
  };
  const Case cases[] = {
      {0xFFFF, 0xFFFF, true, B("last")},  // the last object
      {1, 1, true, B("alpha")},           // the first, found again from the last
      {0x0102, 0x0304, true, B("xyz")},
      {0x0201, 0x0403, false, {}},  // byte-swapped key
      {0x0102, 0x0303, false, {}},  // id one off
      {2, 7, true, {}},             // empty body
      {7, 2, false, {}},            // type and id swapped
      {0, 0, false, {}},
  };
  for (const Case& c : cases) {
    for (int32_t count : {0, 3, 8}) {
      bool found = !c.found;
      EXPECT_EQ(Read(f, c.type, c.id, count, &found), Padded(c.body, count))
          << c.type << "/" << c.id << " count " << count;
      EXPECT_EQ(found, c.found) << c.type << "/" << c.id;
      if (!c.found) {
        EXPECT_EQ(f.DataPos(), 44) << "after a miss the last object is current";
      }
    }
  }
}

TEST_F(KVXFileTest, ReadObjectTouchesOnlyCountBytes) {
  Put(Concat({B("KVX0"), V0Object(1, 1, B("alpha"))}));
  TKVXFile f(name_, false);
  Bytes buf(8, 0xAA);
  EXPECT_TRUE(f.ReadObject(1, 1, 3, buf.data()));
  EXPECT_EQ(buf, (Bytes{'a', 'l', 'p', 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_FALSE(f.ReadObject(5, 5, 2, buf.data()));
  EXPECT_EQ(buf, (Bytes{0, 0, 'p', 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST_F(KVXFileTest, NextOnTheOnlyObjectKeepsItCurrent) {
  Put(Concat({B("KVX0"), V0Object(3, 4, B("body"))}));
  TKVXFile f(name_, false);
  EXPECT_TRUE(f.IsLast());
  const TKVXHeader before = f.Header();
  f.Next();
  f.Next();
  EXPECT_EQ(f.Header().Bytes, before.Bytes);
  EXPECT_EQ(f.DataPos(), 12);
  EXPECT_TRUE(f.Find(3, 4));
  EXPECT_FALSE(f.Find(3, 5));
  EXPECT_FALSE(f.Find(4, 4));
}

TEST_F(KVXFileTest, DuplicateKeysTakeTheCurrentThenTheFirst) {
  Put(Concat({B("KVX0"), V0Object(1, 1, B("first")), V0Object(2, 2, B("other")),
              V0Object(1, 1, B("second"))}));
  TKVXFile f(name_, false);
  bool found = false;
  EXPECT_EQ(Read(f, 1, 1, 6, &found), Padded(B("first"), 6));
  // Walk onto the later copy by hand: being current, it is the one taken.
  f.First();
  f.Next();
  f.Next();
  EXPECT_EQ(Read(f, 1, 1, 6, &found), B("second"));
  EXPECT_TRUE(found);
  // From an object of another key the lookup starts again at the first.
  EXPECT_TRUE(f.Find(2, 2));
  EXPECT_EQ(Read(f, 1, 1, 6, &found), Padded(B("first"), 6));
}

TEST_F(KVXFileTest, LookupReadsOneHeaderPerObjectAndFindThenReadWalksOnce) {
  Bytes file = B("KVX0");
  for (uint16_t i = 0; i < 10; ++i) test::AppendBytes(file, V0Object(i, i, B("xy")));
  Put(file);
  test::FaultFileSystem fs;
  test::ScopedFileSystem scoped(&fs);
  TKVXFile f(name_, false);
  const int64_t after_open = fs.reads();  // 3 + 1 magic bytes, the first header
  EXPECT_EQ(after_open, 3);

  EXPECT_FALSE(f.Find(100, 100));  // every header once
  EXPECT_EQ(fs.reads() - after_open, 10);

  const int64_t before = fs.reads();
  EXPECT_TRUE(f.Find(4, 4));  // five headers from the first
  EXPECT_EQ(fs.reads() - before, 5);
  Bytes buf(2);
  EXPECT_TRUE(f.ReadObject(4, 4, 2, buf.data()));  // only the body
  EXPECT_EQ(fs.reads() - before, 6);
  EXPECT_EQ(buf, B("xy"));
}

TEST_F(KVXFileTest, BodyCutShortGivesTheBytesThatExist) {
  Put(Concat({B("KVX0"), V0ObjectSized(3, 3, 10, B("abcd"))}));
  TKVXFile f(name_, false);
  bool found = false;
  EXPECT_EQ(Read(f, 3, 3, 12, &found), Padded(B("abcd"), 12));
  EXPECT_TRUE(found);
}

TEST_F(KVXFileTest, HeaderCutShortKeepsThePreviousBytes) {
  // A whole header (type 1, id 0x0300, size 0) and three bytes of the next:
  // type 5 and the low byte 0x09 of its id. The high byte of the id and the
  // size still hold the bytes of the first header.
  Put(Concat({B("KVX0"), V0Object(1, 0x0300, {}), Bytes{0x05, 0x00, 0x09}}));
  TKVXFile f(name_, false);
  EXPECT_FALSE(f.Find(5, 9));
  EXPECT_EQ(f.Header().Bytes, (std::array<uint8_t, 8>{0x05, 0x00, 0x09, 0x03, 0, 0, 0, 0}));
  EXPECT_EQ(f.DataPos(), 15);  // right after the bytes that were read
  EXPECT_TRUE(f.IsLast());
  EXPECT_TRUE(f.Find(5, 0x0309));
  bool found = false;
  EXPECT_EQ(Read(f, 5, 0x0309, 4, &found), Bytes(4, 0));
  EXPECT_TRUE(found);
  EXPECT_TRUE(f.Find(1, 0x0300));
}

TEST_F(KVXFileTest, DamagedSizesEndEveryLookup) {
  // Sizes that a 32-bit sum would turn backwards, onto the header itself or
  // round past the end of the range.
  // A walk that never ends meets a read error instead of hanging the test.
  test::FaultFileSystem fs;
  fs.FailRead(1000);
  test::ScopedFileSystem scoped(&fs);
  for (int32_t size : {-1, -8, -12, INT32_MIN, INT32_MAX, INT32_MAX - 11}) {
    const Bytes file =
        Concat({B("KVX0"), V0ObjectSized(1, 1, size, B("12345678")), V0Object(2, 2, B("b"))});
    Put(file);
    TKVXFile f(name_, false);
    EXPECT_TRUE(f.IsLast()) << size;
    // Behind the header, the file holds 8 + 9 bytes: only a size of 17
    // would end the object with the file.
    EXPECT_EQ(f.WholeObjectsEnd(), 4) << size;
    EXPECT_FALSE(f.Find(2, 2)) << size;  // the damaged object ends the list
    EXPECT_EQ(f.DataPos(), 12);
    bool found = false;
    const Bytes want = size < 0 ? Bytes(4, 0) : B("1234");
    EXPECT_EQ(Read(f, 1, 1, 4, &found), want) << size;
    EXPECT_TRUE(found);
    if (size > 0) {  // a huge size reads up to the end of the file
      EXPECT_EQ(Read(f, 1, 1, 40, &found), Padded(Bytes(file.begin() + 12, file.end()), 40));
    }
  }
}

TEST_F(KVXFileTest, EveryCutOfAGoodFileOpensAndLooksUpCleanly) {
  struct Object {
    uint16_t type, id;
    Bytes body;
  };
  const Object objects[] = {
      {1, 1, B("alpha")}, {2, 2, {}}, {3, 3, B("0123456789")}, {1, 1, B("dup")}};
  Bytes file = B("KVX0");
  std::vector<size_t> starts;
  for (const Object& o : objects) {
    starts.push_back(file.size());
    test::AppendBytes(file, V0Object(o.type, o.id, o.body));
  }

  for (size_t len = 0; len <= file.size(); ++len) {
    const Bytes piece(file.begin(), file.begin() + len);
    Put(piece);
    if (len < 3) {
      EXPECT_EQ(KvxErrorOf([&] { TKVXFile f(name_, false); }), "This is not a KVX-file");
      continue;
    }
    if (len == 3) {
      EXPECT_EQ(KvxErrorOf([&] { TKVXFile f(name_, false); }),
                "This KVX-file version is not supported");
      continue;
    }
    TKVXFile f(name_, false);
    // The whole objects end where the last one that the piece holds whole
    // ends; the walk that finds it leaves the current object as it was.
    int64_t whole = 4;
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : file.size();
      if (end <= len) whole = static_cast<int64_t>(end);
    }
    const auto header = f.Header().Bytes;
    const int64_t data_pos = f.DataPos();
    EXPECT_EQ(f.WholeObjectsEnd(), whole) << "len " << len;
    EXPECT_EQ(f.Header().Bytes, header) << "len " << len;
    EXPECT_EQ(f.DataPos(), data_pos) << "len " << len;
    // The first three objects have distinct keys; key 9/9 is missing.
    for (size_t i : {0, 1, 2, 9}) {
      const uint16_t key = i == 9 ? 9 : objects[i].type;
      bool found = false;
      const Bytes got = Read(f, key, key, 16, &found);
      if (i != 9 && starts[i] + 8 <= len) {
        // A whole header: its body as far as the piece holds it.
        const size_t body_start = starts[i] + 8;
        const size_t have = std::min(objects[i].body.size(), len - body_start);
        EXPECT_TRUE(found) << "len " << len << " key " << key;
        EXPECT_EQ(got,
                  Padded(Bytes(file.begin() + body_start, file.begin() + body_start + have), 16))
            << "len " << len << " key " << key;
      } else {
        // A header cut short may still show the key, since the bytes it
        // lacks keep those of the header read before, but its body lies
        // behind the end of the file.
        EXPECT_EQ(got, Bytes(16, 0)) << "len " << len << " key " << key;
        if (found) {
          EXPECT_TRUE(i != 9 && starts[i] < len) << "len " << len << " key " << key;
        }
      }
    }
    // Again once the lookups have walked: it goes on from where they got to.
    EXPECT_EQ(f.WholeObjectsEnd(), whole) << "len " << len;
  }
}

// A body read a slice at a time gives exactly the bytes of one whole read:
// the object's own bytes, zeros behind its DataSize and behind the end of
// the file. The bodies claim 40 bytes; the file holds 40, 25 or none of
// them, or a DataSize of 12 or -1 ends the body first.
TEST_F(KVXFileTest, ReadDataAtGivesTheSlicesOfAWholeRead) {
  Bytes body(40);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(0x30 + i);
  const Bytes after = V0Object(7, 7, B("next"));
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"whole", Concat({B("KVX0"), V0Object(8, 1, body), after})},
      {"cut by the end of the file",
       Concat({B("KVX0"), V0ObjectSized(8, 1, 40, Bytes(body.begin(), body.begin() + 25))})},
      {"nothing of the body", Concat({B("KVX0"), V0ObjectSized(8, 1, 40, {})})},
      {"short DataSize", Concat({B("KVX0"), V0ObjectSized(8, 1, 12, body), after})},
      {"negative DataSize", Concat({B("KVX0"), V0ObjectSized(8, 1, -1, body)})},
  };
  constexpr int kCount = 48;  // more than any body holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.file);
    TKVXFile f(name_, false);
    bool found = false;
    const Bytes whole = Read(f, 8, 1, kCount, &found);
    ASSERT_TRUE(found);
    const TKVXFile::Mark map = f.Current();
    for (int offset = 0; offset <= kCount; ++offset) {
      for (int count = 0; offset + count <= kCount; count += 7) {
        f.Find(7, 7);  // another object current in between
        f.Restore(map);
        Bytes got(static_cast<size_t>(count), 0xAA);
        f.ReadDataAt(offset, count, got.data());
        ASSERT_EQ(Hex(got), Hex(Bytes(whole.begin() + offset, whole.begin() + offset + count)))
            << "offset " << offset << ", count " << count;
      }
    }
  }
}

}  // namespace
}  // namespace vorbel
