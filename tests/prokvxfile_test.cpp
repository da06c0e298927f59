#include "prokvxfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_fs.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using prokvxfile::EKVXError;
using prokvxfile::kDeletedType;
using test::Bytes;
using test::Concat;
using test::Hex;
using test::V1Object;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A version-1 object whose header claims data_size, whatever the body holds.
Bytes V1ObjectSized(uint16_t type, uint16_t id, uint16_t master, int32_t data_size,
                    const Bytes& body) {
  Bytes b;
  test::AppendBytes(b, std::string_view("ZUNKAT"));  // marker
  test::AppendU16(b, type);
  test::AppendU16(b, id);
  test::AppendU16(b, master);
  test::AppendU32(b, 0);  // reserved
  test::AppendU32(b, static_cast<uint32_t>(data_size));
  test::AppendBytes(b, body);
  return b;
}

// The first n bytes of b.
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

// The file with the object type at the header starting at offset at set to
// the deleted mark.
Bytes MarkedDeleted(Bytes file, size_t at) {
  file[at + 6] = 0xFF;
  file[at + 7] = 0xFF;
  return file;
}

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

class ProKVXFileTest : public ::testing::Test {
 protected:
  void Put(const Bytes& bytes) { test::WriteFile(name_, bytes); }
  Bytes Got() { return test::ReadFile(name_); }

  static void Write(TProKVXFile& f, uint16_t type, uint16_t id, uint16_t master,
                    const Bytes& data) {
    f.WriteObject(type, id, master, static_cast<int32_t>(data.size()), data.data());
  }

  test::TempDir dir_;
  std::string name_ = dir_ / "map.vbl";
};

TEST_F(ProKVXFileTest, StreamErrorsPassThroughTheConstructor) {
  try {
    TProKVXFile f(name_, false);
    FAIL() << "opened a missing file";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + name_ + ": " + test::NoSuchFile());
  }
  TProKVXFile held(name_, true);
  try {
    TProKVXFile f(name_, true);  // never empties a file that is held
    FAIL() << "created a held file";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + name_ + ": Held by another program");
  }
}

TEST_F(ProKVXFileTest, NewObjectsAreAppendedByteForByte) {
  {
    TProKVXFile f(name_, true);
    Write(f, 0, 0, 0, {});  // the all-zero key is a key like any other
    EXPECT_EQ(f.DataPos(), 24);
    Write(f, 0x1234, 0x5678, 0x9ABC, B("hello"));
    EXPECT_EQ(f.DataPos(), 44);
    Write(f, 0x1234, 0x5679, 0x9ABC, B("x"));
    // The header in memory is the one just written.
    const Bytes last = V1Object(0x1234, 0x5679, 0x9ABC, B("x"));
    EXPECT_EQ(Bytes(f.Header().Bytes.begin(), f.Header().Bytes.end()),
              Bytes(last.begin(), last.begin() + 20));
  }
  const Bytes want = Concat({B("KVX1"),
                             // marker  type  id    master reserved size
                             // ZUNKAT  00 00 00 00 00 00  00000000 00000000
                             V1Object(0, 0, 0, {}), V1Object(0x1234, 0x5678, 0x9ABC, B("hello")),
                             V1Object(0x1234, 0x5679, 0x9ABC, B("x"))});
  EXPECT_EQ(Hex(Got()), Hex(want));
  // The byte order is spelled out once here, not only through the builder.
  const Bytes second_header = {'Z',  'U',  'N',  'K', 'A', 'T', 0x34, 0x12, 0x78, 0x56,
                               0xBC, 0x9A, 0x00, 0,   0,   0,   5,    0,    0,    0};
  EXPECT_EQ(Bytes(want.begin() + 24, want.begin() + 44), second_header);
}

