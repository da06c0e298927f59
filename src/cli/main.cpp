// vorbelconv-cli: converts Vorbel map files in place from a terminal.
#include <cstdio>

#include "cli.h"

int main(int argc, char** argv) { return vorbel::RunCli(argc, argv, stdout, stderr); }
