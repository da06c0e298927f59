#include "platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <aclapi.h>
#include <sddl.h>

#include "platform_win.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif
#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "stop.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
#ifndef _WIN32
using test::InChildAsUser;
#endif
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EFileError& e) {
    return e.what();
  }
  return "(no error)";
}

// Every refusal names the file, as text, and says why in plain words.
TEST(PlatformTest, OpenAndCreateErrorsSayWhy) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  ASSERT_TRUE(std::filesystem::create_directory("adir"));
  WriteFile("taken.vbl", "mine");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo("pipe.vbl", 0644), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling.vbl"), 0);
#endif
  const std::string long_name(300, 'n');
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      // A '%' in a name is text, never a format.
      {[&] { fs.Open("no%s%n.vbl", OpenMode::kRead); },
       "Cannot open file no%s%n.vbl: " + test::NoSuchFile()},
      {[&] { fs.Open("nodir/m.vbl", OpenMode::kReadWrite); },
       "Cannot open file nodir/m.vbl: " + test::NoSuchFolder()},
      {[&] { fs.Open("adir", OpenMode::kRead); }, "Cannot open file adir: Is a directory"},
      {[&] { fs.Open("adir", OpenMode::kReadWrite); }, "Cannot open file adir: Is a directory"},
      {[&] { fs.Create("adir"); }, "Cannot create file adir: Is a directory"},
      {[&] { fs.CreateNew("taken.vbl"); }, "Cannot create file taken.vbl: " + test::FileExists()},
      {[&] { fs.CreateNew("adir"); }, "Cannot create file adir: " + test::FileExists()},
#ifdef _WIN32
      // A device is no file, even where its name looks like one.
      {[&] { fs.Open("NUL", OpenMode::kRead); }, "Cannot open file NUL: Is not a regular file"},
      {[&] { fs.Open("nul.vbl", OpenMode::kReadWrite); },
       "Cannot open file nul.vbl: Is not a regular file"},
      {[&] { fs.Create("nul.vbl"); }, "Cannot create file nul.vbl: Is not a regular file"},
      // A name that is no UTF-8 cannot name a file; it is still shown as given.
      {[&] { fs.Open("bad\xff.vbl", OpenMode::kRead); },
       "Cannot open file bad\xff.vbl: " + WindowsReason(ERROR_NO_UNICODE_TRANSLATION)},
#else
      // A FIFO fails at once instead of waiting for a writer.
      {[&] { fs.Open("pipe.vbl", OpenMode::kRead); },
       "Cannot open file pipe.vbl: Is not a regular file"},
      {[&] { fs.Open(long_name, OpenMode::kRead); },
       "Cannot open file " + long_name + ": File name too long"},
      {[&] { fs.CreateNew("dangling.vbl"); }, "Cannot create file dangling.vbl: File exists"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message);
  // A name that is taken keeps what it had.
  EXPECT_EQ(ReadFile("taken.vbl"), Bytes({'m', 'i', 'n', 'e'}));
#ifdef _WIN32
  // Windows' words for a name too long for any file system.
  const std::string too_long = MessageOf([&] { fs.Open(long_name, OpenMode::kRead); });
  EXPECT_EQ(too_long.rfind("Cannot open file " + long_name + ": ", 0), 0u) << too_long;
  EXPECT_FALSE(fs.Exists("bad\xff.vbl"));
  // The console is no file either (where there is one: Wine may have none).
  const std::string console = MessageOf([&] { fs.Create("CON"); });
  EXPECT_EQ(console.rfind("Cannot create file CON: ", 0), 0u) << console;
#else
  char target[16] = {};
  EXPECT_EQ(::readlink("dangling.vbl", target, sizeof target), 7);
#endif
  EXPECT_FALSE(fs.Exists("nowhere"));
}

// A lock of another opener keeps the file from being opened, created
// over or emptied, whether that opener is this program or another one.
TEST(PlatformTest, AHeldFileCannotBeOpenedOrEmptied) {
  TempDir dir(true);
  WriteFile("map.vbl", "KVX0abcdef");
  FileSystem& fs = SystemFileSystem();
  const std::string held = "Held by another program";
  {
    auto holder = fs.Open("map.vbl", OpenMode::kRead);
    EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", OpenMode::kReadWrite); }),
              "Cannot open file map.vbl: " + held);
    EXPECT_EQ(MessageOf([&] { fs.Create("map.vbl"); }), "Cannot create file map.vbl: " + held);
  }
  EXPECT_EQ(ReadFile("map.vbl").size(), 10u);  // not emptied
  {
    // Another program's hold, through a descriptor or handle of its own (on
    // Windows one that lets every other opener in).
    const test::OtherOpener other("map.vbl");
    ASSERT_TRUE(other.holds());
    for (const OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite}) {
      EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", mode); }), "Cannot open file map.vbl: " + held);
    }
    EXPECT_EQ(MessageOf([&] { fs.Create("map.vbl"); }), "Cannot create file map.vbl: " + held);
    EXPECT_EQ(ReadFile("map.vbl").size(), 10u);  // not emptied
  }
#ifndef _WIN32
  {
    // Another program's shared lock, taken through a descriptor of its own.
    const int fd = ::open("map.vbl", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", OpenMode::kRead); }),
              "Cannot open file map.vbl: " + held);
    ::close(fd);
  }
#endif
  // Once released, Create empties it.
  auto created = fs.Create("map.vbl");
  EXPECT_EQ(created->Size(), 0);
  created->Close();
  EXPECT_TRUE(ReadFile("map.vbl").empty());
}

