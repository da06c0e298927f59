#include "console.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string_view>

#include "platform_win.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vorbel {

#ifdef _WIN32

namespace {

// Returns true when name matches pattern, in which '*' stands for any run
// of characters and '?' for one; case does not count, as in Windows' names.
bool Matches(std::wstring_view name, std::wstring_view pattern) {
  size_t n = 0, p = 0;
  size_t star = std::wstring_view::npos, star_n = 0;  // the last '*' and where it took over
  auto same = [](wchar_t a, wchar_t b) { return a == b || std::towupper(a) == std::towupper(b); };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++, star_n = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1, n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// Windows' shells hand "*.vbl" to the program as it is, and its users type
// it as they would on any system. An argument with '*' or '?' in its last
// part becomes the files it matches, in the order of their names, each
// with the folder written before the pattern; one that matches no file
// stays as it is, so that the error names it. (Neither character can be
// part of a file's name on Windows.)
void AddExpanded(const std::wstring& arg, std::vector<std::string>* args) {
  const size_t folder_end = arg.find_last_of(L"/\\:");
  const size_t base = folder_end == std::wstring::npos ? 0 : folder_end + 1;
  const size_t wild = arg.find_first_of(L"*?");
  if (wild == std::wstring::npos || wild < base) {
    args->push_back(NarrowToUtf8(arg));
    return;
  }
  const std::wstring folder = arg.substr(0, base);
  const std::wstring_view pattern = std::wstring_view(arg).substr(base);
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search =
      ::FindFirstFileExW(arg.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // The system also matches the short 8.3 names ("*.vbl" would find
      // "a.vbl2" through "A~1.VBL"): only the name itself counts here.
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          Matches(entry.cFileName, pattern)) {
        found.push_back(NarrowToUtf8(folder + entry.cFileName));
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  if (found.empty()) found.push_back(NarrowToUtf8(arg));
  std::sort(found.begin(), found.end());
  args->insert(args->end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (i == 0) {
      args.push_back(NarrowToUtf8(argv[i]));
    } else {
      AddExpanded(argv[i], &args);
    }
  }
  return args;
}

namespace {

UINT g_console_cp = 0;  // the console's output code page before ours, 0: untouched

bool IsConsole(std::FILE* stream) {
  DWORD mode = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void PrepareStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if ((IsConsole(stdout) || IsConsole(stderr)) && ::GetConsoleOutputCP() != CP_UTF8) {
    g_console_cp = ::GetConsoleOutputCP();
    // The console is the user's: it gets its code page back at the end.
    if (::SetConsoleOutputCP(CP_UTF8)) std::atexit([] { ::SetConsoleOutputCP(g_console_cp); });
  }
}

bool IsTerminal(std::FILE* stream) { return IsConsole(stream); }

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

#else

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

#endif

}  // namespace vorbel
