// What the command line needs of the system it runs on, before RunCli: its
// arguments in UTF-8 and standard streams that pass the log's bytes as
// they are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vorbel {

// Returns the program's arguments, the program's name first, in UTF-8. On
// Windows they come as the system's UTF-16 (wmain's; the ANSI code page of
// main's cannot hold every name), and an argument such as "*.vbl" becomes
// the files it matches, as a POSIX shell would have made it, and "/?"
// (before any "--") becomes "--help", as Windows' programs take it;
// elsewhere they are argv as it is.
#ifdef _WIN32
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> Utf8Arguments(int argc, char** argv);
#endif

// On Windows, makes standard output and error write each byte as it is
// (line ends stay "\n", as on every system). Elsewhere does nothing.
void PrepareStandardStreams();

// Writes text to stream and pushes it to the system at once. On Windows a
// console gets it as characters (WriteConsoleW), in one call: given the
// bytes of UTF-8, a console shows a character that comes in more than one
// write as garbage, and some show any text beyond ASCII so. Returns false,
// with errno set, when the write fails.
bool WriteNow(std::FILE* stream, std::string_view text);

// When the program is alone in its console, which closes with it (it was
// started from Explorer, or given the maps dropped on its icon, and shows
// its lines there), writes "Press Enter to close this window." there and
// waits for Enter, so that the user can read what happened. In the console
// of a shell, in a console without a window, or when the lines went
// elsewhere, returns at once. Only Windows has consoles of that kind.
void HoldConsoleUntilEnter();

// Returns true when stream writes to a terminal (on Windows, a console).
bool IsTerminal(std::FILE* stream);

// Returns the width in columns of the terminal that stream writes to, or 0
// when it does not tell.
int TerminalColumns(std::FILE* stream);

}  // namespace vorbel