TEST_F(ProKVXFileTest, RewriteKeepsTheMasterIdInEachCase) {
  const Bytes b_obj = V1Object(2, 2, 8, B("BB"));
  struct Case {
    const char* what;
    Bytes data;
    Bytes a_in_place;  // object A after the write, where it was
    Bytes appended;    // what the write appends
    int32_t data_size;
  };
  const Case cases[] = {
      {"equal", B("UVWXYZ"), V1Object(1, 1, 7, B("UVWXYZ")), {}, 6},
      // DataSize keeps its larger value and the rest of the body stays.
      {"smaller", B("uv"), V1Object(1, 1, 7, B("uvcdef")), {}, 6},
      // The old copy keeps every byte but its type; the new one has the
      // old master id.
      {"larger", B("0123456789"), V1Object(kDeletedType, 1, 7, B("abcdef")),
       V1Object(1, 1, 7, B("0123456789")), 10},
  };
  for (const Case& c : cases) {
    // With A not current the lookup walks from the first object; with A
    // current it is taken at once.
    for (bool a_current : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (a_current ? ", current" : ", walked"));
      int64_t data_pos = 0;
      {
        TProKVXFile f(name_, true);
        if (a_current) {
          Write(f, 2, 2, 8, B("BB"));
          Write(f, 1, 1, 7, B("abcdef"));
        } else {
          Write(f, 1, 1, 7, B("abcdef"));
          Write(f, 2, 2, 8, B("BB"));
        }
        Write(f, 1, 1, 99, c.data);  // another master id, which is not stored
        EXPECT_EQ(f.Header().ObjType(), 1);
        EXPECT_EQ(f.Header().ObjId(), 1);
        EXPECT_EQ(f.Header().MasterId(), 7);
        EXPECT_EQ(f.Header().DataSize(), c.data_size);
        data_pos = f.DataPos();
      }
      const Bytes want = a_current ? Concat({B("KVX1"), b_obj, c.a_in_place, c.appended})
                                   : Concat({B("KVX1"), c.a_in_place, b_obj, c.appended});
      EXPECT_EQ(Hex(Got()), Hex(want));
      // The written object is current: its body ends the file when it moved.
      const int64_t a_at =
          c.appended.empty() ? (a_current ? 4 + b_obj.size() : 4) : want.size() - c.appended.size();
      EXPECT_EQ(data_pos, a_at + 20);
    }
  }
}

TEST_F(ProKVXFileTest, AMovedObjectIsFoundAtItsNewPlace) {
  {
    TProKVXFile f(name_, true);
    Write(f, 1, 1, 7, B("ab"));
    Write(f, 2, 2, 8, B("BB"));
    Write(f, 1, 1, 0, B("abcd"));    // moves behind B
    Write(f, 2, 2, 0, B("bb"));      // B is current again
    Write(f, 1, 1, 0, B("WXYZ"));    // walks past the deleted copy
    Write(f, 1, 1, 0, B("123456"));  // moves again, from its second place
  }
  EXPECT_EQ(
      Hex(Got()),
      Hex(Concat({B("KVX1"), V1Object(kDeletedType, 1, 7, B("ab")), V1Object(2, 2, 8, B("bb")),
                  V1Object(kDeletedType, 1, 7, B("WXYZ")), V1Object(1, 1, 7, B("123456"))})));
}

TEST_F(ProKVXFileTest, EnsureSizeMovesTheOldBodyAndPadsWithZeros) {
  const Bytes a = V1Object(1, 1, 5, B("abc"));
  const Bytes b = V1Object(2, 2, 6, B("z"));
  Put(Concat({B("KVX1"), a, b}));
  {
    TProKVXFile f(name_, false);  // A is current
    f.EnsureSize(3);              // fits: nothing happens
    f.EnsureSize(-1);
    EXPECT_EQ(f.DataPos(), 24);
    f.EnsureSize(6);
    EXPECT_EQ(f.DataPos(), static_cast<int64_t>(4 + a.size() + b.size() + 20));
    EXPECT_EQ(f.Header().DataSize(), 6);
  }
  EXPECT_EQ(Hex(Got()), Hex(Concat({B("KVX1"), MarkedDeleted(a, 0), b,
                                    V1Object(1, 1, 5, {'a', 'b', 'c', 0, 0, 0})})));
}

TEST_F(ProKVXFileTest, EnsureSizeMovesOnlyTheBodyBytesThatExist) {
  // A body cut short by the end of the file: the three bytes that exist
  // move, followed by zeros.
  const Bytes file = Concat({B("KVX1"), V1ObjectSized(1, 1, 5, 10, B("abc"))});
  Put(file);
  {
    TProKVXFile f(name_, false);
    f.EnsureSize(11);
  }
  EXPECT_EQ(
      Hex(Got()),
      Hex(Concat({MarkedDeleted(file, 4), V1Object(1, 1, 5, Concat({B("abc"), Bytes(8, 0)}))})));
}

TEST_F(ProKVXFileTest, DeleteCurrentChangesOnlyTheTypeInTheFile) {
  const Bytes file = Concat({B("KVX1"), V1Object(3, 4, 5, B("body")), V1Object(6, 7, 8, B("x"))});
  Put(file);
  {
    TProKVXFile f(name_, false);
    const TProKVXHeader before = f.Header();
    f.DeleteCurrent();
    EXPECT_EQ(f.Header().Bytes, before.Bytes);  // the old type stays in memory
    EXPECT_EQ(f.DataPos(), 24);
  }
  EXPECT_EQ(Hex(Got()), Hex(MarkedDeleted(file, 4)));
}

