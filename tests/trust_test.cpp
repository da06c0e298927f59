// The program in folders that others share, and after crashes, on the real
// system: real users (root and others, as setpriv makes them), a real race
// of another user's program that swaps a folder on a deep path for a link
// the moment the program touches it (inotify tells when), a reader that
// tries to open a map shut to its group while it is converted, kill -9 at
// random moments of big conversions and restores, a backup written to
// while it is compared, backups whose names several maps share, and a
// shared sticky folder with a planted backup.
//
// The rounds of the races and the kills are few enough for every build;
// VORBEL_TRUST_ROUNDS sets another count for a long run (a kill round and
// a race round each), and the figures are printed. VORBEL_TRUST_SEED
// replays a run's delays.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>

#include "mapgen.h"
#include "platform.h"
#include "reliability_support.h"
#include "support/system.h"

namespace vorbel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The users of the tests beside root: the one who shares a folder with
// root, and one more, in the same group.
constexpr uid_t kUser = kNobody;
constexpr uid_t kOther = 1234;

int Rounds(int otherwise) {
  const char* rounds = std::getenv("VORBEL_TRUST_ROUNDS");
  return rounds ? std::max(1, std::atoi(rounds)) : otherwise;
}

uint64_t Seed() {
  const char* seed = std::getenv("VORBEL_TRUST_SEED");
  return seed ? std::strtoull(seed, nullptr, 10) : std::random_device{}();
}

std::string Id(uid_t id) { return std::to_string(id); }

// Runs vorbelconv-cli with args in dir; before, when given, is the program
// that runs it (setpriv) with its words.
ProgramRun RunConverter(const std::string& dir, const std::vector<std::string>& args,
                        std::vector<std::string> before = {}) {
  const std::string cli = BuiltProgram("vorbelconv-cli");
  if (before.empty()) return RunProgram(cli, args, dir);
  before.push_back(cli);
  before.insert(before.end(), args.begin(), args.end());
  return RunProgram(before.front(), std::vector<std::string>(before.begin() + 1, before.end()),
                    dir);
}

// The words that make the program run as user (its group the user's id
// too, and no other groups).
std::vector<std::string> AsUser(uid_t user) {
  return {"setpriv", "--reuid=" + Id(user), "--regid=" + Id(user), "--clear-groups"};
}

// In a child process: becomes user uid with group gid and no other groups;
// false when the system refuses.
bool BecomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

void Own(const std::string& name, uid_t user) {
  ASSERT_EQ(::lchown(name.c_str(), user, user), 0) << name;
}

std::string Skip() {
  if (::geteuid() != 0) return "other users are taken on only by root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is missing (util-linux)";
  return {};
}

// A big map, and its conversion, made once.
struct BigMap {
  Bytes original, converted;
};

const BigMap& Big() {
  static const BigMap* big = [] {
    mapgen::MapParams p;
    p.width = 1024;
    p.height = 1024;
    p.props = 3;
    auto* b = new BigMap;
    b->original = mapgen::MakeMap(p);
    b->converted = ConvertedBytes(b->original);
    return b;
  }();
  return *big;
}

// A small map and its conversion.
const BigMap& Small() {
  static const BigMap* small = [] {
    auto* s = new BigMap;
    s->original = MapWithEveryObject(4, 3, 7);
    s->converted = ConvertedBytes(s->original);
    return s;
  }();
  return *small;
}

// Makes the folders of depth names d/d/... below top, owned by user, and
// returns the deepest, with its separator.
std::string DeepPath(const std::string& top, int depth, uid_t user) {
  std::string path = top + "/";
  for (int i = 1; i <= depth; ++i) {
    path += "d/";
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    Own(path, user);
  }
  return path;
}

// ---------------------------------------------------------------------------
// A folder on the way swapped for a link.

