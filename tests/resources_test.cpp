// The resources of the Windows programs, as Explorer and the window read
// them: the version of the properties dialog, the program's icon and a
// map's in the sizes that Windows asks for, and a manifest. Windows only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_win.h"
#include "resource.h"
#include "support/system.h"
#include "version.h"

namespace vorbel {
namespace {

// The programs built here: the command line, and the window once there
// is one.
std::vector<std::string> Programs() {
  // The command line is listed without a look at the disk, so a build without it fails in the
  // tests instead of passing with nothing checked.
  std::vector<std::string> programs{"vorbelconv-cli"};
  if (::GetFileAttributesW(WidenUtf8(test::BuiltProgram("vorbelconv")).c_str()) !=
      INVALID_FILE_ATTRIBUTES) {
    programs.push_back("vorbelconv");
  }
  return programs;
}

// Returns "" both for a key that is missing and for an empty value, so a caller comparing with a
// text fails on either. VerQueryValueW hands out a pointer into info, which must stay alive until
// the text is converted.
std::string VersionText(const std::vector<char>& info, const wchar_t* key) {
  void* value = nullptr;
  UINT length = 0;
  // The strings sit in a block named by language and code page in hex: 0409 is US English, 04B0 is
  // 1200, Unicode. Strings stored under another pair are not found here.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return "";
  return NarrowToUtf8(static_cast<const wchar_t*>(value));
}

TEST(ResourcesTest, ExplorerShowsTheVersionOfTheProject) {
  for (const std::string& name : Programs()) {
    const std::wstring file = WidenUtf8(test::BuiltProgram(name));
    DWORD unused = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &unused);
    ASSERT_GT(size, 0u) << name << " has no version";
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) << name;
    EXPECT_EQ(VersionText(info, L"FileVersion"), kProgramVersion) << name;
    EXPECT_EQ(VersionText(info, L"ProductVersion"), kProgramVersion) << name;
    EXPECT_EQ(VersionText(info, L"ProductName"), kProgramName) << name;
    EXPECT_EQ(VersionText(info, L"OriginalFilename"), name + ".exe") << name;
    // Searching backwards from position 0 can match only there, so this tests the prefix.
    EXPECT_EQ(VersionText(info, L"LegalCopyright").rfind("Copyright ", 0), 0u) << name;
    EXPECT_NE(VersionText(info, L"FileDescription"), "") << name;

    // The numbers that Explorer sorts by: 0.1 is 0.1.0.0.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    std::string version(kProgramVersion);
    while (std::count(version.begin(), version.end(), '.') < 3) version += ".0";
    EXPECT_EQ(numbers, version) << name;
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP)) << name;
  }
}

TEST(ResourcesTest, BothIconsComeInEverySizeThatWindowsAsksFor) {
  for (const std::string& name : Programs()) {
    // Mapped as data, the program's resources can be read without running any of its code.
    const HMODULE module =
        ::LoadLibraryExW(WidenUtf8(test::BuiltProgram(name)).c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << name;
    for (const int id : {VORBEL_ICON_PROGRAM, VORBEL_ICON_MAP}) {
      // Each size is a picture of its own, not a neighbour's scaled: the
      // group names it.
      const HRSRC group =
          ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
      ASSERT_NE(group, nullptr) << name << " icon " << id;
      const auto* directory =
          static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
      // The group starts with three little-endian 16-bit words, the last being the number of
      // pictures. Entries of 14 bytes follow from offset 6, so the third one starts at 6 + 28 =
      // 34.
      const int count = directory[4] | directory[5] << 8;
      std::vector<int> sizes;
      for (int i = 0; i < count; ++i) {
        // The width is a single byte, which cannot hold 256; the format stores 0 for it.
        const int width = directory[6 + 14 * i];
        sizes.push_back(width == 0 ? 256 : width);
      }
      // Comparing whole vectors also fixes the order and rules out a duplicate or an extra size.
      EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256})) << name << " icon " << id;
      for (const int size : {16, 32, 48, 256}) {
        // LoadImageW scales another picture when the size is missing, so the list above proves
        // that the sizes exist; this shows that they load.
        const HICON icon = static_cast<HICON>(
            ::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << name << " icon " << id << " at " << size;
        ICONINFO parts{};
        // GetIconInfo creates two bitmaps that belong to the caller, so they are deleted along
        // with the icon.
        ASSERT_TRUE(::GetIconInfo(icon, &parts));
        BITMAP picture{};
        ::GetObjectW(parts.hbmColor, sizeof picture, &picture);
        EXPECT_EQ(picture.bmWidth, size) << name << " icon " << id;
        ::DeleteObject(parts.hbmColor);
        ::DeleteObject(parts.hbmMask);
        ::DestroyIcon(icon);
      }
    }
    // The manifest that the system reads when it starts the program.
    const HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr) << name << " has no manifest";
    // A resource has no terminating zero, so its length has to come from SizeofResource.
    const std::string text(
        static_cast<const char*>(::LockResource(::LoadResource(module, manifest))),
        ::SizeofResource(module, manifest));
    // The closing quote matters: without it, "vorbelconv" would also match the manifest of
    // "vorbelconv-cli".
    EXPECT_NE(text.find("name=\"VorbelConverter." + name + "\""), std::string::npos) << text;
    ::FreeLibrary(module);
  }
}

}  // namespace
}  // namespace vorbel