TEST_F(ProKVXFileTest, EmptyFileRefusesAndWritesNothing) {
  for (bool create : {true, false}) {
    SCOPED_TRACE(create ? "created" : "opened");
    if (!create) Put(B("KVX1"));
    {
      TProKVXFile f(name_, create);
      Bytes buf(4, 0xAA);
      EXPECT_EQ(KvxErrorOf([&] { f.ReadData(buf.data(), 4); }), "End of file reached");
      EXPECT_EQ(buf, Bytes(4, 0xAA));
      EXPECT_EQ(KvxErrorOf([&] { f.DeleteCurrent(); }), "End of file reached");
      EXPECT_EQ(KvxErrorOf([&] { f.EnsureSize(0); }), "End of file reached");
      EXPECT_EQ(KvxErrorOf([&] { f.EnsureSize(8); }), "End of file reached");
      f.WriteData(B("data").data(), 4);  // no current object: DataSize is 0
      f.First();
      f.Next();
      EXPECT_EQ(f.DataPos(), 4);
    }
    EXPECT_EQ(Hex(Got()), Hex(B("KVX1")));
  }
}

TEST_F(ProKVXFileTest, HeaderCutShortIsNeverMovedOrWritten) {
  // Ten bytes of a header (marker, type 2, id 2) behind a whole object: the
  // rest of Header still holds the first object's master id 0 and size 4.
  const Bytes cut_behind =
      Concat({B("KVX1"), V1Object(1, 1, 0, B("abcd")), Prefix(V1Object(2, 2, 9, B("zz")), 10)});
  // A first header of fifteen bytes: marker, type 3, id 3, master 3 and
  // three bytes of the reserved field; the size is still zero.
  const Bytes cut_first = Concat({B("KVX1"), Prefix(V1Object(3, 3, 3, {}), 15)});
  struct Case {
    Bytes file;
    uint16_t key;
    int32_t stale_size;
  };
  const Case cases[] = {{cut_behind, 2, 4}, {cut_first, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.file));
    Put(c.file);
    {
      TProKVXFile f(name_, false);
      for (int32_t size : {c.stale_size + 4, c.stale_size, 0}) {
        const Bytes data(static_cast<size_t>(size), 'N');
        EXPECT_EQ(KvxErrorOf([&] { Write(f, c.key, c.key, 0, data); }), "Incomplete object header")
            << "size " << size;
        EXPECT_EQ(f.Header().ObjType(), c.key);
        EXPECT_EQ(f.Header().DataSize(), c.stale_size);
        EXPECT_EQ(f.DataPos(), static_cast<int64_t>(c.file.size()));
      }
      EXPECT_EQ(KvxErrorOf([&] { f.DeleteCurrent(); }), "Incomplete object header");
    }
    EXPECT_EQ(Hex(Got()), Hex(c.file));
  }
  // The whole object in front of the cut stays writable.
  Put(cut_behind);
  {
    TProKVXFile f(name_, false);
    Write(f, 1, 1, 0, B("WXYZ"));
  }
  Bytes want = cut_behind;
  std::copy_n("WXYZ", 4, want.begin() + 24);
  EXPECT_EQ(Hex(Got()), Hex(want));
}

TEST_F(ProKVXFileTest, DamagedSizesEndEveryLookup) {
  // A walk that never ends meets a read error instead of hanging the test.
  test::FaultFileSystem fs;
  fs.FailRead(1000);
  test::ScopedFileSystem scoped(&fs);
  for (int32_t size : {-4, -20, -24, INT32_MIN, INT32_MAX, INT32_MAX - 23}) {
    SCOPED_TRACE(size);
    const Bytes file =
        Concat({B("KVX1"), V1ObjectSized(1, 1, 5, size, B("wxyz")), V1Object(2, 2, 6, B("bb"))});
    Put(file);
    {
      TProKVXFile f(name_, false);
      EXPECT_TRUE(f.IsLast());
      Write(f, 2, 2, 0, B("BB"));  // never reached: appended as a new object
    }
    EXPECT_EQ(Hex(Got()), Hex(Concat({file, V1Object(2, 2, 0, B("BB"))})));
  }
  // A negative size is smaller than any new one: the object moves and takes
  // no body bytes along.
  const Bytes file = Concat({B("KVX1"), V1ObjectSized(1, 1, 5, -4, B("wxyz"))});
  Put(file);
  {
    TProKVXFile f(name_, false);
    Write(f, 1, 1, 0, B("new"));
  }
  EXPECT_EQ(Hex(Got()), Hex(Concat({MarkedDeleted(file, 4), V1Object(1, 1, 5, B("new"))})));
}

