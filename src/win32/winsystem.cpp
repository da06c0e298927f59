/*
 * Asks Windows for the ready drives and the command line, and keeps the last folder and window
 * place between runs. Both are strings under one registry key, read by Value and written by
 * SetValue. Text is converted between the UTF-16 of the system's calls and the UTF-8 that callers
 * see.
 */
#include "winsystem.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string_view>

#include "platform_win.h"

namespace vorbel {

namespace {

// Where the folder shown last is kept, in the user's part of the registry.
constexpr wchar_t kSettingsKey[] = L"Software\\vorbelconv\\vorbelconv";
constexpr wchar_t kFolderValue[] = L"folder";
constexpr wchar_t kPlaceValue[] = L"geometry";

// Returns an empty string when the value is missing, is no string or does not fit the buffer;
// RegGetValueW makes sure that what it reads ends with a null.
std::wstring Value(const wchar_t* name) {
  wchar_t value[32768];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// Creates the key on first use. The size counts bytes with the closing null: "C:/" takes (3 + 1) *
// 2 = 8.
void SetValue(const wchar_t* name, const std::wstring& value) {
  HKEY key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    return;  // not kept: the next start begins as without it
  }
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

}  // namespace

std::vector<ReadyDrive> ReadyDrives() {
  std::vector<ReadyDrive> drives;
  // A drive without its medium would otherwise ask the user to insert one.
  const UINT old_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit i stands for the letter 'A' + i: bit 2 gives the root "C:/" and the text "c:", followed
    // by the label, if any, in brackets.
    if (!(letters & (1u << i))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    wchar_t label[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr,
                                 0)) {
      continue;  // not ready
    }
    ReadyDrive drive;
    drive.root = std::string(1, static_cast<char>('A' + i)) + ":/";
    drive.text = std::string(1, static_cast<char>('a' + i)) + ":";
    const std::string name = NarrowToUtf8(label);
    if (!name.empty()) drive.text += " [" + name + "]";
    drives.push_back(std::move(drive));
  }
  ::SetErrorMode(old_mode);
  return drives;
}

std::string LastFolder() { return NarrowToUtf8(Value(kFolderValue)); }

void KeepLastFolder(const std::string& folder) { SetValue(kFolderValue, WidenUtf8(folder)); }

std::optional<WindowPlace> LastWindowPlace() {
  const std::wstring value = Value(kPlaceValue);
  WindowPlace place;
  int maximized = 0;
  // An empty string, as when nothing was kept, yields no five numbers and so no place. Left and
  // top may be negative.
  if (std::swscanf(value.c_str(), L"%d %d %d %d %d", &place.left, &place.top, &place.width,
                   &place.height, &maximized) != 5 ||
      place.width <= 0 || place.height <= 0) {
    return std::nullopt;
  }
  place.maximized = maximized != 0;
  return place;
}

void KeepWindowPlace(const WindowPlace& place) {
  // The order must stay the one that LastWindowPlace reads.
  wchar_t value[128];
  std::swprintf(value, 128, L"%d %d %d %d %d", place.left, place.top, place.width, place.height,
                place.maximized ? 1 : 0);
  SetValue(kPlaceValue, value);
}

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Begins at 1 because the first entry is the program itself; when the split fails, wide is null
  // and the list stays empty.
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(NarrowToUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace vorbel
