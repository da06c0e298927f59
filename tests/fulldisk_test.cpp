// A real full disk: vorbelconv-cli runs in a child process whose file size
// limit (RLIMIT_FSIZE) makes every write past it fail, with SIGXFSZ ignored
// so that the write reports EFBIG instead of killing the process. The limit
// is swept over the whole size of the new file: the command either ends
// with status 2 and the directory exactly as before, or with status 0 and
// the new file exact.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability_support.h"

namespace vorbel::test {
namespace {

struct ChildResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Runs vorbelconv-cli with args in dir, its files limited to limit bytes.
ChildResult RunLimited(const std::string& dir, const std::vector<std::string>& args, rlim_t limit) {
  const char* bin_dir = std::getenv("VORBEL_BIN_DIR");
  EXPECT_NE(bin_dir, nullptr) << "VORBEL_BIN_DIR is not set";
  const std::string bin = std::string(bin_dir ? bin_dir : ".") + "/vorbelconv-cli";
  std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    const rlimit rl{limit, limit};
    if (::chdir(dir.c_str()) != 0 || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
        ::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
      ::_exit(126);
    }
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildResult r;
  r.out = ReadAll(out[0]);
  r.err = ReadAll(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  return r;
}

// Runs the command on a copy of original under each limit and checks the
// outcome; returns how many limits were refused.
int SweepLimits(const Bytes& original, const std::vector<rlim_t>& limits) {
  const Bytes converted = ConvertedBytes(original);
  const rlim_t size = converted.size();
  int refused = 0;
  for (const rlim_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit) + " of " + std::to_string(size));
    TempDir dir;
    WriteFile(dir / "map.vbl", original);
    const DirSnapshot before = Snapshot(dir.path());
    const ChildResult r = RunLimited(dir.path(), {"map.vbl"}, limit);
    if (limit >= size) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, " Opening map.vbl\n map.vbl converted.\n");
      EXPECT_TRUE(ReadFile(dir / "map.vbl") == converted) << "the new file is not exact";
      EXPECT_TRUE(ReadFile(dir / "map.bak") == original) << "the backup is not the original";
    } else {
      ++refused;
      EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
      EXPECT_EQ(r.out, " Opening map.vbl\n");
      EXPECT_EQ(r.err.rfind("vorbelconv-cli: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
      const DirSnapshot after = Snapshot(dir.path());
      EXPECT_TRUE(after == before) << "the directory changed:\n" << SnapshotDiff(before, after);
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "new file of " << size << " bytes: " << refused << " limits refused, "
            << limits.size() - refused << " converted, nothing lost\n";
  return refused;
}

TEST(FullDisk, EveryLimitOverTheNewFileLosesNothing) {
  const Bytes original = MapWithEveryObject(3, 2);
  const rlim_t size = ConvertedBytes(original).size();
  // Every byte near the start and the end, every few bytes between.
  std::vector<rlim_t> limits;
  for (rlim_t l = 0; l <= size + 4; l += (l < 64 || l + 16 > size) ? 1 : 5) limits.push_back(l);
  EXPECT_GT(SweepLimits(original, limits), 100);
}

// A map of more cells than the writer puts into one piece: limits spread
// over the whole new file, and the bytes around its end.
TEST(FullDisk, ALargeMapWrittenInPiecesLosesNothing) {
  const Bytes original = MapWithEveryObject(400, 350);
  const rlim_t size = ConvertedBytes(original).size();
  std::vector<rlim_t> limits;
  for (rlim_t l = 0; l < size; l += size / 97) limits.push_back(l);
  for (rlim_t l = size - 3; l <= size + 1; ++l) limits.push_back(l);
  EXPECT_GT(SweepLimits(original, limits), 90);
}

}  // namespace
}  // namespace vorbel::test
