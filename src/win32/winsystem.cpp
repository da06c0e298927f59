#include "winsystem.h"

#include <windows.h>

#include <shellapi.h>

#include <string_view>

#include "platform_win.h"

namespace vorbel {

namespace {

// Where the folder shown last is kept, in the user's part of the registry.
constexpr wchar_t kSettingsKey[] = L"Software\\vorbelconv\\vorbelconv";
constexpr wchar_t kFolderValue[] = L"folder";

}  // namespace

std::vector<ReadyDrive> ReadyDrives() {
  std::vector<ReadyDrive> drives;
  // A drive without its medium would otherwise ask the user to insert one.
  const UINT old_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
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

std::string LastFolder() {
  wchar_t folder[32768];
  DWORD size = sizeof folder;
  if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kFolderValue, RRF_RT_REG_SZ, nullptr, folder,
                     &size) != ERROR_SUCCESS) {
    return {};
  }
  return NarrowToUtf8(folder);
}

void KeepLastFolder(const std::string& folder) {
  HKEY key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    return;  // not kept: the next start begins elsewhere
  }
  const std::wstring value = WidenUtf8(folder);
  ::RegSetValueExW(key, kFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(NarrowToUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace vorbel
