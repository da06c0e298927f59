// Paths of the folders that a window shows. Names and paths are the bytes
// the file system gave (UTF-8 on Windows), with '/' between their parts on
// every system; a view decodes them only to show them. Every look at the
// disk goes through the core's file system, so tests can put a disk of
// their own in its place.
#pragma once

#include <string>
#include <string_view>

namespace vorbel {

// Returns the length of the root at the front of an absolute path: 1 for
// "/", 3 for "C:/"; 0 for a relative path.
size_t RootLength(std::string_view path);

// Returns path made absolute against base (an absolute folder), with "."
// and ".." parts and doubled separators taken out; on Windows backslashes
// become '/'. Links are not resolved.
std::string AbsolutePath(std::string_view path, std::string_view base);

// Returns the folder that holds path (an absolute, clean path), or an empty
// text for a root.
std::string ParentPath(std::string_view path);

// Returns the last part of a path ("/a/b" gives "b"; a root gives itself).
std::string LastPart(std::string_view path);

// Returns folder and name joined by one separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// Returns path as the system writes it for people: with backslashes on
// Windows, as it is elsewhere.
std::string NativePath(std::string path);

// Returns true when path names a folder (a link to one counts).
bool IsFolder(const std::string& path);

// Returns true when the folder can be entered: its entries can be opened
// by name (it may still refuse to list them).
bool CanEnter(const std::string& path);

// Returns true when anything has the name (a link that leads nowhere too).
bool NameExists(const std::string& path);

// Returns true when the two paths name the same existing folder or file.
bool SamePlace(const std::string& a, const std::string& b);

}  // namespace vorbel