// A shared read, by name or in a folder, holds nothing: it opens a file
// that another opener holds, keeps no other opener out, and reads on from
// the same file while it is renamed.
TEST(PlatformTest, ASharedReadHoldsNothing) {
  TempDir dir(true);
  WriteFile("map.vbl", "KVX0abcdef");
  FileSystem& fs = SystemFileSystem();
  const std::shared_ptr<Folder> folder = fs.OpenFolder("");
  const std::pair<const char*, std::function<std::unique_ptr<FileStream>()>> opens[] = {
      {"by name", [&] { return fs.Open("map.vbl", OpenMode::kReadShared); }},
      {"in its folder", [&] { return folder->Open("map.vbl", OpenMode::kReadShared); }},
  };
  for (const auto& [how, open] : opens) {
    SCOPED_TRACE(how);
    {
      // Held as the conversion holds it; on Windows, where that hold
      // shares nothing, by a handle that shares everything.
#ifdef _WIN32
      const test::OtherOpener holder("map.vbl");
      ASSERT_TRUE(holder.holds());
#else
      const std::unique_ptr<FileStream> holder = fs.Open("map.vbl", OpenMode::kRead);
#endif
      char magic[4] = {};
      EXPECT_EQ(open()->Read(magic, 4), 4);
      EXPECT_EQ(std::string(magic, 4), "KVX0");
    }
    const std::unique_ptr<FileStream> reader = open();
    EXPECT_EQ(reader->Size(), 10);
    char bytes[10] = {};
    ASSERT_EQ(reader->Read(bytes, 4), 4);
#ifdef _WIN32
    const test::OtherOpener other("map.vbl");
    EXPECT_TRUE(other.holds());
#else
    EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", OpenMode::kReadWrite)->Close(); }), "(no error)");
#endif
    ASSERT_TRUE(fs.RenameNoReplace("map.vbl", "map.bak"));
    EXPECT_EQ(reader->Read(bytes + 4, 6), 6);
    EXPECT_EQ(std::string(bytes, 10), "KVX0abcdef");
    ASSERT_TRUE(fs.RenameNoReplace("map.bak", "map.vbl"));
  }
}

#ifndef _WIN32
// As a user without root: a read-only file opens for reading, and is still
// held against every other opener; it does not open for writing, and a
// folder without access says so. (Windows: see
// TheReadOnlyAttributeStandsForTheWriteBits.)
TEST(PlatformTest, AReadOnlyFileOpensForReadingAsAUser) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string file = dir / "r.vbl";
  WriteFile(file, "KVX0");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
  WriteFile(dir / "closed/c.vbl", "KVX0");
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(InChildAsUser([&]() -> std::string {
              FileSystem& fs = SystemFileSystem();
              std::string wrong;
              auto expect = [&](const std::string& got, const std::string& want) {
                if (got != want) wrong += "got \"" + got + "\", want \"" + want + "\"\n";
              };
              auto stream = fs.Open(file, OpenMode::kRead);
              char magic[4] = {};
              if (stream->Read(magic, 4) != 4 || std::memcmp(magic, "KVX0", 4) != 0) {
                wrong += "the read-only file reads wrong\n";
              }
              expect(MessageOf([&] { fs.Open(file, OpenMode::kRead); }),
                     "Cannot open file " + file + ": Held by another program");
              stream.reset();
              if (::geteuid() != 0) {
                expect(MessageOf([&] { fs.Open(file, OpenMode::kReadWrite); }),
                       "Cannot open file " + file + ": Permission denied");
                expect(MessageOf([&] { fs.Open(dir / "closed/c.vbl", OpenMode::kRead); }),
                       "Cannot open file " + dir / "closed/c.vbl" + ": Permission denied");
              }
              return wrong;
            }),
            "");
  if (!root)
    GTEST_SKIP() << "the closed folder is the tests' own user's; only root can run "
                    "the refusals as another user";
}
#endif

TEST(PlatformTest, ReadsFewerAtTheEndWithoutError) {
  TempDir dir(true);
  WriteFile("f", "abcdef");
  auto s = SystemFileSystem().Open("f", OpenMode::kRead);
  EXPECT_EQ(s->Size(), 6);
  char buf[16] = {};
  s->Seek(4);
  EXPECT_EQ(s->Read(buf, 16), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s->Position(), 6);
  s->Seek(100);
  EXPECT_EQ(s->Read(buf, 4), 0);
}

// The stream buffers small reads and writes; a random mix of operations must
// leave the file exactly as a plain in-memory model says.
TEST(PlatformTest, BufferedStreamMatchesAModel) {
  TempDir dir(true);
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Bytes model;
    auto s = SystemFileSystem().Create("f");
    int64_t pos = 0;
    for (int op = 0; op < 300; ++op) {
      const int kind = static_cast<int>(rng() % 7);
      // Mostly small sizes, sometimes larger than the buffer.
      const int64_t n = (rng() % 8 == 0) ? 200000 + rng() % 400000 : rng() % 64;
      if (kind == 0) {
        pos = model.empty() ? 0 : static_cast<int64_t>(rng() % (model.size() + 1));
        s->Seek(pos);
      } else if (kind == 1) {
        pos = static_cast<int64_t>(model.size());
        s->SeekEnd();
      } else if (kind == 2) {
        Bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        s->Write(data.data(), n);
        if (model.size() < static_cast<size_t>(pos + n)) model.resize(pos + n);
        if (n > 0) std::memcpy(model.data() + pos, data.data(), n);
        pos += n;
      } else if (kind == 5) {
        // Two parts written as one, or as two where the buffer takes them.
        const int64_t n2 = (rng() % 2) ? n : static_cast<int64_t>(rng() % 64);
        Bytes data(n + n2);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        s->WriteTwo(data.data(), n, data.data() + n, n2);
        if (model.size() < static_cast<size_t>(pos + n + n2)) model.resize(pos + n + n2);
        if (n + n2 > 0) std::memcpy(model.data() + pos, data.data(), n + n2);
        pos += n + n2;
      } else if (kind == 6) {
        // Space set aside changes no byte.
        const int64_t at = model.empty() ? 0 : static_cast<int64_t>(rng() % model.size());
        s->Reserve(at, std::min<int64_t>(n, static_cast<int64_t>(model.size()) - at));
        s->Seek(pos);
      } else if (kind == 3) {
        s->WriteZeros(n);
        if (model.size() < static_cast<size_t>(pos + n)) model.resize(pos + n);
        if (n > 0) std::memset(model.data() + pos, 0, n);
        pos += n;
      } else {
        Bytes got(n);
        const int64_t k = s->Read(got.data(), n);
        const int64_t want = std::max<int64_t>(0, std::min<int64_t>(n, model.size() - pos));
        ASSERT_EQ(k, want) << "round " << round << " op " << op;
        // memcmp of no bytes may still not be given the null data() of an empty vector.
        if (k > 0) {
          ASSERT_EQ(0, std::memcmp(got.data(), model.data() + pos, k));
        }
        pos += k;
      }
      ASSERT_EQ(s->Position(), pos);
      ASSERT_EQ(s->Size(), static_cast<int64_t>(model.size()));
    }
    s->Close();
    ASSERT_EQ(ReadFile("f"), model) << "round " << round;
  }
}

