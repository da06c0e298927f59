// vorbelconv-thumbnailer: the picture of a map (mappicture.h) as a PNG
// file, as the file managers of the desktop ask their thumbnailers for one,
// with the keys by which they know what the picture shows. The PNG is
// libpng's, which the window's toolkit brings along anyway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mappicture.h"

namespace vorbel {

// The program's name, the start of each of its messages.
inline constexpr const char* kThumbnailer = "vorbelconv-thumbnailer";

// The side of a picture unless -s says otherwise, and the longest a
// picture may take unless -t does, in seconds.
inline constexpr int kDefaultPictureSide = 256;
inline constexpr int kDefaultTimeLimit = 5;

// Returns the URI of a local file: "file://" and its absolute path (a
// relative one taken from the current folder), every byte but the letters,
// digits, '/' and the marks "-._~!$&'()*+,;=:@" written as %XX.
std::string FileUri(const std::string& path);

// Returns the path of a "file://" URI with an empty host or "localhost",
// its %XX decoded, or nothing for any other URI.
std::optional<std::string> PathOfFileUri(const std::string& uri);

// Returns the PNG of the picture, with the text keys Thumb::URI (uri),
// Thumb::MTime (the file's modification time in whole seconds) and
// Software, each in a plain tEXt chunk; empty when libpng fails.
// REQUIRES: the picture has pixels.
std::vector<uint8_t> ThumbnailPng(const MapPicture& picture, const std::string& uri);

// Runs "vorbelconv-thumbnailer [-s SIZE] [-t SECONDS] INPUT OUTPUT": writes
// the picture of the map INPUT (a path, or a URI "SCHEME://...", of which
// only a local file:// one is drawn), at most SIZE x
// SIZE pixels, as a PNG to OUTPUT, which is replaced in one step once the
// picture is whole. Returns 0 when it was written; 1, with a message on
// err and OUTPUT as it was, when INPUT is no map, cannot be read, holds no
// cells or takes longer than SECONDS to draw, or OUTPUT cannot be written;
// 2 for wrong usage. --help and --version write to out and return 0.
int RunThumbnailer(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace vorbel
