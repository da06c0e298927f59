// A folder opened once: every step acts in it, whatever happens to the
// names that led to it; its subfolders are never reached through a link;
// a file made without a name shows only once it is complete.
#include "platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/system.h"
#include "support/test_support.h"

namespace vorbel {
namespace {

using test::Bytes;
using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::TempDir;
using test::Text;
using test::WriteFile;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EFileError& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<std::string> Names(Folder& folder) {
  std::vector<std::string> names;
  for (const FolderEntry& e : folder.List(false)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a folder of its own name and separator for each system: "a/b/".
std::string Sub(std::initializer_list<std::string> parts) {
  std::string name;
  for (const std::string& p : parts) name += p + kSeparator;
  return name;
}

// A name of a folder is shown with its separator, and the current folder
// as no name at all, so that an entry's name reads as it was given.
TEST(FolderTest, NamesReadAsGiven) {
  TempDir dir(true);
  std::filesystem::create_directory("maps");
  FileSystem& fs = SystemFileSystem();
  EXPECT_EQ(fs.OpenFolder("")->PathOf("m.vbl"), "m.vbl");
  EXPECT_EQ(fs.OpenFolder("maps")->PathOf("m.vbl"), Sub({"maps"}) + "m.vbl");
  EXPECT_EQ(fs.OpenFolder("maps/")->PathOf("m.vbl"), "maps/m.vbl");
  const FilePlace place = PlaceOf(fs, "maps/m.vbl");
  EXPECT_EQ(place.entry, "m.vbl");
  EXPECT_EQ(place.Path(), "maps/m.vbl");
  EXPECT_EQ(MessageOf([&] { fs.OpenFolder("nowhere"); }),
            "Cannot open folder nowhere: " + test::NoSuchFile());
  WriteFile("plain", "x");
  EXPECT_EQ(MessageOf([&] { fs.OpenFolder("plain"); }).rfind("Cannot open folder plain: ", 0), 0u);
}

// Each step of the folder's own: make, look, list, rename (never over a
// name), swap where the system can, remove by identity, sync.
TEST(FolderTest, EveryStepActsInTheFolder) {
  TempDir dir(true);
  std::filesystem::create_directory("d");
  WriteFile("d/a.vbl", "first");
  const std::shared_ptr<Folder> d = SystemFileSystem().OpenFolder("d");
  std::unique_ptr<FileStream> made = d->CreateNew("b.vbl");
  made->Write("second", 6);
  made->Close();
  EXPECT_EQ(d->Look("b.vbl").kind, NameKind::kFile);
  EXPECT_EQ(d->Look("none").kind, NameKind::kNone);
  EXPECT_EQ(Names(*d), (std::vector<std::string>{"a.vbl", "b.vbl"}));
  EXPECT_FALSE(d->RenameNoReplace("a.vbl", "b.vbl"));
  EXPECT_EQ(ReadFile("d/b.vbl"), Text("second"));
  EXPECT_TRUE(d->RenameNoReplace("a.vbl", "c.vbl"));
  const FileIdentity c = d->Open("c.vbl", OpenMode::kRead)->Identity();
  if (d->Exchange("b.vbl", "c.vbl")) {
    EXPECT_EQ(ReadFile("d/c.vbl"), Text("second"));
    EXPECT_FALSE(d->Remove("c.vbl", c));  // it is b.vbl's now
    EXPECT_TRUE(d->Remove("b.vbl", c));
  } else {
    EXPECT_FALSE(d->Remove("b.vbl", c));
    EXPECT_TRUE(d->Remove("c.vbl", c));
  }
  EXPECT_EQ(ListDir("d").size(), 1u);
  d->Sync();
  EXPECT_EQ(MessageOf([&] { d->Open("none", OpenMode::kRead); }),
            "Cannot open file " + Sub({"d"}) + "none: " + test::NoSuchFile());
}

// A file made without a name is not in the folder's list until it is
// complete and named; a name taken meanwhile is left alone; a file never
// named leaves nothing behind.
TEST(FolderTest, AnUnnamedFileShowsOnlyOnceNamed) {
  TempDir dir(true);
  const std::shared_ptr<Folder> here = SystemFileSystem().OpenFolder("");
  {
    std::unique_ptr<FileStream> s = here->CreateUnnamed("m.vbl", 0640);
#ifndef _WIN32
    // Made with no more than the bits asked for (where it has a hidden
    // name, its owner's alone). Windows keeps no such bits.
    EXPECT_EQ(s->Access().permissions.value_or(0) & ~0640u, 0u);
#endif
    s->Write("KVX1", 4);
    s->Flush();
    const std::vector<std::string> during = ListDir(dir.path());
    EXPECT_FALSE(std::count(during.begin(), during.end(), "m.vbl"));
    for (const std::string& name : during) EXPECT_TRUE(IsUnfinishedName(name)) << name;
    EXPECT_TRUE(s->Publish());
    s->Close();
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"m.vbl"});
  EXPECT_EQ(ReadFile("m.vbl"), Text("KVX1"));
  {
    std::unique_ptr<FileStream> s = here->CreateUnnamed("m.vbl", 0600);
    s->Write("other", 5);
    EXPECT_FALSE(s->Publish());
  }
  {
    std::unique_ptr<FileStream> s = here->CreateUnnamed("n.vbl", 0600);
    s->Write("never", 5);
    s->Close();
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"m.vbl"});
  EXPECT_EQ(ReadFile("m.vbl"), Text("KVX1"));
  // Only a plain stream has no name to get.
  EXPECT_THROW(here->CreateNew("plain")->Publish(), EFileError);
}

TEST(FolderTest, TheUnfinishedNameIsHiddenAndKnown) {
  EXPECT_EQ(UnfinishedName("m.vbl"), ".m.vbl.converting");
  const struct {
    const char* name;
    bool unfinished;
  } cases[] = {
      {".m.vbl.converting", true}, {"..converting", false}, {".converting", false},
      {"m.vbl.converting", false}, {".m.vbl", false},       {".m.converting.bak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnfinishedName(c.name), c.unfinished) << c.name;
}

// A subfolder is opened from its folder, and never through a link (or a
// junction), "." or "..".
TEST(FolderTest, SubfoldersAreNeverReachedThroughALink) {
  TempDir dir(true);
  std::filesystem::create_directories("top/sub");
  WriteFile("top/sub/m.vbl", "x");
  const std::shared_ptr<Folder> top = SystemFileSystem().OpenFolder("top");
  const std::shared_ptr<Folder> sub = top->OpenSubfolder("sub");
  EXPECT_EQ(sub->PathOf("m.vbl"), Sub({"top", "sub"}) + "m.vbl");
  EXPECT_EQ(Names(*sub), std::vector<std::string>{"m.vbl"});
  for (const char* bad : {".", "..", "", "sub/."}) {
    EXPECT_EQ(MessageOf([&] { top->OpenSubfolder(bad); }).rfind("Cannot open folder ", 0), 0u)
        << bad;
  }
#ifndef _WIN32
  ASSERT_EQ(::symlink("sub", "top/link"), 0);
  EXPECT_EQ(MessageOf([&] { top->OpenSubfolder("link"); }),
            "Cannot open folder top/link: Is a symbolic link");
  EXPECT_EQ(MessageOf([&] { top->Open("link", OpenMode::kRead); }),
            "Cannot open file top/link: Is a symbolic link");
#endif
}

#ifdef _WIN32

// A folder that is held cannot be renamed away, nor can a folder above it:
// every step meanwhile acts where the folder's name leads.
TEST(FolderTest, AHeldFolderStaysWhereItIs) {
  TempDir dir(true);
  std::filesystem::create_directories("a\\b");
  const std::shared_ptr<Folder> b = SystemFileSystem().OpenFolder("a\\b");
  const bool moved = ::MoveFileW(L"a\\b", L"a\\moved") != 0;
  const bool parent_moved = !moved && ::MoveFileW(L"a", L"gone") != 0;
  if (moved || parent_moved) {
    GTEST_SKIP() << "this system renames a folder that is held (as Wine does)";
  }
  b->CreateNew("m.vbl")->Close();
  EXPECT_TRUE(FileExists("a\\b\\m.vbl"));
}

#else

// The folder stays the one that was opened: renamed, and a link to
// another folder put under its old name, between two steps, every later
// step still acts in it.
TEST(FolderTest, AFolderSwappedForALinkChangesNothing) {
  TempDir dir(true);
  std::filesystem::create_directories("a/b");
  std::filesystem::create_directories("elsewhere");
  WriteFile("a/b/m.vbl", "mine");
  const std::shared_ptr<Folder> b = SystemFileSystem().OpenFolder("a/b");
  ASSERT_EQ(::rename("a/b", "a/moved"), 0);
  ASSERT_EQ(::symlink("../elsewhere", "a/b"), 0);
  EXPECT_TRUE(b->RenameNoReplace("m.vbl", "m.bak"));
  b->CreateNew("m.vbl")->Close();
  std::unique_ptr<FileStream> unnamed = b->CreateUnnamed("n.vbl", 0600);
  EXPECT_TRUE(unnamed->Publish());
  unnamed->Close();
  EXPECT_EQ(ListDir("elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(ListDir("a/moved"), (std::vector<std::string>{"m.bak", "m.vbl", "n.vbl"}));
  EXPECT_EQ(Names(*b), ListDir("a/moved"));
  // The current folder, which the system holds, stays too.
  ASSERT_EQ(::chdir("a/moved"), 0);
  const std::shared_ptr<Folder> here = SystemFileSystem().OpenFolder("");
  ASSERT_EQ(::rename("../moved", "../again"), 0);
  ASSERT_EQ(::symlink("../elsewhere", "../moved"), 0);
  EXPECT_TRUE(here->RenameNoReplace("n.vbl", "n.bak"));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(ListDir("elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(ListDir("a/again"), (std::vector<std::string>{"m.bak", "m.vbl", "n.bak"}));
}

// A link is followed from its own folder, to the end of its chain; the
// file's place is the folder at the end, opened from there.
TEST(FolderTest, LinksAreFollowedFromTheirFolder) {
  TempDir dir(true);
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::mkdir("adir", 0755), 0);
  WriteFile("real.vbl", "KVX0");
  ASSERT_EQ(::symlink("l2", "sub/l1"), 0);
  ASSERT_EQ(::symlink("../real.vbl", "sub/l2"), 0);
  const std::string absolute = dir / "real.vbl";
  ASSERT_EQ(::symlink(absolute.c_str(), "abs.vbl"), 0);
  ASSERT_EQ(::symlink("gone.vbl", "dangling.vbl"), 0);
  ASSERT_EQ(::symlink("nodir/gone.vbl", "nodir.vbl"), 0);
  ASSERT_EQ(::symlink("adir", "todir.vbl"), 0);
  const std::shared_ptr<Folder> here = SystemFileSystem().OpenFolder("");
  const std::shared_ptr<Folder> sub = here->OpenSubfolder("sub");
  const struct {
    std::shared_ptr<Folder> folder;
    std::string entry, place;
  } leads[] = {
      {here, "real.vbl", "real.vbl"},
      {here, "missing.vbl", "missing.vbl"},  // the open that follows tells
      {sub, "l1", "sub/../real.vbl"},
      {here, "abs.vbl", absolute},
  };
  for (const auto& c : leads) {
    const FilePlace end = c.folder->FollowLinks(c.entry);
    EXPECT_EQ(end.Path(), c.place) << c.entry;
    EXPECT_EQ(end.folder->Look(end.entry).kind,
              c.entry == "missing.vbl" ? NameKind::kNone : NameKind::kFile);
    // The open of the file at the end finds the same place.
    if (c.entry == "missing.vbl") continue;
    const PlacedStream opened = c.folder->OpenFollowing(c.entry, OpenMode::kRead);
    EXPECT_EQ(opened.place.Path(), c.place) << c.entry;
    char magic[4] = {};
    EXPECT_EQ(opened.stream->Read(magic, 4), 4);
    EXPECT_EQ(std::string(magic, 4), "KVX0");
  }
  const struct {
    std::string entry, message;
  } refusals[] = {
      {"dangling.vbl", "Cannot open file dangling.vbl: It links to gone.vbl, which does not exist"},
      {"nodir.vbl", "Cannot open file nodir.vbl: It links to nodir/gone.vbl, which does not exist"},
      {"todir.vbl", "Cannot open file todir.vbl: It links to adir, which is not a regular file"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(MessageOf([&] { here->FollowLinks(c.entry); }), c.message);
    EXPECT_EQ(MessageOf([&] { here->OpenFollowing(c.entry, OpenMode::kRead); }), c.message);
  }
}

// In a folder where everyone may put a name (sticky, writable by all), a
// link is followed only for its owner or the folder's, as the system itself
// follows it: another user's link there could lead anywhere.
TEST(FolderTest, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  TempDir dir(true);
  ASSERT_EQ(::mkdir("shared", 0777), 0);
  ASSERT_EQ(::chmod("shared", 01777), 0);
  ASSERT_EQ(::mkdir("plain", 0777), 0);
  WriteFile("target.vbl", "KVX0");
  for (const char* folder : {"shared", "plain"}) {
    for (const char* link : {"others.vbl", "mine.vbl"}) {
      const std::string name = std::string(folder) + "/" + link;
      ASSERT_EQ(::symlink("../target.vbl", name.c_str()), 0);
      if (std::string(link) == "others.vbl") {
        ASSERT_EQ(::lchown(name.c_str(), 65534, 65534), 0);
      }
    }
  }
  const std::shared_ptr<Folder> shared = SystemFileSystem().OpenFolder("shared");
  EXPECT_TRUE(shared->Facts().shared);
  EXPECT_EQ(MessageOf([&] { shared->FollowLinks("others.vbl"); }),
            std::string("Cannot open file shared/others.vbl: ") + kOthersLink);
  EXPECT_EQ(shared->FollowLinks("mine.vbl").Path(), "shared/../target.vbl");
  // The folder's owner's link is followed too.
  ASSERT_EQ(::chown("shared", 65534, 65534), 0);
  EXPECT_EQ(SystemFileSystem().OpenFolder("shared")->FollowLinks("others.vbl").Path(),
            "shared/../target.vbl");
  // Outside a shared folder any link is followed.
  const std::shared_ptr<Folder> plain = SystemFileSystem().OpenFolder("plain");
  EXPECT_FALSE(plain->Facts().shared);
  EXPECT_EQ(plain->FollowLinks("others.vbl").Path(), "plain/../target.vbl");
}

// A folder that its user may pass through but not read still serves
// every step that names an entry.
TEST(FolderTest, AFolderThatCannotBeReadStillServes) {
  TempDir dir(true);
  ASSERT_EQ(::mkdir("blind", 0755), 0);
  WriteFile("blind/m.vbl", "KVX0");
  ASSERT_EQ(::chmod("blind", 0333), 0);
  const std::string refused = test::InChildAsUser([] {
    if (::getuid() == 0) return std::string();  // root reads any folder
    const std::shared_ptr<Folder> blind = SystemFileSystem().OpenFolder("blind");
    std::string wrong;
    if (!blind->RenameNoReplace("m.vbl", "m.bak")) wrong += "no rename; ";
    std::unique_ptr<FileStream> s = blind->CreateUnnamed("m.vbl", 0600);
    s->Write("KVX1", 4);
    if (!s->Publish()) wrong += "no publish; ";
    s->Close();
    return wrong;
  });
  ASSERT_EQ(::chmod("blind", 0755), 0);
  EXPECT_EQ(refused, "");
}

#endif

}  // namespace
}  // namespace vorbel
