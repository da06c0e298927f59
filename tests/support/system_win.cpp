/*
 * Starts programs with CreateProcessW, reports how they ended, holds files open, and reads or sets
 * access control lists as text. RunProgram and Child both go through Start, which builds one
 * quoted command line and passes on inheritable handles; WaitFor then gives the exit code. Child
 * marks a forced end with the exit code kKilled, which Wait turns into -1. For the lists,
 * OthersInList builds on ListOf, which cuts its part out of the text from DescriptorOf, and
 * compares the entries with UserSid.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on:
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include <gtest/gtest.h>

#include "platform_win.h"
#include "support/system.h"
#include "support/test_support.h"

namespace vorbel::test {

namespace {

// The exit code that Kill gives the program; vorbelconv-cli never exits
// with it by itself.
constexpr UINT kKilled = 137;

// Quotes one argument so that the program's start-up code (and
// CommandLineToArgvW) reads it back as it is: backslashes are doubled only
// where a quote follows them.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a\"b has one, so 2 *
    // 1 + 1 = 3 are written, giving a\\\"b. Before any other character they are written as they
    // were counted.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = Quoted(WidenUtf8(program));
  for (const std::string& a : args) line += L" " + Quoted(WidenUtf8(a));
  return line;
}

// An inheritable handle for a child's standard stream.
HANDLE InheritableFile(const std::wstring& name, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use the handle as a
  // standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts program with its standard streams on the given handles; returns
// the process's handle, or nullptr.
HANDLE Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, HANDLE out, HANDLE err) {
  // Standard input is NUL, so a program that reads it meets the end at once instead of waiting for
  // a console.
  const HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a buffer of its own. As no
  // application name is passed, the system takes the program from the first word, which is why
  // that is quoted too.
  std::wstring line = CommandLine(program, args);
  const std::wstring wide_dir = WidenUtf8(dir);
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.empty() ? nullptr : wide_dir.c_str(), &startup, &info);
  ::CloseHandle(in);
  EXPECT_TRUE(ok) << "cannot start " << program << ": " << WindowsReason(::GetLastError());
  if (!ok) return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

// Leaves the handle open, so it can be called again on an ended process and gives the same code;
// Kill followed by Wait relies on this.
int WaitFor(HANDLE process) {
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

std::string ReadText(const std::string& name) {
  const Bytes b = ReadFile(name);
  return std::string(b.begin(), b.end());
}

}  // namespace

std::string NoSuchFile() { return WindowsReason(ERROR_FILE_NOT_FOUND); }
std::string NoSuchFolder() { return WindowsReason(ERROR_PATH_NOT_FOUND); }
std::string FileExists() { return WindowsReason(ERROR_FILE_EXISTS); }
std::string AccessDenied() { return WindowsReason(ERROR_ACCESS_DENIED); }

std::string BuiltProgram(const std::string& name) {
  wchar_t self[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  std::wstring dir(self, n);
  // Keeps the last separator, so that the name can follow directly: C:\out\tests.exe leaves
  // C:\out\.
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return NarrowToUtf8(dir) + name + ".exe";
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
  TempDir io;
  const std::string out_name = io / "stdout";
  const std::string err_name = io / "stderr";
  ProgramRun run;
  {
    const HANDLE out = InheritableFile(WidenUtf8(out_name), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = InheritableFile(WidenUtf8(err_name), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE process = Start(program, args, dir, out, err);
    ::CloseHandle(out);
    ::CloseHandle(err);
    // A program that did not start leaves status at -1 and both texts empty.
    if (process == nullptr) return run;
    run.status = WaitFor(process);
    ::CloseHandle(process);
  }
  run.out = ReadText(out_name);
  run.err = ReadText(err_name);
  return run;
}

struct Child::Process {
  HANDLE handle = nullptr;
  // Windows reports no ending signal, so this flag is what lets Wait tell a forced end from an
  // exit.
  bool killed = false;
};

Child::Child(const std::string& program, const std::vector<std::string>& args)
    : process_(std::make_unique<Process>()) {
  const HANDLE null = InheritableFile(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
  // The empty dir makes Start pass no directory, so the child runs in the current directory of the
  // test.
  process_->handle = Start(program, args, "", null, null);
  ::CloseHandle(null);
}

Child::~Child() {
  if (!started()) return;
  // Kill also waits for the end, so the program is gone before its handle is closed. If it has
  // already ended, Kill does nothing.
  Kill();
  ::CloseHandle(process_->handle);
}

bool Child::started() const { return process_->handle != nullptr; }

bool Child::Kill() {
  // The zero timeout only asks whether the program has ended; it does not wait.
  if (!started() || ::WaitForSingleObject(process_->handle, 0) == WAIT_OBJECT_0) return false;
  ::TerminateProcess(process_->handle, kKilled);
  // The program may have ended by itself just before: then its own exit
  // code stands.
  process_->killed = WaitFor(process_->handle) == static_cast<int>(kKilled);
  return process_->killed;
}

int Child::Wait() {
  if (!started()) return -1;
  const int code = WaitFor(process_->handle);
  return process_->killed ? -1 : code;
}

OtherOpener::OtherOpener(const std::string& name) {
  const HANDLE handle = ::CreateFileW(WidenUtf8(name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(handle);
}

OtherOpener::~OtherOpener() {
  if (holds()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The security descriptor of a file as text: its owner, group and list.
std::string DescriptorOf(const std::string& name) {
  // READ_CONTROL is enough to read the owner, group and list, so this works even where the list
  // denies reading the file's data.
  const HANDLE handle = ::CreateFileW(WidenUtf8(name).c_str(), READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "(no file)";
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Stays "(none)" when the descriptor cannot be read or turned into text, which differs from "(no
  // file)" for a failed open.
  std::string text = "(none)";
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
    wchar_t* wide = nullptr;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, kParts,
                                                               &wide, nullptr)) {
      text = NarrowToUtf8(wide);
      ::LocalFree(wide);
    }
    ::LocalFree(descriptor);
  }
  ::CloseHandle(handle);
  return text;
}

// The process's user, as the text of its SID.
std::string UserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // Holds the TOKEN_USER and, behind it, the SID that its pointer leads to, so the buffer must
  // last until the SID has been converted. The alignment suits the pointer in the structure.
  alignas(8) unsigned char buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  DWORD size = 0;
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
  const std::string sid = NarrowToUtf8(text);
  ::LocalFree(text);
  return sid;
}

// Gives name the access control list of the text list ("D:P(A;;FA;;;...)").
bool SetList(const std::string& name, const std::string& list) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          WidenUtf8(list).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  // Will point into descriptor, which must therefore be freed only after the list has been set.
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // SetNamedSecurityInfoW takes a writable name, hence the local copy. The "P" of the text lives
  // in the descriptor's control bits and not in acl, so it has to be passed on as a flag;
  // otherwise the folder's inheritable entries would apply again.
  std::wstring wide = WidenUtf8(name);
  const DWORD code = ::SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION |
          ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION),
      nullptr, nullptr, acl, nullptr);
  ::LocalFree(descriptor);
  return code == ERROR_SUCCESS;
}

// The list of a file as its text ("D:..."), from DescriptorOf.
std::string ListOf(const std::string& name) {
  const std::string d = DescriptorOf(name);
  // In O:...G:...D:... the list comes after the owner and group. Text without a list, such as "(no
  // file)", is returned whole.
  const size_t list = d.find("D:");
  return list == std::string::npos ? d : d.substr(list);
}

std::string OthersInList(const std::string& name) {
  const std::string user = UserSid();
  const std::string list = ListOf(name);
  // Returns the failure text itself, so that an unreadable list is not mistaken for one without
  // others.
  if (!list.starts_with("D:")) return list;
  std::string others;
  for (size_t at = list.find('('); at != std::string::npos; at = list.find('(', at + 1)) {
    const std::string entry = list.substr(at, list.find(')', at) - at + 1);
    // The SID is the last field, between the last semicolon and the closing bracket. In
    // (A;;FA;;;SY), 12 characters long, that semicolon is at 8, so 12 - 8 - 2 = 2 characters from
    // 9 on give SY.
    const std::string sid = entry.substr(entry.rfind(';') + 1, entry.size() - entry.rfind(';') - 2);
    if (sid != user && sid != "SY") others += entry;
  }
  return others;
}

}  // namespace vorbel::test
