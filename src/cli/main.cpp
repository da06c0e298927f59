// vorbelconv-cli: converts Vorbel map files in place from a terminal.
#include <cstdio>

#include "cli.h"
#include "platform.h"

int main(int argc, char** argv) {
  // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT roll back the file in work.
  vorbel::InstallStopSignals();
  return vorbel::RunCli(argc, argv, stdout, stderr);
}