// A write that goes straight to the file over bytes the buffer holds leaves
// no stale copy behind: a later read gives the new bytes.
TEST(PlatformTest, ADirectWriteOverBufferedBytesIsReadBack) {
  TempDir dir(true);
  auto s = SystemFileSystem().Create("f");
  const Bytes old(300000, 0x11);
  s->Write(old.data(), static_cast<int64_t>(old.size()));
  s->Close();
  for (const bool two : {false, true}) {
    auto f = SystemFileSystem().Open("f", OpenMode::kReadWrite);
    uint8_t got[16];
    f->Seek(1000);
    ASSERT_EQ(f->Read(got, sizeof got), 16);  // the buffer now holds the bytes at 1000
    const Bytes fresh(100000, two ? 0x33 : 0x22);
    f->Seek(500);
    if (two) {
      f->WriteTwo(fresh.data(), 50000, fresh.data() + 50000, 50000);
    } else {
      f->Write(fresh.data(), static_cast<int64_t>(fresh.size()));
    }
    f->Seek(1000);
    ASSERT_EQ(f->Read(got, sizeof got), 16);
    EXPECT_EQ(got[0], fresh[0]) << (two ? "WriteTwo" : "Write");
    EXPECT_EQ(got[15], fresh[0]) << (two ? "WriteTwo" : "Write");
    f->Close();
  }
}

TEST(PlatformTest, RenameNeverReplaces) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  WriteFile("a.vbl", "old");
  ASSERT_TRUE(fs.RenameNoReplace("a.vbl", "a.bak"));
  EXPECT_FALSE(test::FileExists("a.vbl"));
  EXPECT_EQ(ReadFile("a.bak"), Bytes({'o', 'l', 'd'}));

  // Every kind of thing under the new name stops the rename, and both
  // names keep what they had.
  WriteFile("b.vbl", "mine");
  WriteFile("file", "other");
  ASSERT_TRUE(std::filesystem::create_directory("dir"));
  std::vector<std::string> targets = {"file", "dir"};
#ifndef _WIN32
  ASSERT_EQ(::symlink("file", "link"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  targets.insert(targets.end(), {"link", "dangling"});
  EXPECT_TRUE(fs.Exists("dangling"));
#else
  // Names differ only in case on Windows: "FILE" is the file "file", and
  // the file's own name under another case is no free name either. (Links
  // there need a privilege that a user does not have.)
  targets.push_back("FILE");
  targets.push_back("B.VBL");
#endif
  const std::vector<std::string> names = test::ListDir(".");
  for (const std::string& target : targets) {
    EXPECT_FALSE(fs.RenameNoReplace("b.vbl", target)) << target;
    EXPECT_EQ(ReadFile("b.vbl"), Bytes({'m', 'i', 'n', 'e'})) << target;
  }
  EXPECT_EQ(ReadFile("file"), Bytes({'o', 't', 'h', 'e', 'r'}));
  EXPECT_EQ(test::ListDir("."), names);
  EXPECT_FALSE(fs.RenameNoReplace("missing", "x"));
  EXPECT_FALSE(fs.Exists("x"));
}

#ifndef _WIN32
// The access of a file on POSIX: owner, bits, extended attributes and
// access control lists, and a user without root. (Windows: see
// TheSecurityDescriptorCarriesOver.)

// The bytes of an access control list as the system stores it: version 2,
// then one entry (tag u16, permissions u16, id u32) per line, in tag order.
Bytes AclBytes(std::initializer_list<std::array<uint32_t, 3>> entries) {
  Bytes b;
  test::AppendU32(b, 2);
  for (const auto& [tag, perm, id] : entries) {
    test::AppendU16(b, static_cast<uint16_t>(tag));
    test::AppendU16(b, static_cast<uint16_t>(perm));
    test::AppendU32(b, id);
  }
  return b;
}
constexpr uint32_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10,
                   kAclOther = 0x20, kAclUndefinedId = 0xFFFFFFFF;
constexpr const char* kAclAccess = "system.posix_acl_access";
constexpr const char* kAclDefault = "system.posix_acl_default";

std::string Attribute(const std::string& name, const char* attr) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(name.c_str(), attr, value.data(), value.size());
  if (n < 0) return "(none)";
  value.resize(static_cast<size_t>(n));
  return value;
}

// Where the temporary folder's file system keeps user attributes and access
// control lists; the reason for a skip otherwise.
std::string NoAttributesHere(const std::string& probe) {
  WriteFile(probe, "x");
  if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0) {
    return std::string("no user attributes here: ") + std::strerror(errno);
  }
  const Bytes acl = AclBytes({{kAclUserObj, 6, kAclUndefinedId},
                              {kAclGroupObj, 4, kAclUndefinedId},
                              {kAclOther, 4, kAclUndefinedId}});
  if (::setxattr(probe.c_str(), kAclAccess, acl.data(), acl.size(), 0) != 0) {
    return std::string("no access control lists here: ") + std::strerror(errno);
  }
  ::unlink(probe.c_str());
  return "";
}

