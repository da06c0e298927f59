/*
 * Starts programs with fork and exec, gathers their output and exit status, locks files and runs
 * checks without root's rights. RunProgram hands StartProgram two files in a temporary folder,
 * waits, and reads them back once the program has ended. Child forks by itself with its output on
 * /dev/null and keeps the wait status, so that Kill, Wait and the destructor together reap the
 * process only once.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/system.h"
#include "support/test_support.h"

namespace vorbel::test {

namespace {

// The pointers lead into program and args themselves, so both must stay alive and unchanged until
// the exec call.
std::vector<char*> Argv(const std::string& program, std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::string ReadText(const std::string& name) {
  const Bytes b = ReadFile(name);
  return std::string(b.begin(), b.end());
}

int ExitStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

}  // namespace

std::string NoSuchFile() { return std::strerror(ENOENT); }
std::string NoSuchFolder() { return std::strerror(ENOENT); }
std::string FileExists() { return std::strerror(EEXIST); }
std::string AccessDenied() { return std::strerror(EACCES); }

std::string BuiltProgram(const std::string& name) {
  const char* bin_dir = std::getenv("VORBEL_BIN_DIR");
  EXPECT_NE(bin_dir, nullptr) << "VORBEL_BIN_DIR is not set";
  return std::string(bin_dir ? bin_dir : ".") + "/" + name;
}

int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, int out, int err) {
  std::vector<std::string> words = args;
  std::vector<char*> argv = Argv(program, words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // dup2 makes copies without close-on-exec, so they survive execvp while the O_CLOEXEC
    // originals from RunProgram do not. Status 126 means that this set-up failed, 127 that execvp
    // did.
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0) << "cannot start " << program;
  // If out or err is a pipe, its reader sees the end only when this copy is closed too.
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  return pid;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
  TempDir io;
  const std::string out_name = io / "stdout";
  const std::string err_name = io / "stderr";
  const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_TRUE(out >= 0 && err >= 0);
  const pid_t pid = StartProgram(program, args, dir, out, err);
  int wstatus = 0;
  EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ProgramRun run;
  run.status = ExitStatus(wstatus);
  run.out = ReadText(out_name);
  run.err = ReadText(err_name);
  return run;
}

struct Child::Process {
  pid_t pid = -1;
  // Set once the process is reaped. From then on the system may reuse the pid, so it must be
  // neither signalled nor waited for again.
  bool done = false;
  int wstatus = 0;
};

Child::Child(const std::string& program, const std::vector<std::string>& args)
    : process_(std::make_unique<Process>()) {
  std::vector<std::string> words = args;
  std::vector<char*> argv = Argv(program, words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0) << "cannot start " << program;
  process_->pid = pid;
}

Child::~Child() {
  if (started() && !process_->done) {
    Kill();
    Wait();
  }
}

bool Child::started() const { return process_->pid > 0; }

bool Child::Kill() {
  if (!started() || process_->done) return false;
  ::kill(process_->pid, SIGKILL);
  Wait();
  // The program may have ended by itself just before the signal; the reaped status tells which
  // came first.
  return WIFSIGNALED(process_->wstatus) && WTERMSIG(process_->wstatus) == SIGKILL;
}

int Child::Wait() {
  if (!started()) return -1;
  if (!process_->done) {
    ::waitpid(process_->pid, &process_->wstatus, 0);
    process_->done = true;
  }
  return ExitStatus(process_->wstatus);
}

OtherOpener::OtherOpener(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Blocks until any other holder lets go. Closing the descriptor releases the lock.
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

OtherOpener::~OtherOpener() {
  if (holds()) ::close(static_cast<int>(handle_));
}

std::string InChildAsUser(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "cannot make a pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    // The groups and the group id go first: once the user id is given up, the process no longer
    // has the right to change them. Without root the check runs as the current user.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      result = "cannot become user " + std::to_string(kNobody);
    } else {
      try {
        result = check();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
      }
    }
    const char* p = result.data();
    size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n, left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads to the end before waiting: a child whose result is larger than the pipe holds would
  // block in write and never exit. The end comes only because the parent has closed its own write
  // end.
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) result += "(the child did not end normally)";
  return result;
}

}  // namespace vorbel::test
