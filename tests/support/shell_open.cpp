// shell_open: opens a file as Explorer's double click does (the shell's
// "open" of the file's type, from the registry) and waits for the window
// that it starts, then works it as a user would. Windows only; for the
// tests of the installed window.
//
//   shell_open FILE
//
// Prints "window" once a main window of the program (its class
// VorbelConverterForm) shows, then the command line that the program was
// given and the lines selected in its file list, each with its accessible
// name ("selected 1 of 7: 1 castle.vbl").
// Then it presses the window's button (the message of a click) and, once
// the batch is over, prints "log:" and the log's lines; then closes the
// window and prints "exit status N". Exits with 1 when no window came
// within a minute, a batch did not end within a minute or the program did
// not end.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <fcntl.h>
#include <io.h>
#include <oleacc.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "formids.h"  // the window's class

namespace {

using vorbel::kFormClass;
using vorbel::kIdBtnConvert;
using vorbel::kIdLstFiles;
using vorbel::kIdMmoLog;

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

// The text of a control of another program (WM_GETTEXT, which the system
// carries across).
std::wstring TextOf(HWND control) {
  const LRESULT length = ::SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
  const LRESULT got =
      ::SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// The accessible name of a line of a list of another program, as a screen
// reader reads it.
std::string AccessibleName(HWND list, long row) {
  IAccessible* object = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(list, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void**>(&object)))) {
    return "(no accessible object)";
  }
  VARIANT child;
  child.vt = VT_I4;
  child.lVal = row + 1;
  BSTR name = nullptr;
  const std::string line =
      object->get_accName(child, &name) == S_OK && name != nullptr ? Utf8(name) : "(no name)";
  ::SysFreeString(name);
  object->Release();
  return line;
}

// Prints the lines of the file list that are selected, of all its lines,
// and what a screen reader hears of each.
void PrintSelection(HWND list) {
  const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
  std::string rows;
  for (LRESULT row = 0; row < count; ++row) {
    if (::SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(row), 0) > 0) {
      rows += (rows.empty() ? "" : " ") + std::to_string(row) + " " +
              AccessibleName(list, static_cast<long>(row));
    }
  }
  std::printf("selected %ld of %ld: %s\n",
              static_cast<long>(::SendMessageW(list, LB_GETSELCOUNT, 0, 0)),
              static_cast<long>(count), rows.c_str());
}

// Presses the button as a click does and waits until the batch is over:
// the log has its lines and the button its own caption again, not "Stop".
bool Convert(HWND form) {
  HWND button = ::GetDlgItem(form, kIdBtnConvert);
  HWND log = ::GetDlgItem(form, kIdMmoLog);
  const std::wstring caption = TextOf(button);
  ::PostMessageW(form, WM_COMMAND, MAKEWPARAM(kIdBtnConvert, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  for (int i = 0; i < 600; ++i) {
    ::Sleep(100);
    if (!TextOf(log).empty() && TextOf(button) == caption) {
      std::string lines;
      for (const char c : Utf8(TextOf(log)))
        if (c != '\r') lines += c;
      std::printf("log:\n%s\n", lines.c_str());
      return true;
    }
  }
  std::printf("the batch did not end\n");
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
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
  PrintSelection(::GetDlgItem(search.found, kIdLstFiles));
  const bool converted = Convert(search.found);
  ::PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (::WaitForSingleObject(open.hProcess, 30000) != WAIT_OBJECT_0) {
    std::printf("did not end\n");
    ::TerminateProcess(open.hProcess, 1);
    return 1;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(open.hProcess, &status);
  std::printf("exit status %lu\n", status);
  return converted ? 0 : 1;
}
