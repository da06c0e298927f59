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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "mask.h"
#include "platform_win.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vorbel {

#ifdef _WIN32

namespace {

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
          MatchesPattern(NarrowToUtf8(entry.cFileName), NarrowToUtf8(pattern))) {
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
  bool options = true;  // until "--", after which every argument is a name
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (i == 0) {
      args.push_back(NarrowToUtf8(arg));
    } else if (options && arg == L"/?") {
      args.push_back("--help");  // no name can hold '?' there
    } else {
      if (arg == L"--") options = false;
      AddExpanded(argv[i], &args);
    }
  }
  return args;
}

namespace {

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool IsConsole(std::FILE* stream) { return IsConsole(HandleOf(stream)); }

// Writes text, UTF-8, to the console as its characters. A byte that is no
// UTF-8 (no name of Windows gives one) shows as U+FFFD.
bool WriteConsoleText(HANDLE console, std::string_view text) {
  if (text.empty()) return true;
  std::wstring wide(text.size(), L'\0');  // never more characters than bytes
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      wide.data(), static_cast<int>(wide.size()));
  if (n <= 0) return false;
  // A console takes a large text in parts; each part is whole characters.
  constexpr DWORD kMaxCall = 16 * 1024;
  for (size_t done = 0; done < static_cast<size_t>(n);) {
    DWORD count = static_cast<DWORD>(std::min<size_t>(static_cast<size_t>(n) - done, kMaxCall));
    if (count < static_cast<size_t>(n) - done && IS_HIGH_SURROGATE(wide[done + count - 1])) {
      --count;
    }
    DWORD put = 0;
    if (!::WriteConsoleW(console, wide.data() + done, count, &put, nullptr) || put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace

void PrepareStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

void HoldConsoleUntilEnter() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return;  // none, or a shell's
  // Nobody could read it, or press Enter, in a console without a window
  // (one that a program made for this one so as to hide it) or one that
  // the lines did not go to.
  if (::GetConsoleWindow() == nullptr) return;
  if (!IsConsole(stdout) && !IsConsole(stderr)) return;
  const HANDLE out =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE in =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (IsConsole(out) && IsConsole(in)) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Keys pressed during the batch do not close the window unread; Enter
    // is read as a line, with the keys typed before it echoed.
    ::FlushConsoleInputBuffer(in);
    DWORD mode = 0;
    ::GetConsoleMode(in, &mode);
    ::SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    if (WriteConsoleText(out, "\nPress Enter to close this window.")) {
      wchar_t line[256];
      DWORD got = 0;
      // Until the line's end: a longer line comes in several reads.
      while (::ReadConsoleW(in, line, static_cast<DWORD>(std::size(line)), &got, nullptr) &&
             got > 0 && std::wstring_view(line, got).find(L'\n') == std::wstring_view::npos &&
             std::wstring_view(line, got).find(L'\r') == std::wstring_view::npos) {
      }
    }
  }
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
}

bool IsTerminal(std::FILE* stream) { return IsConsole(stream); }

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = HandleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

#else

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

void HoldConsoleUntilEnter() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

#endif

bool WriteNow(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  const HANDLE handle = HandleOf(stream);
  if (IsConsole(handle)) {
    // What the stream holds yet goes first, so that the order stays.
    if (std::fflush(stream) != 0) return false;
    if (WriteConsoleText(handle, text)) return true;
    errno = EIO;
    return false;
  }
#endif
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace vorbel
