// What the Windows platform layer offers besides FileSystem: the passage of
// names between the program's UTF-8 and the system's UTF-16, the system's
// reasons in words, and the console's events that stop a conversion.
// Windows only.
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

// Returns in target where the reparse data of a symbolic link or a
// junction (as FSCTL_GET_REPARSE_POINT gives it) leads, as the link has it:
// its print name, else its substitute name; a relative link's target taken
// from the folder of link. Returns false for other reparse data (a file of
// the cloud, or of any other kind, is the file itself) and for data cut
// short.
bool LinkTargetOf(std::string_view data, const std::string& link, std::string* target);

// The exit status of a program that a console's Ctrl-C, Ctrl-Break or
// closing ended (STATUS_CONTROL_C_EXIT, 0xC000013A; cmd shows it as
// -1073741510): the status that EndAsSignal gives on Windows.
inline constexpr unsigned long kStoppedExitStatus = 0xC000013A;

// The signal numbers under which the console's events ask for a stop:
// Ctrl-C as SIGINT, Ctrl-Break as SIGQUIT (the terminal's other key that
// ends a program), the closing of the console as SIGHUP, and the end of the
// session or the system's shut-down as SIGTERM. Windows' C library has only
// the first of these names, so the numbers are POSIX's.
inline constexpr int kSignalOfCtrlC = 2;
inline constexpr int kSignalOfCtrlBreak = 3;
inline constexpr int kSignalOfClose = 1;
inline constexpr int kSignalOfSessionEnd = 15;

// What InstallStopSignals has the console call for each of its events
// (CTRL_C_EVENT, ...): within a stoppable stretch asks for a stop with the
// event's signal and returns true, having the console go on (after its
// closing or the end of the session, it waits for the program to end,
// since the system ends the program as soon as this returns); outside one
// ends the program at once with kStoppedExitStatus. Returns false, doing
// nothing, for an event it does not know. Runs on a thread of the system's.
bool OnConsoleEvent(unsigned long event);

}  // namespace vorbel
