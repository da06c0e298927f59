/*
 * Brings paths into one clean absolute form by text alone, cuts and joins that form, and asks the
 * current file system what a path names. RootLength underlies the text work: it measures the front
 * that no cut may go into. ParentPath and LastPart look for '/' alone, so on Windows a path with
 * backslashes goes through AbsolutePath first.
 */
#include "pathnames.h"

#include <algorithm>
#include <vector>

#include "platform.h"

namespace vorbel {

size_t RootLength(std::string_view path) {
  if (!path.empty() && path[0] == '/') return 1;
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) return 3;
  return 0;
}

std::string AbsolutePath(std::string_view path, std::string_view base) {
  std::string full(path);
#ifdef _WIN32
  std::replace(full.begin(), full.end(), '\\', '/');
#endif
  if (RootLength(full) == 0) full = JoinPath(base, full);
  // Measured again, since the join may have put the root of base in front.
  const size_t root = RootLength(full);
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(full).substr(root);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean = full.substr(0, root);
  // Without the replacement above, a drive root can still end in a backslash here.
  if (root == 3) clean[2] = '/';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  return clean;
}

std::string ParentPath(std::string_view path) {
  const size_t root = RootLength(path);
  if (path.size() <= root) return {};
  const size_t slash = path.rfind('/');
  // A slash inside the root is kept: for "C:/a" it is at 2, below 3, so the parent is "C:/".
  return std::string(slash == std::string_view::npos || slash < root ? path.substr(0, root)
                                                                     : path.substr(0, slash));
}

std::string LastPart(std::string_view path) {
  const size_t root = RootLength(path);
  if (path.size() <= root) return std::string(path);
  // With no slash, npos + 1 wraps to 0 and the whole name is returned.
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string NativePath(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

bool IsFolder(const std::string& path) {
  return CurrentFileSystem().Look(path, true).kind == NameKind::kDirectory;
}

bool CanEnter(const std::string& path) {
  // Opening "." inside the folder asks for the right to pass through it,
  // which every name in it needs.
  return CurrentFileSystem().Look(JoinPath(path, "."), true).kind == NameKind::kDirectory;
}

bool NameExists(const std::string& path) {
  return CurrentFileSystem().Look(path, false).kind != NameKind::kNone;
}

bool SamePlace(const std::string& a, const std::string& b) {
  FileSystem& fs = CurrentFileSystem();
  const std::string key = fs.IdentityKey(a);
  // Two empty keys are equal but identify nothing, so they must not count as a match.
  return !key.empty() && key == fs.IdentityKey(b);
}

}  // namespace vorbel