// Another user's program, in a process of its own: it watches folder and,
// as soon as a thing of the kinds in events happens there (an open, a read,
// a close, a rename, a new name: inotify's IN_* bits), swaps a and b in one
// step (renameat2 with RENAME_EXCHANGE). The constructor returns once the
// watch is set.
class Swapper {
 public:
  Swapper(uid_t user, const std::string& folder, const std::string& a, const std::string& b,
          uint32_t events) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (!BecomeUser(user, user)) ::_exit(3);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), events) < 0) ::_exit(4);
      if (::write(ready[1], "r", 1) != 1) ::_exit(5);
      int seen = 0;
      alignas(inotify_event) char buf[4096];
      while (seen == 0) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) ::_exit(1);  // nothing happened there
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          ++seen;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      ::_exit(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : 2);
    }
    ::close(ready[1]);
    char c = 0;
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }

  ~Swapper() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool ready() const { return ready_; }

  // Waits for the end (at most a moment after the program's own) and
  // returns true when the swap was made.
  bool Wait() {
    if (!done_) {
      for (int i = 0; i < 100 && ::waitpid(pid_, &status_, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (::waitpid(pid_, &status_, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
      }
      done_ = true;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ready_ = false;
  bool done_ = false;
};

// Root works in a tree that another user owns, top/d/d/.../d/m.vbl, 200
// folders deep, so that every lookup of the whole name is slow; at
// a moment that the user's program picks by watching the deep folder, the
// user swaps top/d for a link to the same path in root's own folder. Whatever the moment, nothing
// of root's changes: the program opened each folder once (from its parent, never through a link)
// and works in the folder it opened.
TEST(SwappedFolder, NothingOutsideTheFolderIsEverTouched) {
  if (const std::string why = Skip(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kDepth = 200;
  const int rounds = Rounds(10);
  const struct {
    const char* what;
    bool restore, recursive;
  } modes[] = {
      {"-r", false, true},
      {"--restore -r", true, true},
      {"a deep name", false, false},
      {"--restore of a deep name", true, false},
  };
  int swaps = 0, hits = 0, all = 0;
  for (const auto& mode : modes) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(std::string(mode.what) + ", round " + std::to_string(round));
      TempDir base;
      const std::string top = base / "top";
      const std::string roots = base / "roots";
      ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
      Own(top, kUser);
      ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
      const std::string deep = DeepPath(top, kDepth, kUser);
      const std::string roots_deep = DeepPath(roots, kDepth, 0);
      // The user's map, converted for a restore (every other round with
      // nothing under its name, as an interrupted conversion leaves it);
      // root's folder holds a map of root's in every other round and only
      // a backup (or nothing) in the others, so that any step that lands
      // there would show: a file made, a map renamed, two files swapped.
      const bool full = round % 2 == 1;
      if (!mode.restore || full) {
        WriteFile(deep + "m.vbl", mode.restore ? Small().converted : Small().original);
      }
      if (mode.restore) WriteFile(deep + "m.bak", Small().original);
      if (full)
        WriteFile(roots_deep + "m.vbl", mode.restore ? Small().converted : Small().original);
      if (mode.restore) WriteFile(roots_deep + "m.bak", Small().original);
      WriteFile(roots_deep + "root's.txt", Text("root's own"));
      for (const char* name : {"m.vbl", "m.bak"}) {
        if (FileExists(deep + name)) Own(deep + name, kUser);
      }
      // The user's link, beside the folder it is swapped with.
      const std::string link = top + "/swap";
      ASSERT_EQ(::symlink((roots + "/d").c_str(), link.c_str()), 0);
      Own(link, kUser);
      const DirSnapshot before = Snapshot(roots_deep);

      // The moment: the first open, read, close, rename or new name there.
      constexpr uint32_t kMoments[] = {IN_OPEN,     IN_ACCESS, IN_CLOSE_NOWRITE, IN_MOVED_FROM,
                                       IN_MOVED_TO, IN_CREATE, IN_CLOSE_WRITE,   IN_ATTRIB};
      Swapper swapper(kUser, deep, top + "/d", link, kMoments[round / 2 % 8]);
      ASSERT_TRUE(swapper.ready());
      std::vector<std::string> args;
      if (mode.restore) args.push_back("--restore");
      if (mode.recursive) {
        args.insert(args.end(), {"-r", "top"});
      } else {
        args.push_back(deep.substr(base.path().size() + 1) + "m.vbl");
      }
      const ProgramRun run = RunConverter(base.path(), args);
      const bool swapped = swapper.Wait();
      if (std::getenv("VORBEL_TRUST_SHOW")) std::cout << run.out << run.err;
      swaps += swapped;
      ++all;
      const DirSnapshot after = Snapshot(roots_deep);
      if (after != before) {
        ++hits;
        ADD_FAILURE() << "root's folder changed:\n"
                      << SnapshotDiff(before, after) << run.out << run.err;
      }
    }
  }
  std::cout << "swapped-folder races: " << all << " runs, " << swaps << " swaps, " << hits
            << " hits\n";
  EXPECT_EQ(hits, 0);
  EXPECT_GT(swaps, 0) << "the swap never came in time";
}

// ---------------------------------------------------------------------------
// A reader that its group's access list shuts out.

// A map of root's, its group the users', mode 0640, and an access list that
// shuts the group out and lets one named user read: while it is converted,
// again and again, a member of the group tries to open the map's name (and
// the hidden name a new file may have) as fast as it can. It never opens
// anything: the new file is made where nobody can open it, gets its owner,
// bits and list, and only then appears under the name.
TEST(AccessList, AReaderThatTheListShutsOutNeverOpensTheNewFile) {
  if (const std::string why = Skip(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl is missing (acl)";
  const int rounds = Rounds(100);
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string map = dir / "m.vbl";
  WriteFile(map, Small().original);
  ASSERT_EQ(::chown(map.c_str(), 0, kUser), 0);
  ASSERT_EQ(::chmod(map.c_str(), 0640), 0);
  const ProgramRun acl =
      RunProgram("setfacl", {"-m", "u:" + Id(kOther) + ":r,g::-,m::r", "m.vbl"}, dir.path());
  if (acl.status != 0) GTEST_SKIP() << "no access lists here: " << acl.err;
  const std::string list = RunProgram("getfacl", {"-c", "m.vbl"}, dir.path()).out;

  // The reader: a user of the map's group, not the named one.
  int counts[2];
  ASSERT_EQ(::pipe(counts), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(counts[0]);
    if (!BecomeUser(kOther + 1, kUser)) ::_exit(3);
    const std::string names[] = {map, dir / ".m.vbl.converting"};
    const std::string stop = dir / "stop";
    long opened = 0, tries = 0;
    for (const auto end = Clock::now() + std::chrono::seconds(60);
         Clock::now() < end && ::access(stop.c_str(), F_OK) != 0;) {
      for (const std::string& name : names) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        ++tries;
        if (fd >= 0) {
          ++opened;
          ::close(fd);
        }
      }
    }
    const std::string text = std::to_string(opened) + " " + std::to_string(tries);
    ::_exit(::write(counts[1], text.data(), text.size()) > 0 ? 0 : 1);
  }
  ::close(counts[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int round = 0; round < rounds; ++round) {
    const ProgramRun run = RunConverter(dir.path(), {"m.vbl"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(RunProgram("getfacl", {"-c", "m.vbl"}, dir.path()).out, list);
    ASSERT_EQ(::unlink(map.c_str()), 0);
    ASSERT_EQ(::rename((dir / "m.bak").c_str(), map.c_str()), 0);
  }
  WriteFile(dir / "stop", Bytes{});
  char text[64] = {};
  const ssize_t n = ::read(counts[0], text, sizeof text - 1);
  ::close(counts[0]);
  int status = 0;
  ::waitpid(reader, &status, 0);
  ASSERT_GT(n, 0) << "the reader said nothing";
  long opened = -1, tries = 0;
  std::sscanf(text, "%ld %ld", &opened, &tries);
  std::cout << "access-list reader: " << rounds << " conversions, " << tries << " opens tried, "
            << opened << " opened\n";
  EXPECT_EQ(opened, 0);
  EXPECT_GT(tries, rounds);
}

// ---------------------------------------------------------------------------
// kill -9 at any moment.

// What a folder of one map may hold after a kill; anything else is "other".
enum class Found { kOriginal, kBackupOnly, kConverted, kRestoredWithCopy, kSomethingElse };

const char* NameOf(Found f) {
  switch (f) {
    case Found::kOriginal:
      return "the original under its name";
    case Found::kBackupOnly:
      return "nothing under its name, the original as its backup";
    case Found::kConverted:
      return "the complete conversion, the original as its backup";
    case Found::kRestoredWithCopy:
      return "the original under its name, its conversion under the backup's";
    case Found::kSomethingElse:
      break;
  }
  return "something else";
}

Found Classify(const TempDir& dir) {
  const std::vector<std::string> names = ListDir(dir.path());
  const BigMap& big = Big();
  auto is = [&](const char* name, const Bytes& bytes) { return ReadFile(dir / name) == bytes; };
  if (names == std::vector<std::string>{"m.vbl"} && is("m.vbl", big.original)) {
    return Found::kOriginal;
  }
  if (names == std::vector<std::string>{"m.bak"} && is("m.bak", big.original)) {
    return Found::kBackupOnly;
  }
  if (names == std::vector<std::string>{"m.bak", "m.vbl"} && is("m.bak", big.original)) {
    if (is("m.vbl", big.converted)) return Found::kConverted;
  }
  if (names == std::vector<std::string>{"m.bak", "m.vbl"} && is("m.vbl", big.original) &&
      is("m.bak", big.converted)) {
    return Found::kRestoredWithCopy;
  }
  return Found::kSomethingElse;
}

// kill -9 at a random moment of a big map's conversion, and of its restore:
// afterwards the folder holds the original, nothing under the name with the
// original as its backup, or the complete conversion (a restore killed
// after its swap: the original with its conversion under the backup's
// name, which the next run clears). Never a file half written under the
// name, and no other file.
TEST(KillAnyMoment, EveryFolderIsInAKnownState) {
  const std::string cli = BuiltProgram("vorbelconv-cli");
  const int kills = Rounds(40);
  const uint64_t seed = Seed();
  std::cout << "seed " << seed << " (VORBEL_TRUST_SEED replays it)\n";
  std::mt19937_64 rng(seed);
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restores" : "conversions");
    auto prepare = [&](const TempDir& dir) {
      if (restore) {
        WriteFile(dir / "m.vbl", Big().converted);
        WriteFile(dir / "m.bak", Big().original);
      } else {
        WriteFile(dir / "m.vbl", Big().original);
      }
    };
    auto args_in = [&](const TempDir& dir) {
      std::vector<std::string> args = {dir / "m.vbl"};
      if (restore) args.insert(args.begin(), "--restore");
      return args;
    };
    // Whole runs without a kill set the range of the delays: the shortest
    // of three, so that on a busy machine a kill still lands before the
    // end nearly always.
    Clock::duration whole = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      TempDir dir;
      prepare(dir);
      const auto start = Clock::now();
      Child run(cli, args_in(dir));
      ASSERT_TRUE(run.started());
      ASSERT_EQ(run.Wait(), 0);
      whole = std::min(whole, Clock::now() - start);
      ASSERT_EQ(Classify(dir), restore ? Found::kOriginal : Found::kConverted);
    }
    const auto range = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
    std::uniform_int_distribution<int64_t> delay(0, range);
    std::map<Found, int> found;
    int landed = 0;
    for (int tries = 0; landed < kills && tries < 20 * kills; ++tries) {
      TempDir dir;
      prepare(dir);
      Child child(cli, args_in(dir));
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      if (!child.Kill()) continue;  // it was done already
      ++landed;
      const Found state = Classify(dir);
      ++found[state];
      if (state == Found::kSomethingElse) {
        std::string names;
        for (const std::string& n : ListDir(dir.path())) names += " " + n;
        ADD_FAILURE() << "after a kill the folder holds" << names;
      }
      if (state == Found::kRestoredWithCopy) {
        // The next restore clears what the killed one left, and says so.
        const ProgramRun next = RunConverter(dir.path(), {"--restore", "m.vbl"});
        EXPECT_EQ(next.out,
                  " Restoring m.vbl\n- Removed m.bak, the converted copy left by an "
                  "interrupted restore.\n m.vbl restored.\n");
        EXPECT_EQ(Classify(dir), Found::kOriginal);
      }
    }
    std::cout << (restore ? "restores" : "conversions") << ": " << landed << " kills";
    for (const auto& [state, count] : found) std::cout << "; " << count << " " << NameOf(state);
    std::cout << "\n";
    EXPECT_EQ(landed, kills);
    EXPECT_EQ(found[Found::kSomethingElse], 0);
  }
}

// ---------------------------------------------------------------------------
// A file written to while it is compared.

// Sets the modification time of name an hour back, as a map found on a
// disk has it: a write now is a later one, whatever the grain of the
// file system's clock.
void Age(const std::string& name) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// Another program, in a process of its own: the moment name is first read
// (inotify tells when), it writes one byte in place, through a descriptor
// of its own. A writer woken late, after the reader has closed the file, does
// not write: the comparison is over by then. Wait returns true when it wrote.
class Writer {
 public:
  explicit Writer(const std::string& name) {
    int ready[2], done[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(done), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[0]);
      const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      if (watch < 0 || ::inotify_add_watch(watch, name.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) < 0)
        ::_exit(4);
      if (::write(ready[1], "r", 1) != 1) ::_exit(5);
      // The events so far, in their order: a close counts once the file
      // has been read.
      bool accessed = false, closed = false;
      auto take = [&] {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
          for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_ACCESS) accessed = true;
            if ((event->mask & IN_CLOSE_NOWRITE) && accessed) closed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
      };
      while (!accessed) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) ::_exit(1);
        take();
      }
      const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || ::fstat(fd, &st) != 0) ::_exit(2);
      take();
      if (closed) ::_exit(7);
      const char byte = 0x5a;
      if (::pwrite(fd, &byte, 1, st.st_size / 2) != 1) ::_exit(3);
      const ino_t ino = st.st_ino;
      ::_exit(::write(done[1], &ino, sizeof ino) == sizeof ino ? 0 : 6);
    }
    ::close(ready[1]);
    ::close(done[1]);
    done_ = done[0];
    char c = 0;
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }

  ~Writer() { ::close(done_); }

  bool ready() const { return ready_; }

  // Whether the write was made, and into which file (its inode number).
  bool Wait(ino_t* written) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           ::read(done_, written, sizeof *written) == sizeof *written;
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool ready_ = false;
};

// While --verify or --restore compares a big map with its backup, another
// program writes to one of them: never "matches", never "restored.", and
// nothing is restored. The program looks at both files' size, times and
// identity after its last read.
TEST(ComparedMeansUnchanged, AFileWrittenToWhileItIsComparedIsNeverAMatch) {
  const int rounds = Rounds(5);
  int changed = 0, late = 0, wrong = 0;
  for (const char* mode : {"--verify", "--restore"}) {
    for (const char* written : {"m.bak", "m.vbl"}) {
      for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(std::string(mode) + ", " + written + " written to");
        TempDir dir;
        WriteFile(dir / "m.vbl", Big().converted);
        WriteFile(dir / "m.bak", Big().original);
        Age(dir / "m.vbl");
        Age(dir / "m.bak");
        struct stat compared;
        ASSERT_EQ(::stat((dir / written).c_str(), &compared), 0);
        Writer writer(dir / written);
        ASSERT_TRUE(writer.ready());
        const ProgramRun run = RunConverter(dir.path(), {mode, "m.vbl"});
        ino_t into = 0;
        const bool wrote = writer.Wait(&into);
        const bool told =
            run.out.find("- m.vbl changed while it was being compared.\n") != std::string::npos;
        if (told) {
          ++changed;
          EXPECT_TRUE(wrote);
          EXPECT_EQ(run.status, 1);
          EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"m.bak", "m.vbl"}));
        } else if (!wrote || into != compared.st_ino ||
                   run.out.find("does not match") != std::string::npos) {
          // The write came before the first read, or after the restore had
          // put the backup under the name (a slow writer opens the name late).
          ++late;
        } else {
          ++wrong;
          ADD_FAILURE() << run.out << run.err;
        }
      }
    }
  }
  std::cout << "files written to while compared: " << changed << " told so, " << late
            << " written outside the comparison, " << wrong << " wrong\n";
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(changed, 0);
}

