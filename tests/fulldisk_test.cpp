// A full disk under the command line: on POSIX, vorbelconv-cli runs in a
// child process whose file size limit (RLIMIT_FSIZE) makes every write past
// it fail, with SIGXFSZ ignored so that the write reports EFBIG instead of
// killing the process. Windows has no such limit; there the command line
// runs in this process on a disk that takes no byte past the limit (the
// test seam). The limit is swept over the whole size of the new file: the
// command either ends with status 2 and the directory exactly as before, or
// with status 0 and the new file exact.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability_support.h"

#ifdef _WIN32
#include "cli.h"
#include "support/fault_fs.h"
#endif

namespace vorbel::test {
namespace {

using Limit = int64_t;

struct ChildResult {
  int exit_status = -1;  // -1: did not exit normally
  std::string out, err;
};

#ifndef _WIN32

// What the command says when a write passes the limit.
constexpr const char* kFullReason = "File too large";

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
ChildResult RunLimited(const std::string& dir, const std::vector<std::string>& args, Limit limit) {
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
    const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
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

#else  // Windows

constexpr const char* kFullReason = "No space left on device";

std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  std::fclose(file);
  return text;
}

// Runs the command line's own code on args in dir, in this process, with
// the files of the conversion limited to limit bytes.
ChildResult RunLimited(const std::string& dir, const std::vector<std::string>& args, Limit limit) {
  FaultFileSystem disk;
  disk.LimitFileSize(limit);
  TempDir io;
  std::FILE* out = std::fopen((io / "stdout").c_str(), "w+b");
  std::FILE* err = std::fopen((io / "stderr").c_str(), "w+b");
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "cannot open the output files";
    return {};
  }
  std::vector<std::string> words{"vorbelconv-cli"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(PathOf(dir));
  ChildResult r;
  {
    ScopedFileSystem use(&disk);
    r.exit_status = RunCli(static_cast<int>(words.size()), argv.data(), out, err);
  }
  std::filesystem::current_path(cwd);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

#endif

// Runs the command on a copy of original under each limit and checks the
// outcome; returns how many limits were refused.
int SweepLimits(const Bytes& original, const std::vector<Limit>& limits) {
  const Bytes converted = ConvertedBytes(original);
  const Limit size = static_cast<Limit>(converted.size());
  int refused = 0;
  for (const Limit limit : limits) {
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
      EXPECT_NE(r.err.find(kFullReason), std::string::npos) << r.err;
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
  const Limit size = static_cast<Limit>(ConvertedBytes(original).size());
  // Every byte near the start and the end, every few bytes between.
  std::vector<Limit> limits;
  for (Limit l = 0; l <= size + 4; l += (l < 64 || l + 16 > size) ? 1 : 5) limits.push_back(l);
  EXPECT_GT(SweepLimits(original, limits), 100);
}

// A map of more cells than the writer puts into one piece: limits spread
// over the whole new file, and the bytes around its end.
TEST(FullDisk, ALargeMapWrittenInPiecesLosesNothing) {
  const Bytes original = MapWithEveryObject(400, 350);
  const Limit size = static_cast<Limit>(ConvertedBytes(original).size());
  std::vector<Limit> limits;
  for (Limit l = 0; l < size; l += size / 97) limits.push_back(l);
  for (Limit l = size - 3; l <= size + 1; ++l) limits.push_back(l);
  EXPECT_GT(SweepLimits(original, limits), 90);
}

}  // namespace
}  // namespace vorbel::test
