// shell_open: opens a file as Explorer's double click does (the shell's
// "open" of the file's type, from the registry) and waits for the window
// that it starts. Windows only; for the tests of the installed window.
//
//   shell_open FILE
//
// Prints "window" once a main window of the program (its class
// VorbelConverterForm) shows, then the command line that the program was
// given; then closes the window and prints "exit status N". Exits with 1
// when no window came within a minute or the program did not end.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "formids.h"  // the window's class

namespace {

using vorbel::kFormClass;

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

struct Search {
  DWORD process;
  HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<Search*>(search_address);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t name[64];
  if (owner == search->process && ::IsWindowVisible(window) &&
      ::GetClassNameW(window, name, 64) > 0 && std::wstring_view(name) == kFormClass) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The command line that process was started with, as its own start-up
// code reads it: from its process parameters (64-bit layout).
std::wstring CommandLineOf(HANDLE process) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  struct BasicInformation {
    LONG_PTR exit_status;
    void* peb;
    ULONG_PTR affinity, priority, id, parent;
  } basic{};
  struct Text {
    USHORT length, room;
    ULONG padding;
    ULONG64 buffer;
  } line{};
  ULONG64 parameters = 0;
  SIZE_T got = 0;
  if (query == nullptr || query(process, 0, &basic, sizeof basic, nullptr) != 0 ||
      !::ReadProcessMemory(process, static_cast<char*>(basic.peb) + 0x20, &parameters,
                           sizeof parameters, &got) ||
      !::ReadProcessMemory(process, reinterpret_cast<void*>(parameters + 0x70), &line, sizeof line,
                           &got)) {
    return L"(unknown)";
  }
  std::wstring text(line.length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process, reinterpret_cast<void*>(line.buffer), text.data(), line.length,
                           &got)) {
    return L"(unknown)";
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_open FILE\n");
    return 2;
  }
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof open;
  open.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  open.lpVerb = L"open";
  open.lpFile = argv[1];
  open.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&open) || open.hProcess == nullptr) {
    std::printf("the shell opens no program for the file (error %lu)\n", ::GetLastError());
    return 1;
  }
  Search search{::GetProcessId(open.hProcess), nullptr};
  for (int i = 0; i < 600 && search.found == nullptr; ++i) {
    if (::WaitForSingleObject(open.hProcess, 100) == WAIT_OBJECT_0) break;
    ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  }
  if (search.found == nullptr) {
    std::printf("no window\n");
    ::TerminateProcess(open.hProcess, 1);
    return 1;
  }
  std::printf("window\ncommand line %s\n", Utf8(CommandLineOf(open.hProcess)).c_str());
  ::PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (::WaitForSingleObject(open.hProcess, 30000) != WAIT_OBJECT_0) {
    std::printf("did not end\n");
    ::TerminateProcess(open.hProcess, 1);
    return 1;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(open.hProcess, &status);
  std::printf("exit status %lu\n", status);
  return 0;
}
