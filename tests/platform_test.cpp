#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>

#include <gtest/gtest.h>

#include "stop.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
using test::InChildAsUser;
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
  ASSERT_EQ(::mkdir("adir", 0755), 0);
  ASSERT_EQ(::mkfifo("pipe.vbl", 0644), 0);
  WriteFile("taken.vbl", "mine");
  ASSERT_EQ(::symlink("nowhere", "dangling.vbl"), 0);
  const std::string long_name(300, 'n');
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      // A '%' in a name is text, never a format.
      {[&] { fs.Open("no%s%n.vbl", OpenMode::kRead); },
       "Cannot open file no%s%n.vbl: No such file or directory"},
      {[&] { fs.Open("nodir/m.vbl", OpenMode::kReadWrite); },
       "Cannot open file nodir/m.vbl: No such file or directory"},
      {[&] { fs.Open("adir", OpenMode::kRead); }, "Cannot open file adir: Is a directory"},
      {[&] { fs.Open("adir", OpenMode::kReadWrite); }, "Cannot open file adir: Is a directory"},
      {[&] { fs.Create("adir"); }, "Cannot create file adir: Is a directory"},
      // A FIFO fails at once instead of waiting for a writer.
      {[&] { fs.Open("pipe.vbl", OpenMode::kRead); },
       "Cannot open file pipe.vbl: Is not a regular file"},
      {[&] { fs.Open(long_name, OpenMode::kRead); },
       "Cannot open file " + long_name + ": File name too long"},
      {[&] { fs.CreateNew("taken.vbl"); }, "Cannot create file taken.vbl: File exists"},
      {[&] { fs.CreateNew("dangling.vbl"); }, "Cannot create file dangling.vbl: File exists"},
      {[&] { fs.CreateNew("adir"); }, "Cannot create file adir: File exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message);
  // A name that is taken keeps what it had.
  EXPECT_EQ(ReadFile("taken.vbl"), Bytes({'m', 'i', 'n', 'e'}));
  char target[16] = {};
  EXPECT_EQ(::readlink("dangling.vbl", target, sizeof target), 7);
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
    EXPECT_EQ(ReadFile("map.vbl").size(), 10u);  // not emptied
  }
  {
    // Another program's shared lock, taken through a descriptor of its own.
    const int fd = ::open("map.vbl", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(MessageOf([&] { fs.Open("map.vbl", OpenMode::kRead); }),
              "Cannot open file map.vbl: " + held);
    ::close(fd);
  }
  // Once released, Create empties it.
  auto created = fs.Create("map.vbl");
  EXPECT_EQ(created->Size(), 0);
  created->Close();
  EXPECT_TRUE(ReadFile("map.vbl").empty());
}

// As a user without root: a read-only file opens for reading, and is still
// held against every other opener; it does not open for writing, and a
// folder without access says so.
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
// the open; reading does not.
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
  ASSERT_EQ(::rename("n.vbl", "moved.vbl"), 0);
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
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  auto s = fs.CreateNew("sub/m.vbl");
  s->Write("KVX1", 4);
  s->Sync();  // the buffered bytes first
  struct stat st;
  ASSERT_EQ(::stat("sub/m.vbl", &st), 0);
  EXPECT_EQ(st.st_size, 4);
  fs.SyncFolder("sub/m.vbl");
  fs.SyncFolder("m.vbl");
  EXPECT_EQ(MessageOf([&] { fs.SyncFolder("gone/m.vbl"); }),
            "Cannot write folder gone/: No such file or directory");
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

TEST(StopTest, ACheckpointReportsProgressAndStopsOnlyWhenAsked) {
  std::vector<std::pair<int64_t, int64_t>> seen;
  const ProgressObserver previous =
      SetProgressObserver([&](int64_t done, int64_t total) { seen.emplace_back(done, total); });
  Checkpoint(1, 10);
  RequestStop();
  RequestStop(SIGTERM);  // the first request stands
  EXPECT_TRUE(StopRequested());
  int stopped_by = -1;
  try {
    Checkpoint(5, 10);
  } catch (const EStopped& e) {
    stopped_by = e.Signal();
  }
  EXPECT_EQ(stopped_by, 0);
  ClearStop();
  EXPECT_FALSE(StopRequested());
  Checkpoint(10, 10);
  SetProgressObserver(previous);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {5, 10}, {10, 10}}));
}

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

}  // namespace
}  // namespace vorbel
