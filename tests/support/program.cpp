/*
 * Runs the converter for tests and collects its output and the way it ended, and also builds a
 * small input file and records what a folder holds. The plain run hands over to RunProgram, while
 * the two POSIX runs start the process themselves, act while it runs, and then wait for it. They
 * differ in where output goes: to files when the test acts on the process, or to a pipe and a
 * terminal that are drained as it runs.
 */
#include "support/program.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

namespace vorbel::test {

// before is a command that starts the converter: with {"nice", "-n", "5"} the program run is nice,
// and its arguments are -n, 5, the converter's path and then args.
ProgramRun RunConverter(const std::string& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& before) {
  const std::string cli = BuiltProgram("vorbelconv-cli");
  if (before.empty()) return RunProgram(cli, args, dir);
  std::vector<std::string> words(before.begin() + 1, before.end());
  words.push_back(cli);
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram(before.front(), words, dir);
}

// The map is 178 + 32 = 210 bytes, zero where nothing is set. Different seeds give different names
// and contents: seed 2 makes the name "abc" and byte 162 the value 164. Sums above 255 wrap
// around.
Bytes OldMap(uint8_t seed) {
  Bytes map(178 + 16 * 2 * 1, 0);
  map[30] = 2;  // Width
  map[32] = 1;  // Height
  map[34] = 3;  // TileSetName: length byte, then the characters
  map[35] = 'a', map[36] = 'b', map[37] = static_cast<uint8_t>('a' + seed);
  for (int i = 162; i < 162 + 32; ++i) map[i] = static_cast<uint8_t>(seed + i);
  return Concat({Bytes{'K', 'V', 'X', '0'}, V0Object(8, 1, map)});
}

std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(PathOf(dir))) {
    const std::string rel = Utf8(fs::relative(entry.path(), PathOf(dir)));
    // Asked first because is_regular_file follows links. A link is recorded by its target's path,
    // so a changed target shows even if the contents are equal.
    if (entry.is_symlink()) {
      const std::string to = Utf8(fs::read_symlink(entry.path()));
      files[rel] = Bytes(to.begin(), to.end());
    } else {
      // Folders are recorded with empty contents, so one that appears or vanishes changes the
      // snapshot.
      files[rel] = entry.is_regular_file() ? ReadFile(Utf8(entry.path())) : Bytes{};
    }
  }
  return files;
}

#ifndef _WIN32

namespace {

std::string ReadText(const std::string& name) {
  const Bytes b = ReadFile(name);
  return std::string(b.begin(), b.end());
}

// Starts the program in dir with standard output on out and error on err
// (closed in this process afterwards) and returns its process id.
pid_t Start(const std::string& dir, const std::vector<std::string>& args, int out, int err) {
  return StartProgram(BuiltProgram("vorbelconv-cli"), args, dir, out, err);
}

// Waits for the program's end and notes how it ended in run.
void Wait(pid_t pid, SignalledRun& run) {
  int wstatus = 0;
  EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
  // An exit with 3 gives status 3 and signal 0; an end by SIGKILL gives status -1 and signal 9.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

}  // namespace

SignalledRun RunConverterMeanwhile(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<void(int pid)>& meanwhile) {
  TempDir io;
  const std::string out_name = io / "stdout";
  const std::string err_name = io / "stderr";
  // Output goes to files, so the program cannot block on a full pipe while meanwhile runs and
  // nobody reads.
  const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_TRUE(out >= 0 && err >= 0);
  SignalledRun run;
  const pid_t pid = Start(dir, args, out, err);
  meanwhile(pid);
  // The files are read only after this, when the output is complete. There is no time limit, so
  // the program must end by itself or through meanwhile.
  Wait(pid, run);
  run.out = ReadText(out_name);
  run.err = ReadText(err_name);
  return run;
}

ProgramRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& args,
                         const TerminalRun& how) {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(how.columns);
  size.ws_row = 24;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  struct termios raw {};
  tcgetattr(slave, &raw);
  // Raw mode keeps the terminal from turning each "\n" into "\r\n", so run.err holds the bytes as
  // written.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int pipe_fds[2];
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  // A small pipe fills soon, so a program whose output is held back comes to wait in its write.
  fcntl(pipe_fds[0], F_SETPIPE_SZ, 4096);

  const pid_t pid = Start(dir, args, pipe_fds[1], slave);
  SignalledRun run;
  bool out_open = true, err_open = true;
  // When the output first had something to read; until then it is looked
  // at, not read.
  std::optional<std::chrono::steady_clock::time_point> first_output;
  while (out_open || err_open) {
    const auto now = std::chrono::steady_clock::now();
    // With a hold of 300 ms, output first seen at 1000 ms stays unread until 1300 ms.
    const bool hold = how.hold.count() > 0 && (!first_output || now - *first_output < how.hold);
    const bool look = hold && !first_output;
    pollfd fds[2] = {
        {master, static_cast<short>(err_open ? POLLIN : 0), 0},
        {pipe_fds[0], static_cast<short>(out_open && (!hold || look) ? POLLIN : 0), 0}};
    // The 20 ms timeout lets the loop notice the end of the hold even when nothing arrives.
    if (poll(fds, 2, 20) < 0) break;
    if (look) {
      if (fds[1].revents) first_output = std::chrono::steady_clock::now();
      fds[1].revents = 0;
    }
    char buf[4096];
    if (fds[0].revents) {
      const ssize_t n = read(master, buf, sizeof buf);
      // A terminal whose last writer is gone reads as an error (EIO).
      if (n > 0) run.err.append(buf, static_cast<size_t>(n));
      if (n <= 0) err_open = false;
    }
    // poll reports a hang-up even when no events are asked for, so the pipe of a program that has
    // ended is read during the hold too.
    if (fds[1].revents) {
      const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) run.out.append(buf, static_cast<size_t>(n));
      if (n <= 0) out_open = false;
    }
  }
  // Waiting comes after both streams have been drained; a program blocked on a full pipe would
  // otherwise never end.
  Wait(pid, run);
  close(master);
  close(pipe_fds[0]);
  return run;
}

#endif

}  // namespace vorbel::test