TEST_F(ProKVXFileTest, EveryCutOfAGoodFileOpensAndLooksUpCleanly) {
  {
    TProKVXFile f(name_, true);
    Write(f, 1, 1, 0, B("aaaa"));
    Write(f, 2, 5, 1, B("bb"));
    Write(f, 1, 1, 0, B("cccccc"));  // moves behind 2/5
    Write(f, 3, 0, 2, {});
  }
  const Bytes file = Got();
  const Bytes a = V1Object(1, 1, 0, B("aaaa"));
  const Bytes b = V1Object(2, 5, 1, B("bb"));
  const Bytes a2 = V1Object(1, 1, 0, B("cccccc"));
  const Bytes c = V1Object(3, 0, 2, {});
  ASSERT_EQ(Hex(file), Hex(Concat({B("KVX1"), MarkedDeleted(a, 0), b, a2, c})));

  struct Key {
    uint16_t type, id;
    size_t header_at;  // of the first live object with the key; 0: none
  };
  const size_t b_at = 4 + a.size(), a2_at = b_at + b.size(), c_at = a2_at + a2.size();
  const Key keys[] = {{1, 1, a2_at}, {2, 5, b_at}, {3, 0, c_at}, {9, 9, 0}};
  for (size_t len = 4; len <= file.size(); ++len) {
    const Bytes piece(file.begin(), file.begin() + len);
    for (const Key& k : keys) {
      SCOPED_TRACE("len " + std::to_string(len) + " key " + std::to_string(k.type));
      Put(piece);
      std::string error;
      {
        TProKVXFile f(name_, false);
        error = KvxErrorOf([&] { Write(f, k.type, k.id, 77, {}); });
      }
      const Bytes got = Got();
      if (k.header_at != 0 && k.header_at + 20 <= len) {
        EXPECT_EQ(error, "(none)");  // found: a write of no bytes changes nothing
        EXPECT_EQ(got, piece);
      } else if (error != "(none)") {
        // Only a header cut short at the end can show the key: refused.
        EXPECT_EQ(error, "Incomplete object header");
        EXPECT_EQ(got, piece);
      } else {
        EXPECT_EQ(Hex(got), Hex(Concat({piece, V1Object(k.type, k.id, 77, {})})));
      }
    }
  }
}

TEST_F(ProKVXFileTest, LookupReadsOneHeaderPerObject) {
  test::FaultFileSystem fs;
  test::ScopedFileSystem scoped(&fs);
  TProKVXFile f(name_, true);
  for (uint16_t i = 0; i < 10; ++i) Write(f, i, i, 0, B("xy"));
  EXPECT_EQ(fs.reads(), 45);  // each new key walks every object before it
  const int64_t before = fs.reads();
  Write(f, 9, 9, 0, B("XY"));  // current: no header is read
  EXPECT_EQ(fs.reads(), before);
  Write(f, 4, 4, 0, B("XY"));  // five headers from the first
  EXPECT_EQ(fs.reads(), before + 5);
}

TEST_F(ProKVXFileTest, WritesZeroBodiesOfAnySize) {
  const int32_t kSize = 600 * 1024;
  {
    TProKVXFile f(name_, true);
    f.AppendObject(4, 5, 6, kSize);
    EXPECT_EQ(f.DataPos(), 24);
    f.AppendObject(7, 8, 9, 0);
  }
  EXPECT_EQ(Got(), Concat({B("KVX1"), V1Object(4, 5, 6, Bytes(kSize, 0)), V1Object(7, 8, 9, {})}));
}

TEST_F(ProKVXFileTest, WriteErrorsReachTheCaller) {
  // Writes of a new object: header, zero body, data.
  for (int64_t k : {2, 3, 4}) {
    SCOPED_TRACE(k);
    test::FaultFileSystem fs;
    test::ScopedFileSystem scoped(&fs);
    TProKVXFile f(name_, true);
    fs.FailWritesFrom(k);
    try {
      Write(f, 1, 1, 0, B("data"));
      FAIL() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file " + name_ + ": No space left on device");
    }
  }
}

TEST_F(ProKVXFileTest, CloseWritesEverythingAndReportsFailure) {
  TProKVXFile f(name_, true);
  Write(f, 1, 2, 3, B("abc"));
  f.Close();
  EXPECT_EQ(Got(), Concat({B("KVX1"), V1Object(1, 2, 3, B("abc"))}));

  test::FaultFileSystem fs;
  test::ScopedFileSystem scoped(&fs);
  TProKVXFile g(name_, true);
  fs.FailClose(true);
  EXPECT_THROW(g.Close(), EFileError);
}

}  // namespace
}  // namespace vorbel