// A new file gets every part of another's access: the owner (as root), the
// permission bits and the extended attributes, with the access control
// list's mask where it was, not widened by the group bits.
TEST(PlatformTest, AccessCopiesOwnerBitsAndAttributes) {
  TempDir dir(true);
  if (const std::string why = NoAttributesHere("probe"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const bool root = ::geteuid() == 0;
  WriteFile("old.vbl", "KVX0");
  // user 1234 may read; the owning group may not, the mask allows reading.
  const Bytes acl = AclBytes({{kAclUserObj, 6, kAclUndefinedId},
                              {kAclUser, 4, 1234},
                              {kAclGroupObj, 0, kAclUndefinedId},
                              {kAclMask, 4, kAclUndefinedId},
                              {kAclOther, 0, kAclUndefinedId}});
  ASSERT_EQ(::setxattr("old.vbl", kAclAccess, acl.data(), acl.size(), 0), 0);
  ASSERT_EQ(::setxattr("old.vbl", "user.note", "moor\0map", 8, 0), 0);
  if (root) {
    ASSERT_EQ(::chown("old.vbl", test::kNobody, test::kNobody), 0);
  }
  struct stat old_st;
  ASSERT_EQ(::stat("old.vbl", &old_st), 0);
  ASSERT_EQ(old_st.st_mode & 0777, 0640u);  // the group bits show the mask

  FileSystem& fs = SystemFileSystem();
  auto old_file = fs.Open("old.vbl", OpenMode::kRead);
  const FileAccess access = old_file->Access();
  EXPECT_EQ(access.owner, old_st.st_uid);
  EXPECT_EQ(access.permissions, 0640u);
  auto new_file = fs.CreateNew("new.vbl");
  new_file->Write("KVX1", 4);
  new_file->SetAccess(access);
  new_file->Close();

  struct stat st;
  ASSERT_EQ(::stat("new.vbl", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, old_st.st_uid);
  EXPECT_EQ(st.st_gid, old_st.st_gid);
  EXPECT_EQ(Attribute("new.vbl", kAclAccess), std::string(acl.begin(), acl.end()));
  EXPECT_EQ(Attribute("new.vbl", "user.note"), std::string("moor\0map", 8));
}

// A file created new is private until its access is set; a list it takes
// from its folder's default goes when the original has none.
TEST(PlatformTest, ANewFileIsPrivateUntilItsAccessIsSet) {
  TempDir dir(true);
  if (const std::string why = NoAttributesHere("probe"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const mode_t old_mask = ::umask(022);
  ASSERT_EQ(::mkdir("shared", 0777), 0);
  const Bytes inherited = AclBytes({{kAclUserObj, 7, kAclUndefinedId},
                                    {kAclUser, 7, 1234},
                                    {kAclGroupObj, 7, kAclUndefinedId},
                                    {kAclMask, 7, kAclUndefinedId},
                                    {kAclOther, 5, kAclUndefinedId}});
  ASSERT_EQ(::setxattr("shared", kAclDefault, inherited.data(), inherited.size(), 0), 0);
  WriteFile("shared/old.vbl", "KVX0");
  ASSERT_EQ(::removexattr("shared/old.vbl", kAclAccess), 0);
  ASSERT_EQ(::chmod("shared/old.vbl", 0604), 0);

  FileSystem& fs = SystemFileSystem();
  auto new_file = fs.CreateNew("shared/new.vbl");
  struct stat st;
  ASSERT_EQ(::stat("shared/new.vbl", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by others while it is written";
  new_file->SetAccess(fs.Open("shared/old.vbl", OpenMode::kRead)->Access());
  new_file->Close();
  ::umask(old_mask);
  ASSERT_EQ(::stat("shared/new.vbl", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(Attribute("shared/new.vbl", kAclAccess), "(none)");
}

// A user cannot give its file another owner: the rest is copied and the
// owner stays the user, without an error.
TEST(PlatformTest, AsAUserTheOwnerStaysWithoutAnError) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string old_name = dir / "old.vbl", new_name = dir / "new.vbl";
  WriteFile(old_name, "KVX0");
  ASSERT_EQ(::chmod(old_name.c_str(), 0444), 0);
  EXPECT_EQ(InChildAsUser([&]() -> std::string {
              FileSystem& fs = SystemFileSystem();
              auto new_file = fs.CreateNew(new_name);
              new_file->SetAccess(fs.Open(old_name, OpenMode::kRead)->Access());
              new_file->Close();
              struct stat st;
              if (::stat(new_name.c_str(), &st) != 0) return "no new file";
              if ((st.st_mode & 0777) != 0444) return "mode " + std::to_string(st.st_mode & 0777);
              if (st.st_uid != ::geteuid()) return "the owner changed";
              return "";
            }),
            "");
}

#endif  // the access of a file on POSIX

#ifndef _WIN32
// (Windows: see SymbolicLinksLeadToTheirFile.)
TEST(PlatformTest, LinksLeadToTheirFile) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::mkdir("adir", 0755), 0);
  WriteFile("real.vbl", "KVX0");
  ASSERT_EQ(::symlink("l2", "sub/l1"), 0);           // relative to its own folder
  ASSERT_EQ(::symlink("../real.vbl", "sub/l2"), 0);  // and out of it
  const std::string absolute = dir / "real.vbl";
  ASSERT_EQ(::symlink(absolute.c_str(), "abs.vbl"), 0);
  ASSERT_EQ(::symlink("gone.vbl", "dangling.vbl"), 0);
  ASSERT_EQ(::symlink("adir", "todir.vbl"), 0);
  ASSERT_EQ(::symlink("loop2", "loop1"), 0);
  ASSERT_EQ(::symlink("loop1", "loop2"), 0);
  const struct {
    std::string name, leads_to;
  } leads[] = {
      {"real.vbl", "real.vbl"}, {"missing.vbl", "missing.vbl"},  // the open that follows tells
      {"adir", "adir"},         {"sub/l1", "sub/../real.vbl"},  {"abs.vbl", absolute},
  };
  for (const auto& c : leads) EXPECT_EQ(fs.ResolveLinks(c.name), c.leads_to) << c.name;
  const struct {
    std::string name, message;
  } refusals[] = {
      {"dangling.vbl", "Cannot open file dangling.vbl: It links to gone.vbl, which does not exist"},
      {"todir.vbl", "Cannot open file todir.vbl: It links to adir, which is not a regular file"},
      {"loop1", "Cannot open file loop1: Too many levels of symbolic links"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(MessageOf([&] { fs.ResolveLinks(c.name); }), c.message);
  }
}

// Another program that writes through a descriptor of its own, past the
// lock, or changes the file's access, changes the file from what it was at
// the open; reading does not. (Windows, where nobody else may open the
// file for writing meanwhile: see AChangeOfTheHeldFileShowsSinceTheOpen.)
TEST(PlatformTest, AChangeByAnotherProgramShowsSinceTheOpen) {
  TempDir dir(true);
  // An old modification time, as maps have: a change now is a later one,
  // whatever the grain of the file system's clock.
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"nothing", [] {}},
      {"a byte in place",
       [] {
         const int fd = ::open("m.vbl", O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(fd, "X", 1, 5), 1);
         ::close(fd);
       }},
      {"a byte more",
       [] {
         const int fd = ::open("m.vbl", O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_EQ(::write(fd, "Y", 1), 1);
         ::close(fd);
       }},
      {"its bits", [] { ASSERT_EQ(::chmod("m.vbl", 0600), 0); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    WriteFile("m.vbl", "KVX0abcdef");
    ASSERT_EQ(::chmod("m.vbl", 0644), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, "m.vbl", old_times, 0), 0);
    auto stream = SystemFileSystem().Open("m.vbl", OpenMode::kRead);
    const FileIdentity opened = stream->Identity();
    EXPECT_EQ(opened.size, 10);
    EXPECT_EQ(opened.modified_ns, int64_t{946684800} * 1000000000);
    char buf[10];
    stream->Read(buf, sizeof buf);
    c.change();
    EXPECT_EQ(stream->ChangedSinceOpen(), std::string(c.what) != "nothing");
    EXPECT_EQ(stream->Identity(), opened);  // always as at the open
  }
}

#endif

// Removal takes only the file that was created: another file that has
// come under the name meanwhile stays.
TEST(PlatformTest, RemoveTakesOnlyTheFileItself) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  FileIdentity ours;
  {
    auto created = fs.CreateNew("n.vbl");
    ours = created->Identity();
  }
  std::filesystem::rename("n.vbl", "moved.vbl");
  WriteFile("n.vbl", "another program's");
  EXPECT_FALSE(fs.Remove("n.vbl", ours));
  EXPECT_EQ(ReadFile("n.vbl").size(), 17u);
  EXPECT_FALSE(fs.Remove("nothing.vbl", ours));
  EXPECT_TRUE(fs.Remove("moved.vbl", ours));
  EXPECT_FALSE(fs.Exists("moved.vbl"));
}

TEST(PlatformTest, SyncReachesTheFileAndItsFolder) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  auto s = fs.CreateNew("sub/m.vbl");
  s->Write("KVX1", 4);
  s->Sync();  // the buffered bytes first
  EXPECT_EQ(std::filesystem::file_size("sub/m.vbl"), 4u);
  fs.SyncFolder("sub/m.vbl");
  fs.SyncFolder("m.vbl");
  const std::string gone = MessageOf([&] { fs.SyncFolder("gone/m.vbl"); });
#ifdef _WIN32
  fs.SyncFolder(dir.path() + "\\sub\\m.vbl");
  EXPECT_TRUE(gone == "Cannot write folder gone/: " + test::NoSuchFile() ||
              gone == "Cannot write folder gone/: " + test::NoSuchFolder())
      << gone;
#else
  EXPECT_EQ(gone, "Cannot write folder gone/: No such file or directory");
#endif
}

#ifndef _WIN32
// (Windows has no file size limit: its AFailedWriteIsReported writes past
// anything a disk holds.)

// A write the disk does not take is reported with the system's reason. The
// file size limit plays the full disk, in a child so the test keeps its own.
TEST(PlatformTest, AFailedWriteIsReported) {
  TempDir dir(true);
  for (int64_t size : {int64_t{100}, int64_t{1} << 20, int64_t{-1} << 20}) {
    // buffered, straight through, and in two parts (negative) that the
    // disk takes only in part
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      std::string msg;
      try {
        auto s = SystemFileSystem().Create("big.bin");
        Bytes data(static_cast<size_t>(std::abs(size)), 'x');
        for (int i = 0; i < 100; ++i) {
          if (size < 0) {
            s->WriteTwo(data.data(), 1000, data.data(), -size);
          } else {
            s->Write(data.data(), size);
          }
        }
        s->Close();
      } catch (const EFileError& e) {
        msg = e.what();
      }
      ::_exit(msg == "Cannot write file big.bin: File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "size " << size;
  }
}

#endif

TEST(StopTest, ACheckpointReportsProgressAndStopsOnlyWhenAsked) {
  std::vector<std::pair<int64_t, int64_t>> seen;
  const ProgressObserver previous =
      SetProgressObserver([&](int64_t done, int64_t total) { seen.emplace_back(done, total); });
  Checkpoint(1, 10);
  RequestStop();
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(StopSignal(), 0);
  RequestStop(SIGTERM);  // a signal replaces the program's own request
  RequestStop(SIGINT);   // but the first signal stands
  RequestStop();
  int stopped_by = -1;
  try {
    Checkpoint(5, 10);
  } catch (const EStopped& e) {
    stopped_by = e.Signal();
  }
  EXPECT_EQ(stopped_by, SIGTERM);
  ClearStop();
  EXPECT_FALSE(StopRequested());
  Checkpoint(10, 10);
  SetProgressObserver(previous);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {5, 10}, {10, 10}}));
}

#ifndef _WIN32
// The POSIX signals, in children made with fork. (Windows: see
// ConsoleEventsAskForAStopOnlyInAStretch.)

// Runs body in a child process and returns its wait status.
int StatusOfChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Each stop signal, sent to the program by itself: in a stoppable stretch
// it asks for a stop and the program goes on; outside one it ends the
// program as the signal does; one ignored from the start stays ignored.
TEST(StopTest, SignalsAskForAStopOnlyInAStretch) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    const int in_stretch = StatusOfChild([sig] {
      InstallStopSignals();
      StoppableStretch stretch;
      ::raise(sig);
      if (StopSignal() != sig) return 3;
      try {
        Checkpoint(0, 1);
      } catch (const EStopped& e) {
        return e.Signal() == sig ? 0 : 4;
      }
      return 5;
    });
    EXPECT_TRUE(WIFEXITED(in_stretch) && WEXITSTATUS(in_stretch) == 0) << in_stretch;

    const int outside = StatusOfChild([sig] {
      InstallStopSignals();
      { StoppableStretch ended; }
      ::raise(sig);
      return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(outside) && WTERMSIG(outside) == sig) << outside;

    const int ignored = StatusOfChild([sig] {
      ::signal(sig, SIG_IGN);
      InstallStopSignals();
      ::raise(sig);
      return StopRequested() ? 6 : 0;
    });
    EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 0) << ignored;

    // After a stop, the program ends as the signal would have ended it,
    // its handler installed or not.
    const int ended = StatusOfChild([sig]() -> int {
      InstallStopSignals();
      EndAsSignal(sig);
    });
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == sig) << ended;
  }
}