// ---------------------------------------------------------------------------
// Backups, their names and their owners.

// Several names share a backup name (x.vbl, x.dat, x): the backup goes
// back only to the one that is its conversion; the others, and a lone
// backup's map name, have none. A map never converted is not called
// changed.
TEST(BackupNames, ABackupBelongsToTheFileItIsTheConversionOf) {
  TempDir dir;
  WriteFile(dir / "x.dat", Small().converted);
  WriteFile(dir / "x.bak", Small().original);
  const DirSnapshot before = Snapshot(dir.path());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } alone[] = {
      {{"--restore", "-r", "."}, " Restoring ./x.vbl\n- ./x.vbl has no backup.\n"},
      {{"--restore", "x"}, " Restoring x\n- x has no backup.\n"},
      {{"--verify", "x.vbl"}, "- x.vbl has no backup.\n"},
  };
  for (const auto& c : alone) {
    const ProgramRun run = RunConverter(dir.path(), c.args);
    EXPECT_EQ(run.out, c.out) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
  // Beside a converted map of another name and a map never converted.
  WriteFile(dir / "x.vbl", Big().converted);
  WriteFile(dir / "x", MapWithEveryObject(2, 2, 9));
  const ProgramRun run = RunConverter(dir.path(), {"--restore", "x.vbl", "x", "x.dat"});
  EXPECT_EQ(run.out,
            " Restoring x.vbl\n- x.vbl has no backup.\n Restoring x\n- x has no backup.\n"
            " Restoring x.dat\n x.dat restored.\n")
      << run.err;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"x", "x.dat", "x.vbl"}));
  EXPECT_EQ(ReadFile(dir / "x.dat"), Small().original);

  TempDir never;
  WriteFile(never / "m.vbl", MapWithEveryObject(2, 2, 9));
  WriteFile(never / "m.bak", Small().original);
  const DirSnapshot as_found = Snapshot(never.path());
  const ProgramRun kept = RunConverter(never.path(), {"--restore", "m.vbl"});
  EXPECT_EQ(kept.out,
            " Restoring m.vbl\n- m.vbl is not the conversion of its backup; it is kept.\n");
  EXPECT_EQ(Snapshot(never.path()), as_found);
}

