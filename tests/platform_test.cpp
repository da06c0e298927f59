#include "platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform_win.h"
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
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

TEST(PlatformTest, OpenErrorsNameTheFileAsText) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  // A '%' in a name is text, never a format.
  EXPECT_EQ(MessageOf([&] { fs.Open("no%s%n.vbl", OpenMode::kRead); }),
            "Cannot open file no%s%n.vbl");
  ASSERT_TRUE(std::filesystem::create_directory("adir"));
  EXPECT_EQ(MessageOf([&] { fs.Open("adir", OpenMode::kRead); }), "Cannot open file adir");
  EXPECT_EQ(MessageOf([&] { fs.Create("adir"); }), "Cannot create file adir");
#ifdef _WIN32
  // A device is no file, even where its name looks like one.
  for (const char* device : {"NUL", "CON", "nul.vbl"}) {
    EXPECT_EQ(MessageOf([&] { fs.Open(device, OpenMode::kRead); }),
              std::string("Cannot open file ") + device);
    EXPECT_EQ(MessageOf([&] { fs.Create(device); }), std::string("Cannot create file ") + device);
  }
  // A name that is no UTF-8 cannot name a file; it is still shown as given.
  EXPECT_EQ(MessageOf([&] { fs.Open("bad\xff.vbl", OpenMode::kRead); }),
            "Cannot open file bad\xff.vbl");
  EXPECT_FALSE(fs.Exists("bad\xff.vbl"));
#else
  // A FIFO must fail at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo("pipe.vbl", 0644), 0);
  EXPECT_EQ(MessageOf([&] { fs.Open("pipe.vbl", OpenMode::kRead); }), "Cannot open file pipe.vbl");
#endif
}

TEST(PlatformTest, AHeldFileCannotBeOpenedOrEmptied) {
  TempDir dir(true);
  WriteFile("map.vbl", "KVX0abcdef");
  FileSystem& fs = SystemFileSystem();
  {
    auto held = fs.Open("map.vbl", OpenMode::kRead);
    EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", OpenMode::kReadWrite); }),
              "Cannot open file map.vbl");
    EXPECT_EQ(MessageOf([&] { fs.Create("map.vbl"); }), "Cannot create file map.vbl");
  }
  EXPECT_EQ(ReadFile("map.vbl").size(), 10u);  // not emptied
  // Once released, Create empties it.
  auto created = fs.Create("map.vbl");
  EXPECT_EQ(created->Size(), 0);
  created->Close();
  EXPECT_TRUE(ReadFile("map.vbl").empty());
}

// The same for a file that another program holds, whatever sharing it
// allows on Windows.
TEST(PlatformTest, AFileAnotherProgramHoldsCannotBeOpenedOrEmptied) {
  TempDir dir(true);
  WriteFile("map.vbl", "KVX0abcdef");
  FileSystem& fs = SystemFileSystem();
  test::OtherOpener other("map.vbl");
  ASSERT_TRUE(other.holds());
  for (const OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite}) {
    EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", mode); }), "Cannot open file map.vbl");
  }
  EXPECT_EQ(MessageOf([&] { fs.Create("map.vbl"); }), "Cannot create file map.vbl");
  EXPECT_EQ(ReadFile("map.vbl").size(), 10u);  // not emptied
}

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
      const int kind = static_cast<int>(rng() % 5);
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
  // Links on Windows need a privilege that a user does not have.
  ASSERT_EQ(::symlink("file", "link"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  targets.insert(targets.end(), {"link", "dangling"});
  EXPECT_TRUE(fs.Exists("dangling"));
#else
  // Names differ only in case on Windows: "FILE" is the file "file", and
  // the file's own name under another case is no free name either.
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

TEST(PlatformTest, PermissionsCanBeReadAndSet) {
  TempDir dir(true);
  auto s = SystemFileSystem().Create("f");
  s->SetPermissions(0640);
  EXPECT_EQ(s->Permissions(), 0640u);
  s->Close();
  struct stat st;
  ASSERT_EQ(::stat("f", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A write the disk does not take is reported with the system's reason. The
// file size limit plays the full disk, in a child so the test keeps its own.
TEST(PlatformTest, AFailedWriteIsReported) {
  TempDir dir(true);
  for (int64_t size : {int64_t{100}, int64_t{1} << 20}) {  // buffered, and straight through
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      std::string msg;
      try {
        auto s = SystemFileSystem().Create("big.bin");
        Bytes data(size, 'x');
        for (int i = 0; i < 100; ++i) s->Write(data.data(), size);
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

#else  // Windows

DWORD Attributes(const std::string& name) { return ::GetFileAttributesW(WidenUtf8(name).c_str()); }

// Windows has no permission bits: the read-only attribute stands for the
// write bits, and a read-only file is still removed like any other.
TEST(PlatformTest, TheReadOnlyAttributeStandsForTheWriteBits) {
  TempDir dir(true);
  FileSystem& fs = SystemFileSystem();
  auto s = fs.Create("f");
  EXPECT_EQ(s->Permissions(), 0666u);
  s->SetPermissions(0444);
  EXPECT_EQ(s->Permissions(), 0444u);
  s->Write("abc", 3);  // the handle keeps its write access
  s->Close();
  EXPECT_TRUE(Attributes("f") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadFile("f"), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(fs.Open("f", OpenMode::kRead)->Permissions(), 0444u);
  if (!test::MayWriteReadOnlyFiles()) {  // Wine run by root may
    EXPECT_EQ(MessageOf([&] { fs.Open("f", OpenMode::kReadWrite); }), "Cannot open file f");
  }

  EXPECT_TRUE(fs.Remove("f"));
  EXPECT_FALSE(fs.Exists("f"));

  // Any write bit clears the attribute again.
  auto t = fs.Create("g");
  t->SetPermissions(0400);
  t->SetPermissions(0640);
  EXPECT_EQ(t->Permissions(), 0666u);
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
  auto s = fs.Create(name);
  s->Write("KVX0", 4);
  s->Close();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(L"K\u00fcste \u2603.vbl")));
  EXPECT_TRUE(fs.Exists(name));
  EXPECT_EQ(fs.Open(name, OpenMode::kRead)->Size(), 4);
  ASSERT_TRUE(fs.RenameNoReplace(name, "\xe2\x98\x83.bak"));
  EXPECT_EQ(test::ListDir("."), std::vector<std::string>{"\xe2\x98\x83.bak"});
  EXPECT_TRUE(fs.Remove("\xe2\x98\x83.bak"));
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
    {
      auto s = fs.Create(map);
      s->Write("KVX0", 4);
      s->Close();
    }
    EXPECT_TRUE(fs.Exists(map));
    EXPECT_EQ(fs.Open(map, OpenMode::kReadWrite)->Size(), 4);
    ASSERT_TRUE(fs.RenameNoReplace(map, bak));
    EXPECT_FALSE(fs.Exists(map));
    char magic[4] = {};
    EXPECT_EQ(fs.Open(bak, OpenMode::kRead)->Read(magic, 4), 4);
    EXPECT_EQ(std::string(magic, 4), "KVX0");
    EXPECT_TRUE(fs.Remove(bak));
    EXPECT_FALSE(fs.Exists(bak));
  }
}

#endif

}  // namespace
}  // namespace vorbel
