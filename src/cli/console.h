// What the command line needs of the system it runs on, before RunCli: its
// arguments in UTF-8 and standard streams that pass the log's bytes as
// they are.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vorbel {

// Returns the program's arguments, the program's name first, in UTF-8. On
// Windows they come as the system's UTF-16 (wmain's; the ANSI code page of
// main's cannot hold every name), and an argument such as "*.vbl" becomes
// the files it matches, as a POSIX shell would have made it; elsewhere
// they are argv as it is.
#ifdef _WIN32
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> Utf8Arguments(int argc, char** argv);
#endif

// On Windows, makes standard output and error write each byte as it is
// (line ends stay "\n", as on every system) and a console show UTF-8 text
// as such until the program ends. Elsewhere does nothing.
void PrepareStandardStreams();

// Returns true when stream writes to a terminal (on Windows, a console).
bool IsTerminal(std::FILE* stream);

// Returns the width in columns of the terminal that stream writes to, or 0
// when it does not tell.
int TerminalColumns(std::FILE* stream);

}  // namespace vorbel