// What a run killed in the middle left is cleared by the next run on that
// map, with one line: the converted copy under the backup's name that a
// restore killed after its swap leaves, and the unfinished new file of a
// conversion where it has a hidden name. Nothing else under those names
// is touched.
TEST(Leftovers, TheNextRunClearsWhatAnInterruptedOneLeft) {
  const std::string copy_line =
      "- Removed m.bak, the converted copy left by an interrupted restore.\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::pair<std::string, Bytes>> after;
  } cases[] = {
      {"a restore",
       {"--restore", "m.vbl"},
       " Restoring m.vbl\n" + copy_line + " m.vbl restored.\n",
       {{"m.vbl", Small().original}}},
      {"a conversion",
       {"m.vbl"},
       " Opening m.vbl\n" + copy_line + " m.vbl converted.\n",
       {{"m.bak", Small().original}, {"m.vbl", Small().converted}}},
      // The dry run tells what the conversion would do, and does nothing.
      {"a dry run",
       {"-n", "m.vbl"},
       " Opening m.vbl\n- Would remove m.bak, the converted copy left by an interrupted "
       "restore.\n m.vbl can be converted.\n",
       {{"m.bak", Small().converted}, {"m.vbl", Small().original}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "m.vbl", Small().original);
    WriteFile(dir / "m.bak", Small().converted);
    const ProgramRun run = RunConverter(dir.path(), c.args);
    EXPECT_EQ(run.out, c.out) << run.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.after) {
      names.push_back(name);
      EXPECT_EQ(ReadFile(dir / name), bytes) << name;
    }
    EXPECT_EQ(ListDir(dir.path()), names);
  }
  {
    // A converted file under the backup's name that is not the conversion
    // of the map is someone's: the backup name stays taken.
    TempDir dir;
    WriteFile(dir / "m.vbl", MapWithEveryObject(2, 2, 9));
    WriteFile(dir / "m.bak", Small().converted);
    const DirSnapshot before = Snapshot(dir.path());
    for (const bool dry : {true, false}) {
      const ProgramRun run = RunConverter(dir.path(), dry ? std::vector<std::string>{"-n", "m.vbl"}
                                                          : std::vector<std::string>{"m.vbl"});
      EXPECT_EQ(run.out, " Opening m.vbl\n- Error while making bak-file.\n") << dry;
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
  }
  {
    // A conversion killed while it wrote under a hidden name.
    TempDir dir;
    WriteFile(dir / "m.bak", Small().original);
    const Bytes& whole = Small().converted;
    WriteFile(dir / ".m.vbl.converting", Bytes(whole.begin(), whole.begin() + 40));
    WriteFile(dir / ".m.vbl.other", Text("someone's"));
    const ProgramRun run = RunConverter(dir.path(), {"--restore", "m.vbl"});
    EXPECT_EQ(run.out,
              " Restoring m.vbl\n- Removed .m.vbl.converting, the unfinished file left by an "
              "interrupted conversion.\n m.vbl restored.\n");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{".m.vbl.other", "m.vbl"}));
  }
}