#else  // Windows

DWORD Attributes(const std::string& name) { return ::GetFileAttributesW(WidenUtf8(name).c_str()); }

FileAccess WithPermissions(uint32_t bits) {
  FileAccess access;
  access.permissions = bits;
  return access;
}

// Windows has no permission bits: the read-only attribute stands for the
// write bits in Access and SetAccess. A read-only file opens for reading,
// held against every other opener, and is still removed by its identity.
TEST(PlatformTest, TheReadOnlyAttributeStandsForTheWriteBits) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  FileIdentity made;
  {
    auto s = fs.CreateNew("f");
    EXPECT_EQ(s->Access().permissions, 0666u);
    s->Write("abc", 3);
    s->SetAccess(WithPermissions(0444));
    s->Write("d", 1);  // the handle keeps its write access
    made = s->Identity();
    s->Close();
  }
  EXPECT_TRUE(Attributes("f") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadFile("f"), Bytes({'a', 'b', 'c', 'd'}));
  {
    auto r = fs.Open("f", OpenMode::kRead);
    EXPECT_EQ(r->Access().permissions, 0444u);
    EXPECT_EQ(MessageOf([&] { fs.Open("f", OpenMode::kRead); }),
              "Cannot open file f: Held by another program");
  }
  if (!test::MayWriteReadOnlyFiles()) {  // Wine run by root may
    EXPECT_EQ(MessageOf([&] { fs.Open("f", OpenMode::kReadWrite); }),
              "Cannot open file f: " + test::AccessDenied());
  }
  EXPECT_TRUE(fs.Remove("f", made));
  EXPECT_FALSE(fs.Exists("f"));

  // Any write bit clears the attribute again.
  auto t = fs.CreateNew("g");
  t->SetAccess(WithPermissions(0400));
  t->SetAccess(WithPermissions(0640));
  EXPECT_EQ(t->Access().permissions, 0666u);  // as at the open
  t->Close();
  EXPECT_FALSE(Attributes("g") & FILE_ATTRIBUTE_READONLY);
}

