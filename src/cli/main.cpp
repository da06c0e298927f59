// vorbelconv-cli: converts Vorbel map files in place from a terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "platform.h"

int main(int argc, char** argv) {
  vorbel::PrepareStandardStreams();
  // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT (on Windows: Ctrl-C, Ctrl-Break and
  // the console's closing) roll back the file in work.
  vorbel::InstallStopSignals();
  std::vector<std::string> args = vorbel::Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return vorbel::RunCli(static_cast<int>(args.size()), pointers.data(), stdout, stderr);
}