// In a folder that everyone shares (sticky, writable by all), another user
// plants a backup and a link: a restore by root or by a third user leaves
// the planted backup alone and makes nothing of it, and a conversion does
// not follow the planted link to root's map.
TEST(SharedFolder, APlantedBackupOrLinkIsLeftAlone) {
  if (const std::string why = Skip(); !why.empty()) GTEST_SKIP() << why;
  TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  const std::string shared = base / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  WriteFile(shared + "/m.bak", Small().original);
  Own(shared + "/m.bak", kUser);
  DirSnapshot before = Snapshot(shared);
  for (const bool as_root : {true, false}) {
    SCOPED_TRACE(as_root ? "root" : "another user");
    const std::vector<std::string> who = as_root ? std::vector<std::string>{} : AsUser(kOther);
    const ProgramRun restore = RunConverter(shared, {"--restore", "-r", "."}, who);
    EXPECT_EQ(restore.out,
              " Restoring ./m.vbl\n- ./m.vbl's backup belongs to another user; it is left "
              "alone.\n")
        << restore.err;
    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(Snapshot(shared), before);
  }
  WriteFile(base / "roots.vbl", Small().original);
  ASSERT_EQ(::symlink("../roots.vbl", (shared + "/l.vbl").c_str()), 0);
  Own(shared + "/l.vbl", kUser);
  before = Snapshot(shared);
  const ProgramRun convert = RunConverter(shared, {"l.vbl"});
  EXPECT_EQ(convert.status, 2);
  EXPECT_EQ(convert.err,
            std::string("vorbelconv-cli: Cannot open file l.vbl: ") + kOthersLink + "\n");
  EXPECT_EQ(ReadFile(base / "roots.vbl"), Small().original);
  EXPECT_EQ(Snapshot(shared), before);
}

}  // namespace
}  // namespace vorbel::test