// The system's reasons are Windows' own words, in one line, without the
// full stop that the message they go into goes on after.
TEST(PlatformTest, MessagesCarryWindowsReasons) {
  for (const DWORD code : {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_SHARING_VIOLATION},
                           DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND}}) {
    const std::string reason = WindowsReason(code);
    SCOPED_TRACE(std::to_string(code) + ": " + reason);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(reason.back(), '.');
    EXPECT_EQ(reason.rfind("Windows error", 0), std::string::npos) << "no text found";
    EXPECT_EQ(WindowsFileError("write", "m%s.vbl", code).what(),
              "Cannot write file m%s.vbl: " + reason);
  }
  EXPECT_EQ(WindowsReason(0xE0001234), "Windows error 3758101044");
}

// A write that the system refuses (here one far past anything a disk
// holds) raises the write error with Windows' reason, buffered or not.
TEST(PlatformTest, AFailedWriteIsReported) {
  TempDir dir(true);
  for (int64_t size : {int64_t{100}, int64_t{1} << 20}) {  // buffered, and straight through
    SCOPED_TRACE(size);
    auto s = SystemFileSystem().Create("big.bin");
    const Bytes data(size, 'x');
    s->Seek(int64_t{1} << 62);
    const std::string msg = MessageOf([&] {
      s->Write(data.data(), size);
      s->Close();
    });
    EXPECT_EQ(msg.rfind("Cannot write file big.bin: ", 0), 0u) << msg;
    EXPECT_GT(msg.size(), std::string("Cannot write file big.bin: ").size()) << msg;
  }
}

// Names are UTF-8 in the program and UTF-16 on the disk.
TEST(PlatformTest, NamesAreUtf8) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  const std::string name = "K\xc3\xbcste \xe2\x98\x83.vbl";  // "Küste", a space, a snowman
  auto s = fs.CreateNew(name);
  s->Write("KVX0", 4);
  s->Close();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(L"K\u00fcste \u2603.vbl")));
  EXPECT_TRUE(fs.Exists(name));
  EXPECT_EQ(fs.ResolveLinks(name), name);
  EXPECT_EQ(fs.Open(name, OpenMode::kRead)->Size(), 4);
  ASSERT_TRUE(fs.RenameNoReplace(name, "\xe2\x98\x83.bak"));
  EXPECT_EQ(test::ListDir("."), std::vector<std::string>{"\xe2\x98\x83.bak"});
  const FileIdentity backup = fs.Open("\xe2\x98\x83.bak", OpenMode::kRead)->Identity();
  EXPECT_TRUE(fs.Remove("\xe2\x98\x83.bak", backup));
  EXPECT_EQ(test::ListDir("."), std::vector<std::string>{});
}

