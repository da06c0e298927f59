// console_host: runs a console program in a console of its own, as
// Explorer starts one, and prints what that console showed. Windows only; under Wine it needs a
// screen, on which the console's window shows.
//
//   console_host HOW DIR PROGRAM [ARG...]
//
// HOW is "alone" (the program is left alone in the console, as when
// started from Explorer), "shared" (this program stays in the console too,
// as a shell does), "unseen" (alone, but its standard output and error go
// to NUL) or "hidden" (alone in a console that has no window, as a program
// makes one to hide it). PROGRAM runs in the folder DIR. Once it has ended, prints in
// UTF-8 the lines that the console shows, without their trailing blanks,
// then "waited for Enter" when the program still ran half a second after
// the console's last line became "Press Enter to close this window." (Enter
// is then typed into the console for it), then "exit status N". A program
// that does not end within a minute is ended, and "did not end" printed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::wstring_view kPrompt = L"Press Enter to close this window.";

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring Quoted(std::wstring_view arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

HANDLE OpenConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

// The console's lines down to the cursor's, each without trailing blanks.
std::vector<std::wstring> Screen(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out, &info)) return {};
  std::vector<std::wstring> lines;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(out, line.data(), info.dwSize.X, COORD{0, y}, &got);
    line.resize(got);
    line.erase(line.find_last_not_of(L' ') + 1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void TypeEnter(HANDLE in) {
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  DWORD put = 0;
  ::WriteConsoleInputW(in, keys, 2, &put);
}

// In the console made for this program: runs the program and watches it.
int Host(const std::wstring& how, const std::wstring& dir, std::wstring line) {
  const HANDLE in = OpenConsole(L"CONIN$");
  const HANDLE out = OpenConsole(L"CONOUT$");
  DWORD mode = 0;
  if (!::GetConsoleMode(in, &mode) || !::GetConsoleMode(out, &mode)) {
    std::printf("console_host: no console\n");
    return 2;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = how == L"unseen" ? null : out;
  startup.hStdError = how == L"unseen" ? null : out;
  PROCESS_INFORMATION program{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                        &startup, &program)) {
    std::printf("console_host: cannot start the program (error %lu)\n", ::GetLastError());
    return 2;
  }
  // The handles to the console stay usable after this program leaves it.
  if (how != L"shared") ::FreeConsole();

  bool waited = false, ended = false;
  ULONGLONG prompt_at = 0;
  const ULONGLONG start = ::GetTickCount64();
  while (!(ended = ::WaitForSingleObject(program.hProcess, 50) == WAIT_OBJECT_0)) {
    const ULONGLONG now = ::GetTickCount64();
    if (now - start > 60000) break;
    const std::vector<std::wstring> lines = Screen(out);
    if (waited || lines.empty() || lines.back() != kPrompt) continue;
    if (prompt_at == 0) prompt_at = now;
    if (now - prompt_at >= 500) {
      waited = true;
      TypeEnter(in);
    }
  }
  for (const std::wstring& l : Screen(out)) std::printf("%s\n", Utf8(l).c_str());
  if (waited) std::printf("waited for Enter\n");
  if (!ended) {
    ::TerminateProcess(program.hProcess, 1);
    std::printf("did not end\n");
    return 1;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(program.hProcess, &status);
  std::printf("exit status %lu\n", status);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // console_host [--in-console] HOW DIR PROGRAM [ARG...]
  const bool inside = argc > 1 && std::wstring_view(argv[1]) == L"--in-console";
  const int first = inside ? 2 : 1;
  if (argc < first + 3) {
    std::fprintf(stderr, "usage: console_host HOW DIR PROGRAM [ARG...]\n");
    return 2;
  }
  std::wstring line;
  for (int i = first + 2; i < argc; ++i) line += (line.empty() ? L"" : L" ") + Quoted(argv[i]);
  if (inside) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    return Host(argv[first], argv[first + 1], line);
  }

  // Itself again, in a console of its own; what it prints comes here.
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring again = Quoted(self) + L" --in-console";
  for (int i = 1; i < argc; ++i) again += L" " + Quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION host{};
  const DWORD console =
      std::wstring_view(argv[1]) == L"hidden" ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE;
  if (!::CreateProcessW(nullptr, again.data(), nullptr, nullptr, TRUE, console, nullptr, nullptr,
                        &startup, &host)) {
    std::fprintf(stderr, "console_host: cannot start itself (error %lu)\n", ::GetLastError());
    return 2;
  }
  ::WaitForSingleObject(host.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(host.hProcess, &status);
  return static_cast<int>(status);
}
