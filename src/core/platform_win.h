// What the Windows platform layer offers besides FileSystem: the passage of
// names between the program's UTF-8 and the system's UTF-16, and the
// system's reasons in words. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace vorbel {

// Returns text in UTF-16. Sets *ok (when given) to false, and returns an
// empty text, when text is no valid UTF-8.
std::wstring WidenUtf8(std::string_view text, bool* ok = nullptr);

// Returns text in UTF-8.
std::string NarrowToUtf8(std::wstring_view text);

// Returns the name as the system's calls take it: in UTF-16, and when it is
// too long for the plain form, absolute with the "\\?\" prefix. Returns
// false when name is no valid UTF-8.
bool SystemPath(const std::string& name, std::wstring* path);

// Returns Windows' text for a system error code (GetLastError), in English
// where the system has it, without the full stop and line break it ends in.
std::string WindowsReason(unsigned long code);

// Returns the error "Cannot <verb> file <name>: <WindowsReason(code)>".
EFileError WindowsFileError(const char* verb, const std::string& name, unsigned long code);

}  // namespace vorbel