// A name longer than the plain form allows (MAX_PATH, 260) works in every
// call, relative to the current directory or absolute.
TEST(PlatformTest, LongNamesWork) {
  TempDir dir(true);
  std::string deep;
  for (int i = 0; i < 6; ++i) {
    deep += std::string(50, static_cast<char>('a' + i)) + "/";
    ASSERT_TRUE(std::filesystem::create_directory(test::PathOf(deep)));
  }
  FileSystem& fs = SystemFileSystem();
  for (const std::string& base : {deep, dir.path() + "/" + deep}) {
    SCOPED_TRACE(base.size());
    const std::string map = base + "map.vbl", bak = base + "map.bak";
    FileIdentity made;
    {
      auto s = fs.CreateNew(map);
      s->Write("KVX0", 4);
      s->SetAccess(s->Access());
      s->Sync();
      made = s->Identity();
      s->Close();
    }
    fs.SyncFolder(map);
    EXPECT_TRUE(fs.Exists(map));
    EXPECT_EQ(fs.ResolveLinks(map), map);
    EXPECT_EQ(fs.Open(map, OpenMode::kReadWrite)->Size(), 4);
    ASSERT_TRUE(fs.RenameNoReplace(map, bak));
    EXPECT_FALSE(fs.Exists(map));
    char magic[4] = {};
    EXPECT_EQ(fs.Open(bak, OpenMode::kRead)->Read(magic, 4), 4);
    EXPECT_EQ(std::string(magic, 4), "KVX0");
    EXPECT_TRUE(fs.Remove(bak, made));
    EXPECT_FALSE(fs.Exists(bak));
  }
}

// Gives name the last write time of 1 January 2000, as maps long unchanged
// have: a change now is a later one, whatever the grain of the clock.
void MakeOld(const std::string& name) {
  const HANDLE handle = ::CreateFileW(WidenUtf8(name).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME old{};
  const uint64_t ticks = 125911584000000000;  // 100 ns since 1601
  old.dwLowDateTime = static_cast<DWORD>(ticks),
  old.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &old));
  ::CloseHandle(handle);
}

