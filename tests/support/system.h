// What the tests need of the system beyond files: the programs built beside
// them, run to their end or stopped hard in the middle, and another
// program's hold on a file. One implementation for POSIX (system_posix.cpp)
// and one for Windows (system_win.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorbel::test {

// The system's words for the reasons of the errors that the tests meet, as
// the messages end in them: a name that names nothing (the file, or a
// folder on the way to it), a name taken, access refused.
std::string NoSuchFile();
std::string NoSuchFolder();
std::string FileExists();
std::string AccessDenied();

// Returns the path of a program built with the tests, such as
// "vorbelconv-cli": in VORBEL_BIN_DIR on POSIX, beside the running test on
// Windows (with ".exe").
std::string BuiltProgram(const std::string& name);

// A program that ran to its end: its exit status (-1 when it did not exit
// by itself) and what it wrote to standard output and error.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program with args (UTF-8) in the directory dir; its standard output
// and error go to files of a directory of their own, so they never show in
// dir, and are returned.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir);

// A program started in the background with its output thrown away. The
// destructor stops it hard if it still runs.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Returns true when the program was started.
  bool started() const;

  // Stops the program at once, as kill -9 or the task manager's "End task"
  // does: it runs no further instruction. Returns true when the program
  // was still running and was stopped so.
  bool Kill();

  // Waits for the program's end and returns its exit status, or -1 when it
  // did not exit by itself.
  int Wait();

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

// Another program's hold on a file for the life of the object: the file is
// open in a second opener, as an editor or a backup program would have it
// (with an exclusive flock on POSIX; on Windows open with every kind of
// sharing, the kindest hold there is).
class OtherOpener {
 public:
  explicit OtherOpener(const std::string& name);
  ~OtherOpener();
  OtherOpener(const OtherOpener&) = delete;
  OtherOpener& operator=(const OtherOpener&) = delete;

  // Returns true when the file is held.
  bool holds() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

#ifndef _WIN32
// POSIX: starts program (looked up in PATH when it has no '/') with args
// in the directory dir, with its standard output on the descriptor out and
// its error on err, which are closed here afterwards; returns its process
// id.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, int out, int err);
#endif

#ifdef _WIN32
// The security descriptor of a file as text (SDDL: its owner, group and
// access control list), and the list alone ("D:..."); "(no file)" when
// it cannot be opened.
std::string DescriptorOf(const std::string& name);
std::string ListOf(const std::string& name);

// The process's user, as the text of its SID.
std::string UserSid();

// Returns the entries of name's list that give access to anybody but the
// process's user and the system itself (which Wine adds to every list), or
// "" when there are none.
std::string OthersInList(const std::string& name);

// Gives name the access control list of the text list ("D:P(A;;FA;;;...)"),
// protected from its folder's with "P"; false when the system refuses.
bool SetList(const std::string& name, const std::string& list);
#endif

}  // namespace vorbel::test
