#include "platform.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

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
  ::mkdir("adir", 0755);
  EXPECT_EQ(MessageOf([&] { fs.Open("adir", OpenMode::kRead); }), "Cannot open file adir");
  EXPECT_EQ(MessageOf([&] { fs.Create("adir"); }), "Cannot create file adir");
  // A FIFO must fail at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo("pipe.vbl", 0644), 0);
  EXPECT_EQ(MessageOf([&] { fs.Open("pipe.vbl", OpenMode::kRead); }), "Cannot open file pipe.vbl");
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
    EXPECT_EQ(ReadFile("map.vbl").size(), 10u);  // not emptied
  }
  // Once released, Create empties it.
  auto created = fs.Create("map.vbl");
  EXPECT_EQ(created->Size(), 0);
  created->Close();
  EXPECT_TRUE(ReadFile("map.vbl").empty());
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
  ::mkdir("dir", 0755);
  ASSERT_EQ(::symlink("file", "link"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  for (const char* target : {"file", "dir", "link", "dangling"}) {
    EXPECT_FALSE(fs.RenameNoReplace("b.vbl", target)) << target;
    EXPECT_EQ(ReadFile("b.vbl"), Bytes({'m', 'i', 'n', 'e'})) << target;
  }
  EXPECT_EQ(ReadFile("file"), Bytes({'o', 't', 'h', 'e', 'r'}));
  EXPECT_TRUE(fs.Exists("dangling"));
  EXPECT_FALSE(fs.RenameNoReplace("missing", "x"));
  EXPECT_FALSE(fs.Exists("x"));
}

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

}  // namespace
}  // namespace vorbel