// Nobody else may open a held file for its bytes on Windows; its attributes
// and times may still be set from outside, and they show, as the stream's
// own writes do; reading does not.
TEST(PlatformTest, AChangeOfTheHeldFileShowsSinceTheOpen) {
  TempDir dir(true);
  const struct {
    const char* what;
    std::function<void(FileStream&)> change;
  } changes[] = {
      {"nothing", [](FileStream&) {}},
      {"a byte of its own",
       [](FileStream& s) {
         s.Seek(5);
         s.Write("X", 1);
         s.Flush();
       }},
      {"its read-only attribute, from outside",
       [](FileStream&) { EXPECT_TRUE(::SetFileAttributesW(L"m.vbl", FILE_ATTRIBUTE_READONLY)); }},
      {"its time, from outside", [](FileStream&) { MakeOld("m.vbl"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    ::SetFileAttributesW(L"m.vbl", FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(L"m.vbl");
    WriteFile("m.vbl", "KVX0abcdef");
    // The new time of the last case is the old one of the others.
    if (std::string(c.what) != "its time, from outside") MakeOld("m.vbl");
    auto stream = SystemFileSystem().Open("m.vbl", OpenMode::kReadWrite);
    const FileIdentity opened = stream->Identity();
    EXPECT_EQ(opened.size, 10);
    char buf[10];
    EXPECT_EQ(stream->Read(buf, sizeof buf), 10);
    // Another program cannot write the bytes.
    const HANDLE writer = ::CreateFileW(L"m.vbl", GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    c.change(*stream);
    EXPECT_EQ(stream->ChangedSinceOpen(), std::string(c.what) != "nothing");
    EXPECT_EQ(stream->Identity(), opened);  // always as at the open
  }
  ::SetFileAttributesW(L"m.vbl", FILE_ATTRIBUTE_NORMAL);
}

// A new file is its user's alone until its access is set: every entry of
// its list is for the user (or the system itself, which Wine adds).
TEST(PlatformTest, ANewFileIsPrivateUntilItsAccessIsSet) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  auto s = fs.CreateNew("new.vbl");
  ASSERT_EQ(test::ListOf("new.vbl").rfind("D:", 0), 0u) << test::ListOf("new.vbl");
  EXPECT_EQ(test::OthersInList("new.vbl"), "") << test::ListOf("new.vbl");
  s->Close();
}

// Where this system keeps a list as it is set; the reason for a skip
// otherwise. (Wine keeps of a list only what the mode bits of the file can
// hold.)
std::string NoListsHere(const std::string& probe, const std::string& list) {
  WriteFile(probe, "x");
  if (!test::SetList(probe, list)) return "cannot set an access control list here";
  if (test::ListOf(probe) != list) {
    return "this system does not keep an access control list as it is set: " + test::ListOf(probe) +
           " for " + list;
  }
  return "";
}

// A new file gets the original's list: one of its own (protected from its
// folder's), or the folder's as the original had it; and its owner.
TEST(PlatformTest, TheSecurityDescriptorCarriesOver) {
  TempDir dir(true);
  const std::string own = "D:P(A;;FA;;;" + test::UserSid() + ")(A;;FR;;;BU)";
  if (const std::string why = NoListsHere("probe", own); !why.empty()) GTEST_SKIP() << why;
  FileSystem& fs = SystemFileSystem();
  WriteFile("inherits.vbl", "KVX0");
  for (const char* name : {"probe", "inherits.vbl"}) {
    SCOPED_TRACE(name);
    auto made = fs.CreateNew("new.vbl");
    made->SetAccess(fs.Open(name, OpenMode::kRead)->Access());
    made->Close();
    EXPECT_EQ(test::DescriptorOf("new.vbl"), test::DescriptorOf(name));
    ::DeleteFileW(L"new.vbl");
  }
}

// Makes a symbolic link; false where the system lets no user make one
// (Windows without its developer mode) or makes none (Wine).
bool MakeLink(const std::string& target, const std::string& link, bool folder = false) {
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!::CreateSymbolicLinkW(WidenUtf8(link).c_str(), WidenUtf8(target).c_str(), flags)) {
    return false;
  }
  const DWORD attributes = Attributes(link);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The reparse data of a link as the system gives it: the header, a
// symbolic link's flags, the substitute name, then the print name.
std::string ReparseData(ULONG tag, const std::wstring& substitute, const std::wstring& print,
                        ULONG flags = 0) {
  std::string data;
  auto put = [&](const void* p, size_t n) { data.append(static_cast<const char*>(p), n); };
  const auto bytes = [](const std::wstring& w) { return static_cast<USHORT>(w.size() * 2); };
  const USHORT tail = static_cast<USHORT>((tag == IO_REPARSE_TAG_SYMLINK ? 4 : 0) + 8 +
                                          bytes(substitute) + bytes(print));
  const USHORT fields[] = {tail, 0, 0, bytes(substitute), bytes(substitute), bytes(print)};
  put(&tag, sizeof tag);
  put(fields, sizeof fields);
  if (tag == IO_REPARSE_TAG_SYMLINK) put(&flags, sizeof flags);
  put(substitute.data(), bytes(substitute));
  put(print.data(), bytes(print));
  return data;
}

// What the links' own data say, for the links that Wine cannot make.
TEST(PlatformTest, TheDataOfALinkSayWhereItLeads) {
  const struct {
    const char* what;
    std::string data;
    std::string leads_to;  // "" for no link
  } cases[] = {
      {"a relative link, from its folder",
       ReparseData(IO_REPARSE_TAG_SYMLINK, L"..\\real.vbl", L"..\\real.vbl", 1),
       "sub\\..\\real.vbl"},
      {"an absolute link",
       ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\m\\r.vbl", L"C:\\m\\r.vbl"), "C:\\m\\r.vbl"},
      {"an absolute link without a print name",
       ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\m\\r.vbl", L""), "C:\\m\\r.vbl"},
      {"a link to a share", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\UNC\\srv\\s\\r.vbl", L""),
       "\\\\srv\\s\\r.vbl"},
      {"a junction", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\D:\\store", L""), "D:\\store"},
      {"a file of the cloud", ReparseData(0x9000001A, L"x", L"x"), ""},
      {"data cut short", ReparseData(IO_REPARSE_TAG_SYMLINK, L"r.vbl", L"r.vbl").substr(0, 18), ""},
      {"names past the data", ReparseData(IO_REPARSE_TAG_SYMLINK, L"r.vbl", L"r.vbl").substr(0, 24),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target = "(none)";
    EXPECT_EQ(LinkTargetOf(c.data, "sub\\l2", &target), !c.leads_to.empty());
    if (!c.leads_to.empty()) {
      EXPECT_EQ(target, c.leads_to);
    }
  }
}

TEST(PlatformTest, SymbolicLinksLeadToTheirFile) {
  TempDir dir(true);
  if (!MakeLink("nowhere", "probe")) GTEST_SKIP() << "this system makes no symbolic links here";
  FileSystem& fs = SystemFileSystem();
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  ASSERT_TRUE(std::filesystem::create_directory("adir"));
  WriteFile("real.vbl", "KVX0");
  ASSERT_TRUE(MakeLink("l2", "sub\\l1"));  // relative to its own folder
  ASSERT_TRUE(MakeLink("..\\real.vbl", "sub\\l2"));
  ASSERT_TRUE(MakeLink(dir.path() + "\\real.vbl", "abs.vbl"));
  ASSERT_TRUE(MakeLink("gone.vbl", "dangling.vbl"));
  ASSERT_TRUE(MakeLink("adir", "todir.vbl", true));
  for (const char* name : {"real.vbl", "missing.vbl", "adir"}) {
    EXPECT_EQ(fs.ResolveLinks(name), name);
  }
  for (const char* name : {"sub\\l1", "abs.vbl"}) {
    const std::string end = fs.ResolveLinks(name);
    EXPECT_TRUE(std::filesystem::equivalent(test::PathOf(end), "real.vbl")) << name << ": " << end;
  }
  EXPECT_EQ(MessageOf([&] { fs.ResolveLinks("dangling.vbl"); }),
            "Cannot open file dangling.vbl: It links to gone.vbl, which does not exist");
  const std::string to_folder = MessageOf([&] { fs.ResolveLinks("todir.vbl"); });
  EXPECT_EQ(to_folder.rfind("Cannot open file todir.vbl: It links to ", 0), 0u) << to_folder;
  EXPECT_TRUE(to_folder.ends_with("adir, which is not a regular file")) << to_folder;
  // A link under the new name is a name taken.
  EXPECT_EQ(MessageOf([&] { fs.CreateNew("dangling.vbl"); }),
            "Cannot create file dangling.vbl: " + test::FileExists());
}

// The console's events, as the system hands them to the program: within a
// stoppable stretch Ctrl-C and Ctrl-Break ask for a stop with their signal
// and the program goes on; outside one every event ends the program as the
// console's own handling does, with STATUS_CONTROL_C_EXIT.
TEST(StopTest, ConsoleEventsAskForAStopOnlyInAStretch) {
  for (const auto& [event, sig] : {std::pair{DWORD{CTRL_C_EVENT}, kSignalOfCtrlC},
                                   std::pair{DWORD{CTRL_BREAK_EVENT}, kSignalOfCtrlBreak}}) {
    StoppableStretch stretch;
    EXPECT_TRUE(OnConsoleEvent(event));
    EXPECT_EQ(StopSignal(), sig);
    ClearStop();
  }
  EXPECT_FALSE(OnConsoleEvent(0x1234));
  EXPECT_FALSE(StopRequested());
  const int stopped = static_cast<int>(kStoppedExitStatus);
  for (const DWORD event :
       {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    EXPECT_EXIT(OnConsoleEvent(event), ::testing::ExitedWithCode(stopped), "");
  }
  // The console's closing within a stretch: the handler asks for the stop
  // and keeps the system from ending the program until the program, at its
  // safe point, has ended itself.
  EXPECT_EXIT(
      {
        StoppableStretch stretch;
        std::thread([] { OnConsoleEvent(CTRL_CLOSE_EVENT); }).detach();
        while (!StopRequested()) ::Sleep(1);
        ::Sleep(50);
        if (StopSignal() != kSignalOfClose) ::ExitProcess(3);
        EndAsSignal(StopSignal());
      },
      ::testing::ExitedWithCode(stopped), "");
}
#endif

}  // namespace
}  // namespace vorbel
