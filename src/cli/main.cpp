// vorbelconv-cli: converts Vorbel map files in place from a terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "platform.h"

namespace {

int Main(std::vector<std::string> args) {
  vorbel::PrepareStandardStreams();
  // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT (on Windows: Ctrl-C, Ctrl-Break,
  // the console's closing and the end of the session) roll back the file in
  // work.
  vorbel::InstallStopSignals();
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int status = vorbel::RunCli(static_cast<int>(args.size()), pointers.data(), stdout, stderr);
  // Started from Explorer, the console would close before its lines are read.
  vorbel::HoldConsoleUntilEnter();
  return status;
}

}  // namespace

#ifdef _WIN32
// The arguments in UTF-16, as the system has them. (The program loads no
// library of the desktop's, such as the shell's CommandLineToArgvW: a
// console program that does is told of the end of the session no more.)
int wmain(int argc, wchar_t** argv) { return Main(vorbel::Utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return Main(vorbel::Utf8Arguments(argc, argv)); }
#endif
